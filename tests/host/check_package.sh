#!/usr/bin/env bash
# Builds a small host against an installed prefix through find_package and
# through pkg-config, and runs it with no library path from the environment:
# what the host needs to find the kernel must come with the package. The
# host, written from the installed headers alone, takes every page of a sample
# file through a load, a save and a load again. The pkg-config file must
# give clean paths and follow the prefix when it moves.
set -euo pipefail
prefix=$1
work=$2
sample=$3   # a DCX file
flags=${4:-} # the build's own compiler flags (sanitizers), for the host too
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
unset LD_LIBRARY_PATH

cmake -S "$here/package_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
mkdir "$work/pages"
"$work/cmake/consumer" "$sample" "$work/pages"

fail() { echo "$*"; exit 1; }

# Builds the consumer as doc/windows.md says and runs it; $1 is the program,
# the rest are pkg-config's own options.
build_and_run() {
    local program=$1
    shift
    local module
    module=$(pkg-config "$@" --variable=module pcxfilter)
    # shellcheck disable=SC2046,SC2086
    cc $flags -o "$program" "$here/package_consumer/consumer.c" -DMODULE_PATH="\"$module\"" \
        $(pkg-config "$@" --cflags --libs pcxfilter) -ldl
    "$program" "$sample" "$work/pages"
}

pc=$prefix/lib/pkgconfig/pcxfilter.pc
if grep -nE '//|/\.\.?(/|$)|\$\{prefix\}.*\$\{prefix\}' "$pc"; then fail "$pc: a path that is not clean"; fi
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --variable=prefix pcxfilter)" = "$prefix" ] || fail "prefix is not $prefix"
[ "$(pkg-config --variable=module pcxfilter)" = "$prefix/lib/libpcxfilter.so" ] || fail "the module is not in $prefix/lib"
build_and_run "$work/pkgconfig"
readelf -d "$work/pkgconfig" | grep -q 'NEEDED.*\[libquarvexk\.so\.0\]' || fail "the host does not need libquarvexk.so.0"

# The same prefix somewhere else: pkg-config's --define-prefix follows it.
mkdir "$work/moved"
cp -a "$prefix/lib" "$prefix/include" "$work/moved/"
export PKG_CONFIG_PATH=$work/moved/lib/pkgconfig
build_and_run "$work/moved-host" --define-prefix
readelf -d "$work/moved-host" | grep -qE "R(UN)?PATH.*\[$work/moved/lib\]" || fail "the moved host's run path is not $work/moved/lib"
