#!/usr/bin/env bash
# Builds everything on a fresh machine, then shows pcx at work on the bundled
# sample: what it holds, and its pages converted to PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
pcx=build/default/bin/pcx
echo
"$pcx" info samples/sample.dcx
"$pcx" extract samples/sample.dcx -o build/demo --format png
ls -l build/demo
