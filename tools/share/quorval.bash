# Bash completion for quorval: the subcommands, each one's options, and
# file names where an option or an argument takes a file (@FILE too).
_quorval() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local subcommand="" word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        line | grid | demo | join | help)
            subcommand=$word
            break
            ;;
        esac
    done
    local run="--seed --threads --exact --verbose --series-only --draws --progress -h --help" options
    case $subcommand in
    "")
        mapfile -t COMPREPLY < <(compgen -W "line grid demo join help -h --help --version" -- "$cur")
        return
        ;;
    help)
        mapfile -t COMPREPLY < <(compgen -W "line grid demo join" -- "$cur")
        return
        ;;
    line) options="--points --from --to --t --h --paths --output --plot --range --bare --units --terms $run" ;;
    grid) options="--nx --ny --x --y --h --output --image --raw-image --rows --bare --units --crs --terms $run" ;;
    demo) options=$run ;;
    join) options="-h --help" ;;
    esac
    case $prev in
    --t | --output | --plot | --image | --raw-image)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --draws)
        mapfile -t COMPREPLY < <(compgen -W "full 15" -- "$cur")
        return
        ;;
    --h | --crs)
        # A constant, a ramp or WKT is typed; @FILE names a file.
        if [[ $cur == @* ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -P @ -- "${cur#@}")
        fi
        return
        ;;
    --points | --from | --to | --paths | --range | --units | --terms | --seed | --threads | \
        --nx | --ny | --x | --y | --rows)
        return
        ;;
    esac
    if [[ $subcommand == join && $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}
complete -F _quorval quorval
