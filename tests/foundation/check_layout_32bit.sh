#!/usr/bin/env bash
# Compiles filter/filter.h as C and as C++ for a 32-bit target, where its
# static assertions pin every field to the host's offsets.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "filter/filter.h"\nint main(void) { return 0; }\n' > "$work/layout.c"
cp "$work/layout.c" "$work/layout.cpp"

compilers=()
if echo 'int main(void){return 0;}' | g++ -m32 -x c++ - -o "$work/probe" 2>/dev/null; then
    compilers+=("g++ -m32 -std=c++20" "gcc -m32 -std=c99")
    command -v clang >/dev/null && compilers+=("clang -m32 -std=c99" "clang++ -m32 -std=c++20")
fi
if command -v i686-w64-mingw32-g++ >/dev/null; then
    compilers+=("i686-w64-mingw32-g++ -std=c++20" "i686-w64-mingw32-gcc -std=c99")
fi
if [ ${#compilers[@]} -eq 0 ]; then
    echo "no 32-bit compiler found (install g++-multilib)"
    [ "${PCX_REQUIRE_32BIT:-0}" = 1 ] && exit 1
    exit 77
fi
for cc in "${compilers[@]}"; do
    case "$cc" in *++*) src=$work/layout.cpp ;; *) src=$work/layout.c ;; esac
    echo "$cc: $src"
    $cc -Wall -Wextra -Werror -pedantic -I"$root" -fsyntax-only "$src"
done
echo "32-bit layout holds"
