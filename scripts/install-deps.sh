#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine. Packages
# already present are left alone; run as root or with sudo available.
set -euo pipefail

build=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libtiff-dev libhpdf-dev zlib1g-dev binutils)
testing=(g++-multilib clang libclang-rt-14-dev imagemagick graphicsmagick netpbm libtiff-tools python3 python3-pil python3-jsonschema ffmpeg poppler-utils time strace acl)
# The manual page's and the bash completion's checks.
testing+=(groff-base man-db bash-completion)

want=("${build[@]}")
[ "${1:-}" = "--test" ] && want+=("${testing[@]}")

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "$0: installing packages needs root: run as root, or install sudo" >&2; exit 1; }
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
