#!/usr/bin/env bash
# The DLLs run on any x86 CPU from the i686 (Pentium Pro) on: vector
# registers (MMX, SSE, AVX) appear only in the line kernels, which are named
# after the instruction set they need and run only on a CPU that has it.
#   check_instruction_sets.sh OBJDUMP DLL...
set -euo pipefail
objdump=$1
shift
status=0
for dll in "$@"; do
    listing=$("$objdump" -d --no-show-raw-insn "$dll")
    functions=$(grep -c '^[0-9a-f]* <.*>:$' <<<"$listing" || true)
    [ "$functions" -gt 0 ] || { echo "$dll: no code found"; exit 1; }
    outside=$(awk '/^[0-9a-f]+ <.*>:$/ { name = $2 } /%[xyz]?mm[0-9]/ { print name }' <<<"$listing" |
        sort -u | grep -Ev 'Sse2|Ssse3|Avx2' || true)
    if [ -n "$outside" ]; then
        echo "$dll: vector registers outside the line kernels, in:"
        echo "$outside"
        status=1
    else
        echo "$dll: $functions functions, no vector register outside the line kernels"
    fi
done
exit "$status"
