#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The slips a new user makes with kalven-check, each a row: the names of a
# writing form given the wrong way round, a copy of one kind of music over
# another, a folder of copies named like a file, a folder with no music, an
# unknown option; each with its exact words on standard error, its status,
# and no file changed. Then --json from the one-file writing forms, and the
# short lines of refused and kept files over a collection.
# Usage: slips_cli_test.sh KALVEN-CHECK SOURCE_DIR
set -uo pipefail
check=$1
SOURCE_DIR=$2
source "$SOURCE_DIR/tests/cli_common.sh"
cd "$work"
cp "$SOURCE_DIR/data/patchcnv.txt" .
cp "$SOURCE_DIR/data/example.xmi" dink.xmi
cp "$SOURCE_DIR/data/example.mid" music.mid
mkdir -p mygame/sub notes
cp "$SOURCE_DIR/data/example.mid" mygame/sub/intro.mid
printf 'not music\n' >notes/readme.txt

usage=$("$check" --help | sed '/^$/,$d')
[ "$(head -n 1 <<<"$usage")" = "Usage: kalven-check [OPTION]... SOURCE [CONVERTED]" ] || fail "the usage: $usage"
with_usage() { printf '%s\n%s\n%s\n' "$1" "$usage" "Try 'kalven-check --help' for more."; }

# Every file and folder here, with the bytes of each file.
state() {
    find . -mindepth 1 ! -name out.txt ! -name err.txt ! -name before.txt ! -name after.txt | sort
    find . -type f ! -name out.txt ! -name err.txt ! -name before.txt ! -name after.txt -exec cksum {} + | sort
}

# row STATUS WORDS ARGUMENT...: the exact standard error, and nothing here changed.
row() {
    local status=$1 words=$2
    shift 2
    state >before.txt
    expect "$status" "$check" "$@"
    state >after.txt
    diff -q before.txt after.txt >/dev/null || fail "$*: changed $(diff before.txt after.txt | head -5)"
    [ "$(tr -d '\r' <err.txt)" = "$words" ] || fail "$*: said
$(cat err.txt)
and not
$words"
}

row 4 "$(with_usage "kalven-check: music-gm.mid does not exist, and dink.xmi is music: the writing forms take the destination first: --write-smf DESTINATION SOURCE")" \
    --write-smf dink.xmi music-gm.mid
row 4 "$(with_usage "kalven-check: copy.xmi does not exist, and dink.xmi is music: the writing forms take the destination first: --write-exact DESTINATION SOURCE")" \
    --force --write-exact dink.xmi copy.xmi
row 5 "kalven-check: not writing dink.xmi: it holds XMI music, which a Standard MIDI file never replaces, --force or not (the writing forms take the destination first)" \
    --force --any-device --write-smf dink.xmi music.mid
row 5 "kalven-check: not writing dink.xmi: it holds XMI music, which a Standard MIDI file never replaces, --force or not (the writing forms take the destination first)" \
    --force --write-exact dink.xmi music.mid
row 5 "kalven-check: not writing music.mid: it holds a Standard MIDI file, which XMI music never replaces, --force or not (the writing forms take the destination first)" \
    --force --write-exact music.mid dink.xmi
row 5 "kalven-check: not writing new.xmi: a Standard MIDI file is never given a name that ends in .xmi" \
    --write-smf new.xmi music.mid
row 5 "kalven-check: not writing new.XMI: a Standard MIDI file is never given a name that ends in .xmi" \
    --write-smf new.XMI dink.xmi
for form in --write-exact --write-smf; do
    for outdir in out.mid out.MIDI out.xmi out.rmi; do
        row 4 "$(with_usage "kalven-check: not writing into $outdir: it is named like a music file, and the writing forms take the folder of copies first: $form OUTDIR FOLDER (a folder of that name is written into once it exists)")" \
            "$form" "$outdir" mygame/
    done
done
# (scripts/windows-test.sh hands this script a wrapper that runs the .exe under wine.)
windows=no
grep -qs 'exec wine' "$check" && windows=yes
separator=/
[ "$windows" = yes ] && separator='\'
# Windows has no FluidSynth: --write-audio names the page instead, before
# anything is read, and writes nothing.
if [ "$windows" = yes ]; then
    row 4 'kalven-check: --write-audio is not in kalven-check for Windows (there is no FluidSynth for it); the page, page\index.html, plays the rendering for General MIDI in a browser' \
        --write-audio music.flac music.mid
fi
row 3 "kalven-check: no Standard MIDI or XMI file under notes$separator" notes/
grep -q '^  skipped (not music)  *1$' out.txt || fail "no music: the table: $(cat out.txt)"
row 3 "kalven-check: no Standard MIDI or XMI file under notes" --json notes
row 4 "$(with_usage "kalven-check: unknown option --bogus")" --bogus music.mid
# An unknown option a letter or two from a known one names it; a value
# after "=" does not hide the slip.
while read -r slip meant; do
    row 4 "$(with_usage "kalven-check: unknown option ${slip%%=*}; did you mean $meant?")" "$slip" out.mid music.mid
done <<'ROWS'
--wirte-smf --write-smf
--write-sfm --write-smf
--writesmf --write-smf
--write-ecact --write-exact
--jsn --json
-all --all
--al --all
--forse --force
--hepl --help
--maps=x --map
--any-devise --any-device
--factory-patch --factory-patches
ROWS
row 4 "$(with_usage "kalven-check: unknown option --write-midi")" --write-midi out.mid music.mid
row 4 "$(with_usage "kalven-check: option --json takes no value")" --json=yes music.mid

