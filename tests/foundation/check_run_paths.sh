#!/usr/bin/env bash
# Fails when a built program or library carries an empty entry in its run
# path: the dynamic loader reads an empty entry as the current directory, so
# a library planted there would be loaded.
set -euo pipefail
status=0
checked=0
for dir in "$@"; do
    while IFS= read -r -d '' file; do
        head -c 4 "$file" | grep -q $'\x7fELF' || continue
        checked=$((checked + 1))
        path=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')
        [ -z "$path" ] && continue
        case ":$path:" in
        *::*) echo "$file: empty run path entry in [$path]"; status=1 ;;
        esac
    done < <(find "$dir" -type f -print0)
done
[ "$checked" -gt 0 ] || { echo "no binaries found in $*"; exit 1; }
[ "$status" -eq 0 ] && echo "$checked binaries, no empty run path entry"
exit "$status"
