#!/usr/bin/env bash
# The installed bash completion, sourced as bash-completion would, offers
# the commands, each command's options and the values of --format and
# --depth, and file names where files go.
set -uo pipefail # not -e: compopt fails outside a real completion, as it may
script=$1/share/bash-completion/completions/pcx
[ -f "$script" ] || { echo "no completion at $script"; exit 1; }
# shellcheck source=/dev/null
source "$script"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pages"
touch "$work/scan.pcx" "$work/scan.png"
cd "$work"

status=0
# Completes LINE (the cursor at its end) the way bash splits it, with "="
# a word of its own, and compares the sorted offers with WANT.
expect() {
    local line=$1 want=$2
    local IFS=$' \t\n'
    read -r -a COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *" " || $line == *"=" ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _pcx pcx "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "'$line': got [$got], want [$want]"
        status=1
    fi
}

convert_options="--depth --force --format --help --jobs --json --keep-damaged --module --no-wait --output --page --quiet --verbose"
formats="dcx pam pbm pcx pdf pgm png pnm ppm tif tiff"
expect "pcx con" "convert"
expect "pcx " "append check convert extract help info pages repair"
expect "pcx --" "--help --module --version"
expect "pcx convert --" "$convert_options"
expect "pcx --module ./x.so convert --" "$convert_options"
expect "pcx info --" "--help --json --module --quiet --verbose"
expect "pcx append book.dcx --" "--depth --help --keep-damaged --module --no-wait --page --quiet --verbose"
expect "pcx extract --format " "pam pbm pcx pdf pgm png pnm ppm tif tiff"
expect "pcx extract -t p" "pam pbm pcx pdf pgm png pnm ppm"
expect "pcx convert a.pcx - --format=" "$formats"
expect "pcx convert a.pcx - -t t" "tif tiff"
expect "pcx convert a.png b.pcx --depth " "1 24 4 8"
expect "pcx convert scan" "scan.pcx scan.png"
expect "pcx convert scan.pcx -o " "pages"
expect "pcx convert -j " ""
expect "pcx help ex" "extract"
# bash-completion finds it under the prefix's share/ on its own.
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
    found=$(env -i HOME="$work" XDG_DATA_DIRS="$1/share" bash -c \
        "source $loader; __load_completion pcx && complete -p pcx" 2>&1)
    [[ $found == *"-F _pcx pcx"* ]] || { echo "bash-completion does not load it: $found"; status=1; }
fi
[ "$status" -eq 0 ] && echo "completion offers what it should"
exit "$status"
