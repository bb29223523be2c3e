#!/usr/bin/env bash
# Checks the binaries of a prefix (an install, or the build tree, which has
# the same layout) and runs them from there, with
# nothing from the environment to find the libraries by: the kernel under
# its versioned soname with the links that hosts and linkers look for, the
# module unversioned and exporting exactly its entry points. With
# --stripped, every binary must have lost its symbol table and debug
# information and still work.
set -euo pipefail
prefix=$1
version=$2 # the project's, MAJOR.MINOR.PATCH
sample=$3  # a DCX file of several depths
stripped=${4:-}
lib=$prefix/lib
major=${version%%.*}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PCX_FILTER_MODULE

fail() { echo "$*"; exit 1; }
dynamic() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"; }

[ "$(readlink "$lib/libquarvexk.so")" = "libquarvexk.so.$major" ] || fail "libquarvexk.so does not link to libquarvexk.so.$major"
[ "$(readlink "$lib/libquarvexk.so.$major")" = "libquarvexk.so.$version" ] || fail "libquarvexk.so.$major does not link to libquarvexk.so.$version"
[ "$(dynamic "$lib/libquarvexk.so.$version" SONAME)" = "libquarvexk.so.$major" ] || fail "the kernel's soname is not libquarvexk.so.$major"
[ "$(dynamic "$lib/libpcxfilter.so" SONAME)" = libpcxfilter.so ] || fail "the module's soname is not libpcxfilter.so"
# pcx names the kernel by its path from the executable, the module by its soname.
dynamic "$prefix/bin/pcx" NEEDED | grep -qx '$ORIGIN/.*/libquarvexk.so.'"$major" ||
    fail "pcx does not need \$ORIGIN/../libquarvexk.so.$major"
# libpng, libtiff and libharu, with all they pull in (zlib among them), are
# opened only for a PNG, TIFF or PDF.
if dynamic "$prefix/bin/pcx" NEEDED | grep -E '^lib(png|z|tiff|hpdf)[.0-9]*\.so'; then
    fail "pcx needs libpng, zlib, libtiff or libharu at start-up"
fi
dynamic "$lib/libpcxfilter.so" NEEDED | grep -qx "libquarvexk.so.$major" ||
    fail "the module does not need libquarvexk.so.$major"
exports=$(nm -D --defined-only "$lib/libpcxfilter.so" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "DllMain fltInfo fltLoad fltSave " ] || fail "the module exports [$exports]"

if [ "$stripped" = --stripped ]; then
    for binary in "$prefix/bin/pcx" "$lib/libpcxfilter.so" "$lib/libquarvexk.so.$version"; do
        if readelf -S -W "$binary" | grep -E '\.symtab|\.debug_'; then fail "$binary is not stripped"; fi
    done
fi

# Every page through the module and back: fltInfo, fltLoad and fltSave.
pcx=$prefix/bin/pcx
"$pcx" info "$sample" >/dev/null
for page in 1 2 3; do
    "$pcx" convert "$sample" "$work/page$page.png" --page "$page" 2>/dev/null
    "$pcx" convert "$work/page$page.png" "$work/page$page.pcx"
    "$pcx" convert "$work/page$page.pcx" "$work/again$page.png"
    cmp "$work/page$page.png" "$work/again$page.png"
done
# ...and then found by their sonames alone.
"$pcx" convert "$sample" "$work/all.tif"
"$pcx" convert "$sample" "$work/all.pdf"
[ "$("$pcx" info "$work/all.tif" | head -1)" = "$work/all.tif: TIFF, 3 pages" ] || fail "the TIFF does not hold 3 pages"
echo "$prefix: binaries sound${stripped:+, stripped}"
