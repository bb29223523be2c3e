#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each for a
# bounded time from its seed corpus and the recorded crashers. A finding fails
# the run and is left in build/fuzz/run/findings-<target>/.
#   fuzz/run.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_load fuzz_append fuzz_tiff make_seeds

# Freed blocks wait in a small quarantine: use-after-free is still caught
# for the short lives of one input's blocks, and memory stays near 100 MB
# instead of the default quarantine's 256 MB and more. No single block may
# pass the memory kernel's own cap of 256 MiB by much, nor libtiff's, which
# the TIFF reader caps at 512 MiB. Options given by the caller come last and
# win.
export ASAN_OPTIONS="quarantine_size_mb=16:thread_local_quarantine_size_kb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# libtiff may take the whole of its cap, and libFuzzer reports a block of as
# many MB as its limit.
malloc_limit() { if [ "$1" = tiff ]; then echo 513; else echo 512; fi; }

run=build/fuzz/run
for target in load append tiff; do
    corpus=$run/corpus-$target
    findings=$run/findings-$target
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    build/fuzz/bin/make_seeds "$target" "$corpus"
    find "fuzz/crashers/$target" -type f ! -name '.*' -exec cp {} "$corpus/" \;
    echo "== fuzz_$target for ${seconds}s"
    if ! build/fuzz/bin/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=$(malloc_limit $target) \
            -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" 2>"$run/fuzz_$target.log"; then
        tail -n 60 "$run/fuzz_$target.log"
        echo "FUZZ FINDING in fuzz_$target:" >&2
        ls -l "$findings" >&2
        echo "Add the input to fuzz/crashers/$target/ as a regression and fix the fault." >&2
        exit 1
    fi
    tail -n 12 "$run/fuzz_$target.log"
done
