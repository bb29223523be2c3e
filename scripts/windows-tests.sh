#!/usr/bin/env bash
# Builds the 32-bit Windows DLLs with mingw-w64 and runs their test suite
# under wine. Installs what a fresh Debian 12 machine lacks (as root, or with
# sudo). The presets named, in turn; `windows` when none is.
#   bash scripts/windows-tests.sh [windows] [windows-release]
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("${@:-windows}")
jobs=${PCX_JOBS:-$(nproc)}

wanted=(cmake make googletest wine wine32 g++-mingw-w64-i686)
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "$0: installing packages needs root: run as root, or install sudo" >&2; exit 1; }
        sudo="sudo"
    fi
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A private prefix in the build folder, and one wineserver kept running for
# the whole suite. The prefix's set-up leaves background processes that hold
# any pipe they inherit open until the server goes, so they get none: else
# every test would wait for them.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { [ -n "${WINEPREFIX:-}" ] && wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap stop_wine EXIT

for preset in "${presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$jobs"
    export WINEPREFIX=$PWD/build/$preset/wine
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    ctest --preset "$preset" -j"$jobs"
    stop_wine
done
