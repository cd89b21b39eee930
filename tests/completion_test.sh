#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion of kalven-check, as bash calls it at a prompt: each row
# a command line typed so far and the words the completion must offer.
# Usage: completion_test.sh KALVEN-CHECK SOURCE_DIR
set -uo pipefail
check=$1
source_dir=$2
source "$source_dir/tests/cli_common.sh"
source "$source_dir/data/kalven-check.bash"
[ "$(complete -p kalven-check)" = "complete -o bashdefault -o filenames -F _kalven_check kalven-check" ] ||
    fail "kalven-check is completed by: $(complete -p kalven-check)"
cd "$work"
mkdir music out
touch song.mid song.xmi patchcnv.txt -- -odd.mid

# complete "WORDS TYPED|" "WORDS OFFERED": the line up to the cursor, split at
# blanks (an empty last word when it ends with one), and the sorted offer.
complete_line() {
    local line=$1 want=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$check
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kalven_check
    local got=
    ((${#COMPREPLY[@]} == 0)) || got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "'$line' offers '$got', not '$want'"
}
while IFS='|' read -r line want; do
    complete_line "$line" "$want"
done <<'ROWS'
kalven-check --ma|--map --max-size 
kalven-check --map|--map 
kalven-check --j|--jobs --json 
kalven-check --write-|--write-audio --write-exact --write-smf 
kalven-check --f|--factory-patches --fade --force 
kalven-check --audio-format |flac mp3 ogg opus wav 
kalven-check --audio-format o|ogg opus 
kalven-check --soundfont so|song.mid song.xmi 
kalven-check --rate |
kalven-check --map pa|patchcnv.txt 
kalven-check --timbres so|song.mid song.xmi 
kalven-check --setup song.x|song.xmi 
kalven-check --write-smf ou|out 
kalven-check --write-exact out/x.mid s|song.mid song.xmi 
kalven-check --jobs |
kalven-check -j |
kalven-check --song |
kalven-check --max-size |
kalven-check mu|music 
kalven-check -- -o|-odd.mid 
ROWS

# Every option --help lists is offered after a dash, and nothing else.
complete_line "kalven-check -" "$("$check" --help | grep -o -E '^  (-[a-z]( [A-Z]+)?, )?--[a-z-]+' |
    sed -E 's/^  //; s/( [A-Z]+)?,//' | tr ' ' '\n' | sort | tr '\n' ' ')"
for option in --map --all --json --write-exact --write-smf --write-audio --soundfont --rate --fade --audio-format --song --each -j --jobs --force --any-device \
    --factory-patches --timbres --setup --max-size -h --help --version; do
    [[ " ${COMPREPLY[*]} " == *" $option "* ]] || fail "'kalven-check -' does not offer $option"
done
finish "the bash completion"
