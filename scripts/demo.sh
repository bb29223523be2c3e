#!/usr/bin/env bash
# Builds the module and shows what it exports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
nm -D --defined-only build/default/libpcxfilter.so
