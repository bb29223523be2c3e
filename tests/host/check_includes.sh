#!/usr/bin/env bash
# Fails on any #include that runs from a lower room of the source tree up to
# a higher one. Usage: check_includes.sh SOURCE_ROOT
set -euo pipefail
root=${1:?usage: check_includes.sh SOURCE_ROOT}
cd "$root"

# The rooms from the lowest up. A file belongs to the longest prefix that
# names it; a room may include its own files and those of rooms below it.
rooms=(
    filter/filter.h filter/kernel.h # the host interface, which every room may include
    format/ read/ write/ filter/    # the module
    host/                           # the tool's shared words (contract.h, tool_error.h, printable_name.h, ...)
    host/files/ host/images/ host/module/ host/cli/ host/main.cpp
)

# Headers in a higher room that lower rooms include today; a later step
# moves the kernel table they declare below read/ and write/.
known=(filter/line_kernels.h filter/triple_shuffles.h)

dirs=()
for d in host filter format read write; do [[ -d $d ]] && dirs+=("$d"); done
find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort |
    xargs grep -Ho '^#include "[^"]*"' |
    awk -v rooms="${rooms[*]}" -v known="${known[*]}" '
        BEGIN { n = split(rooms, room, " "); split(known, k, " "); for (i in k) exempt[k[i]] = 1 }
        function rank(path,   i, best, len) {
            best = 0; len = 0
            for (i = 1; i <= n; i++)
                if (index(path, room[i]) == 1 && length(room[i]) > len) { best = i; len = length(room[i]) }
            return best
        }
        {
            split($0, part, ":#include \""); file = part[1]; target = part[2]; sub(/"$/, "", target)
            to = rank(target); from = rank(file)
            if (to == 0 || exempt[target]) next
            if (to > from) { print file ": includes " target ", which is in a higher room"; bad++ }
        }
        END { if (bad) { print bad " include(s) run upward"; exit 1 } }'
