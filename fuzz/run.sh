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

# LeakSanitizer's tracer, which stops the threads for a leak check, now and
# then crashes itself ("Tracer caught signal 11"), most often in the check at
# exit; libFuzzer then writes an empty input. No input caused that, so the
# target runs once more, and only a second such crash fails the run.
tracer_crashed() {
    grep -q "Tracer caught signal" "$1" && grep -q "LeakSanitizer has encountered a fatal error" "$1" &&
        [ -z "$(find "$2" -type f -size +0c)" ]
}

fuzz_once() {
    local target=$1 corpus=$2 findings=$3
    rm -rf "$findings"
    mkdir -p "$findings"
    build/fuzz/bin/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=$(malloc_limit $target) \
        -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" 2>"$run/fuzz_$target.log"
}

for target in load append tiff; do
    corpus=$run/corpus-$target
    findings=$run/findings-$target
    mkdir -p "$corpus"
    build/fuzz/bin/make_seeds "$target" "$corpus"
    find "fuzz/crashers/$target" -type f ! -name '.*' -exec cp {} "$corpus/" \;
    echo "== fuzz_$target for ${seconds}s"
    if ! fuzz_once "$target" "$corpus" "$findings"; then
        if tracer_crashed "$run/fuzz_$target.log" "$findings"; then
            grep -m1 "Tracer caught signal" "$run/fuzz_$target.log"
            echo "== fuzz_$target: LeakSanitizer's tracer crashed with no input to blame; once more"
            fuzz_once "$target" "$corpus" "$findings" || failed=1
        else
            failed=1
        fi
    fi
    if [ "${failed:-0}" = 1 ]; then
        tail -n 60 "$run/fuzz_$target.log"
        echo "FUZZ FINDING in fuzz_$target:" >&2
        ls -l "$findings" >&2
        echo "Add the input to fuzz/crashers/$target/ as a regression and fix the fault." >&2
        exit 1
    fi
    tail -n 12 "$run/fuzz_$target.log"
done
