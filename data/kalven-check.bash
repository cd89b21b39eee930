# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for kalven-check. The options, and which of them take a
# file, a folder or a number, are read from the installed program's --help
# once a shell, so they are never older than the program.
_kalven_check_options() {
    # "  --map FILE   ...", "  -j N, --jobs N   ..." and "  -h, --help" as "--map FILE", "-j N",
    # "--jobs N", "-h" and "--help".
    "$1" --help 2>/dev/null | sed -n -E 's/^  (-[a-z]( [A-Z]+)?, )?(--[a-z-]+)( [A-Z]+)?( .*)?$/\1\n\3\4/p' |
        sed -E 's/, $//; /^$/d'
}

_kalven_check() {
    local cur=${COMP_WORDS[COMP_CWORD]} previous=
    ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
    if [ -z "${_kalven_check_known+set}" ]; then
        _kalven_check_known=$(_kalven_check_options "${COMP_WORDS[0]}")
    fi
    local option argument
    while read -r option argument; do
        [ "$option" = "$previous" ] && [ -n "$argument" ] || continue
        case $argument in
        FILE) COMPREPLY=($(compgen -f -- "$cur")) ;;
        DESTINATION) COMPREPLY=($(compgen -f -- "$cur")) ;;
        OUTDIR) COMPREPLY=($(compgen -d -- "$cur")) ;;
        FORMAT) COMPREPLY=($(compgen -W "wav flac ogg opus mp3" -- "$cur")) ;;
        *) COMPREPLY=() ;; # a number
        esac
        return
    done <<<"$_kalven_check_known"
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        if [ "$word" = -- ]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(cut -d ' ' -f 1 <<<"$_kalven_check_known")" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -o bashdefault -F _kalven_check kalven-check
