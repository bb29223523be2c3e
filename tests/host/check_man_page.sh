#!/usr/bin/env bash
# The installed manual page renders without a warning and names every
# command and every option that the installed pcx's help lists.
set -euo pipefail
prefix=$1
page=$prefix/share/man/man1/pcx.1
pcx=$prefix/bin/pcx
fail() { echo "$*"; exit 1; }

[ -f "$page" ] || fail "no manual page at $page"
warnings=$(groff -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || fail "man -l renders no NAME section"

# The source's words, with roff's escaped hyphens as plain ones.
text=$(sed 's/\\-/-/g' "$page")
commands=$("$pcx" --help | sed -n '/^commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' | sort -u)
[ -n "$commands" ] || fail "pcx --help lists no commands"
missing=()
for command in $commands; do
    grep -qE "^\.SS \"$command( |\")" <<<"$text" || missing+=("command $command")
    for option in $("$pcx" "$command" --help | grep -oE '(^|[ ,[])--?[a-z][a-z-]*' | tr -d ' ,[' | sort -u); do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || missing+=("$command $option")
    done
done
[ ${#missing[@]} -eq 0 ] || fail "not in the manual page: ${missing[*]}"
echo "the manual page renders and names $(wc -w <<<"$commands") commands with their options"
