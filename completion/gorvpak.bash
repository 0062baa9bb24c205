# bash completion for gorvpak: its commands, each command's options, and
# file names where an archive, a file or a directory is expected (one a
# line from compgen, so names with spaces stay whole). Needs nothing beyond
# bash itself.

_gorvpak()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list get unpack info verify pack replace add rm diff map browse help"

    # The command: the first word after the program that is not an option.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    case $prev in
    -o | --output | --from)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    -C | --directory)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --tag | --id | --name | --comp)
        return
        ;;
    esac

    local options
    case $command in
    "")
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "-h --help --version" -- "$cur")
        else
            # A command, or an archive to unpack beside itself.
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur"
                compgen -f -X '!*.[pP][aA][kK]' -- "$cur"
                compgen -d -- "$cur")
        fi
        return
        ;;
    list) options="-h --help --tag -i --ignore-case --case-sensitive --ids --json" ;;
    get) options="-h --help -o --output" ;;
    unpack) options="-h --help -C --directory --tag -i --ignore-case --case-sensitive --ids -k --keep-old-files -q --quiet" ;;
    info) options="-h --help --json" ;;
    verify) options="-h --help --json -q --quiet" ;;
    pack) options="-h --help -o --output --compact --from -q --quiet" ;;
    replace) options="-h --help -o --output --comp -q --quiet" ;;
    add) options="-h --help -o --output --tag --id --name --comp" ;;
    rm) options="-h --help -o --output" ;;
    diff) options="-h --help -q --quiet" ;;
    map) options="-h --help -o --output" ;;
    browse) options="-h --help --port --no-open" ;;
    help) options="-h --help" ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ $command == help ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
} &&
    complete -o filenames -F _gorvpak gorvpak gorvpak.exe
