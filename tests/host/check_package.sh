#!/usr/bin/env bash
# Builds a small host against an installed prefix through find_package and
# through pkg-config, and runs it.
set -euo pipefail
prefix=$1
work=$2
flags=${3:-} # the build's own compiler flags (sanitizers), for the host too
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
cmake -S "$here/package_consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake/consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
module=$(pkg-config --variable=module pcxfilter)
# shellcheck disable=SC2046,SC2086
cc $flags -o "$work/pkgconfig" "$here/package_consumer/consumer.c" -DMODULE_PATH="\"$module\"" \
    $(pkg-config --cflags --libs pcxfilter) -ldl
LD_LIBRARY_PATH="$prefix/lib" "$work/pkgconfig"
