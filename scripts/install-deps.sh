#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine. Packages
# already present are left alone; run as root or with sudo available.
set -euo pipefail

build=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev zlib1g-dev binutils)
# python3-skimage ships the photographs that the load benchmark's real photograph is made of.
testing=(g++-multilib clang libclang-rt-14-dev imagemagick graphicsmagick netpbm python3 python3-pil ffmpeg time strace acl
    python3-skimage)

want=("${build[@]}")
[ "${1:-}" = "--test" ] && want+=("${testing[@]}")

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