# -h is --help, and so is /? on Windows: the whole help, status 0, nothing written.
expect 0 "$check" --help
cp out.txt help.txt
help_forms=(-h)
[ "$windows" = yes ] && help_forms+=("/?")
for form in "${help_forms[@]}"; do
    state >before.txt
    expect 0 "$check" "$form" music.mid
    state >after.txt
    cmp -s out.txt help.txt || fail "$form: printed $(head -3 out.txt), not the help"
    [ ! -s err.txt ] || fail "$form: said $(cat err.txt)"
    diff -q before.txt after.txt >/dev/null || fail "$form: changed $(diff before.txt after.txt | head -5)"
done
rm help.txt
grep -q -- '-h, --help' <<<"$("$check" --help)" || fail "--help does not name -h"
row 4 "$(with_usage "kalven-check: option --map needs a value")" music.mid --map

# A folder named like a file that exists as a folder is written into.
mkdir kept.mid
expect 0 "$check" --write-exact kept.mid mygame
[ -f kept.mid/sub/intro.mid ] || fail "OUTDIR kept.mid, a folder: $(ls -R kept.mid)"

# --json for every one-file form: what was written, and what was refused
# or kept, on standard output.
expect 0 "$check" --json --write-exact copy.mid music.mid
$python - out.txt <<'PY' || fail "--json --write-exact: $(cat out.txt)"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert d["source"] == "music.mid" and d["format"] == "smf", d
assert [f["file"] for f in d["written"]] == ["copy.mid"], d
PY
expect 0 "$check" --json --write-exact copy.xmi dink.xmi
grep -q '"format": "xmi"' out.txt || fail "--json --write-exact of XMI: $(cat out.txt)"
note() { # note STATUS KEY SOURCE WORDS ARGUMENT...
    local status=$1 key=$2 source=$3 words=$4
    shift 4
    row "$status" "kalven-check: $words" --json "$@"
    $python - out.txt "$key" "$source" "$words" <<'PY' || fail "--json $*: $(cat out.txt)"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert d == {"source": sys.argv[3], sys.argv[2]: sys.argv[4]}, d
PY
}
for form in --write-exact --write-smf; do
    note 5 kept music.mid "copy.mid exists already; --force replaces it" "$form" copy.mid music.mid
done
note 5 refused dink.xmi "not writing music.mid: it holds a Standard MIDI file, which XMI music never replaces, --force or not (the writing forms take the destination first)" \
    --force --write-exact music.mid dink.xmi
note 5 refused music.mid "not writing new.xmi: a Standard MIDI file is never given a name that ends in .xmi" \
    --write-smf new.xmi music.mid
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\40' >cut.mid
note 5 refused cut.mid "not writing an exact copy of cut.mid: its structure cannot be read to the end (a chunk runs past the end of what holds it at byte 22)" \
    --write-exact cut-copy.mid cut.mid

# Over a collection a refused or kept file's line is its path and at most 60
# characters more; the whole reason is in --all, in the JSON and once in
# the table, however many files it befalls.
mkdir -p mixed/general
# GM System On, then a program change: music for General MIDI.
gm='MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\17\0\360\5\176\177\11\1\367\0\301\5\0\377\57\0'
for i in 1 2 3 4 5; do printf "$gm" >"mixed/general/a long name for a song written for General MIDI $i.mid"; done
cp cut.mid mixed/cut.mid
cp music.mid mixed/music.mid
device_reason="written for General MIDI, not the MT-32: the conversion changes instruments that were already right; --any-device writes it all the same"
expect 5 "$check" --write-exact mixedout mixed
[ -f mixedout/music.mid ] || fail "the collection's music was not written"
expect 5 "$check" --write-exact mixedout mixed
cp out.txt lines.txt
for name in "general${separator}a long name for a song written for General MIDI 1.mid" cut.mid music.mid; do
    line=$(grep -F "$name: " lines.txt | head -n 1)
    [ -n "$line" ] || fail "no line for $name: $(cat lines.txt)"
    [ "${#line}" -le $((${#name} + 60)) ] || fail "the line of $name is ${#line} characters: $line"
done
grep -qxF "general${separator}a long name for a song written for General MIDI 1.mid: refused: written for General MIDI, not the MT-32." lines.txt ||
    fail "the refused line: $(cat lines.txt)"
grep -qxF "music.mid: kept: its copy exists already." lines.txt || fail "the kept line: $(cat lines.txt)"
[ "$(grep -cF -- "--any-device" lines.txt)" -eq 1 ] || fail "the device's whole reason is not once: $(cat lines.txt)"
grep -qxF "      5  $device_reason" lines.txt || fail "the table's reasons: $(cat lines.txt)"
grep -qxF "      1  the copy exists already; --force replaces it" lines.txt || fail "the table's reasons: $(cat lines.txt)"
expect 5 "$check" --all --write-exact mixedout mixed
grep -qxF "not writing mixedout${separator}general${separator}a long name for a song written for General MIDI 2.mid: general${separator}a long name for a song written for General MIDI 2.mid was $device_reason." out.txt ||
    fail "--all: $(cat out.txt)"
grep -qxF "mixedout${separator}music.mid exists already; --force replaces it." out.txt || fail "--all, kept: $(cat out.txt)"
expect 5 "$check" --json --write-exact mixedout mixed
$python - out.txt "$device_reason" "$separator" <<'PY' || fail "--json over the collection: $(cat out.txt)"
import json, sys
documents = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
refused = [d for d in documents if "refused" in d and d["source"].startswith("general" + sys.argv[3])]
assert len(refused) == 5, documents
assert all(d["refused"].endswith(sys.argv[2].split(": ", 1)[1]) for d in refused), refused
PY

finish slips
