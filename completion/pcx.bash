# bash completion for pcx: commands, their options, and the values of the
# options that take a word from a short list. Stands alone, so that it also
# works when sourced without the bash-completion package.

_pcx_command_options() {
    local common="--module -q --quiet -v --verbose -h --help"
    case $1 in
    info | pages | check) echo "--json $common" ;;
    convert) echo "-t --format --page --depth --force --no-wait --keep-damaged -o --output -j --jobs --json $common" ;;
    extract) echo "-t --format --pages -o --output -j --jobs --keep-damaged $common" ;;
    append) echo "--depth --page --keep-damaged --no-wait $common" ;;
    repair) echo "--no-wait $common" ;;
    esac
}

_pcx() {
    local commands="info pages check convert extract append repair help"
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--format=tif" reaches us as three words: "--format", "=", "tif".
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The command: the first word that is no option, nor --module's value.
    local command="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --module ]]; then
            ((i++))
        elif [[ $word != -* && $word != "=" ]]; then
            command=$word
            break
        fi
    done

    case $prev in
    -t | --format)
        local formats="png pbm pgm ppm pam pnm pcx dcx tif tiff pdf"
        [[ $command == extract ]] && formats="png pbm pgm ppm pam pnm pcx tif tiff pdf"
        mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
        return
        ;;
    --depth)
        mapfile -t COMPREPLY < <(compgen -W "1 4 8 24" -- "$cur")
        return
        ;;
    -o | --output)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --module)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    -j | --jobs | --page | --pages)
        COMPREPLY=()
        return
        ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--module -h --help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi
    if [[ $command == help ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_pcx_command_options "$command")" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _pcx pcx
