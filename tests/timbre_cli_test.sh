#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Memory timbres chosen by their names, the timbre map and set-up files,
# through the check, --json, --write-exact, --write-smf and the verify form,
# each fixture as a Standard MIDI file and as XMI
# (tests/make_timbre_fixtures.py). The copies are read back with mido.
# Usage: timbre_cli_test.sh KALVEN KALVEN-CHECK SOURCE_DIR
set -uo pipefail
kalven=$1
check=$2
source_dir=$3
source "$source_dir/tests/cli_common.sh"

"$python" "$source_dir/tests/make_timbre_fixtures.py" "$work" || exit 1
cd "$work" || exit 1
map=$source_dir/data/patchcnv.txt
mkdir out

# fixture, options, status, a line the report holds
while IFS='|' read -r name options status line; do
    for kind in mid xmi; do
        # shellcheck disable=SC2086
        expect "$status" "$check" --map "$map" $options "$name.$kind"
        grep -qF -- "$line" out.txt || fail "$name.$kind $options: no line '$line' in: $(cat out.txt)"
        # shellcheck disable=SC2086
        expect "$status" "$check" --map "$map" --json $options "$name.$kind"
        cp out.txt "out/$name.$kind${options//[ \/.]/_}.json"
        # shellcheck disable=SC2086
        expect 0 "$check" --map "$map" $options --force --write-exact "out/$name-exact${options//[ \/.]/_}.$kind" "$name.$kind"
        # shellcheck disable=SC2086
        expect 0 "$check" --map "$map" $options --force --song 1 --write-smf "out/$name-$kind${options//[ \/.]/_}.mid" "$name.$kind"
    done
done <<'ROWS'
patch||1|memory timbre 1 "Flute 2" (byte
patch||1|KALVEN gives GM 1, the file's own set-up calls for GM 74
patch|--timbres timbres.txt|1|GM 57, from the timbre map, line 2
patch|--factory-patches|0|--factory-patches: program 1's own line
temp||0|for part 1: GM 50, from its name
rhythm||0|for rhythm key 40: GM drum key 36, from its name
nothing||0|its name says nothing: program 1's own line
twice||1|"Trumpet 1" (byte
plain|--setup setup.syx|1|memory timbre 1 "Flute 2" (setup.syx, byte 0), for program 1: GM 74, from its name
plain|--setup setup-in.mid|1|for program 1: GM 74, from its name
plain||0|converts exactly
ROWS

# A bad set-up file or timbre map is a usage error, with its byte or line.
expect 4 "$check" --map "$map" --setup not-setup.syx plain.mid
grep -q "not-setup.syx, byte 0: it is neither system-exclusive messages" err.txt || fail "not-setup.syx: $(cat err.txt)"
expect 4 "$check" --map "$map" --setup cut-setup.syx plain.mid
grep -q "cut-setup.syx, byte 42" err.txt || fail "cut-setup.syx: $(cat err.txt)"
expect 4 "$check" --map "$map" --timbres bad-timbres.txt plain.mid
grep -q "bad-timbres.txt, line 3: its program is not a number from 1 to 128" err.txt || fail "bad-timbres.txt: $(cat err.txt)"
expect 4 "$check" --map "$map" --timbres absent.txt plain.mid
grep -q "cannot open the timbre map absent.txt" err.txt || fail "absent.txt: $(cat err.txt)"

# The verify form judges a copy KALVEN made before by the file's own sounds.
cp "$map" patchcnv.txt
"$kalven" patch.mid patch-gm.mid </dev/null >/dev/null 2>&1
expect 1 "$check" --map "$map" patch.mid patch-gm.mid
expect 0 "$check" --map "$map" patch.mid out/patch-exact.mid
expect 0 "$check" --map "$map" --factory-patches patch.mid patch-gm.mid

# A set-up file's part settings reach a General MIDI device at the start.
expect 0 "$check" --map "$map" --setup setup-part.syx --write-smf out/part.mid plain.mid

# A folder of music with the set-up file.
mkdir music
cp plain.mid music/
cp plain.xmi music/songs.xmi
expect 1 "$check" --map "$map" --setup setup.syx music
expect 0 "$check" --map "$map" --setup setup.syx --write-exact copies music
expect 0 "$check" --map "$map" --setup setup.syx --write-smf smf music

"$python" - >problems.txt <<'PY'
import json
import mido

def programs(path):
    """The program changes of a Standard MIDI file: (channel from 1, program from 1)."""
    return [(m.channel + 1, m.program + 1) for t in mido.MidiFile(path).tracks for m in t if m.type == "program_change"]

def notes(path):
    return [(m.channel + 1, m.note) for t in mido.MidiFile(path).tracks for m in t
            if m.type == "note_on" and m.velocity > 0]

def program_bytes(path, source):
    """The bytes where a copy differs from its source."""
    a, b = open(source, "rb").read(), open(path, "rb").read()
    return [y + 1 for x, y in zip(a, b) if x != y]

problems = []
def want(what, got, expected):
    if got != expected:
        problems.append(f"{what}: {got}, not {expected}")

for kind in ("mid", "xmi"):
    want(f"patch.{kind} exact", program_bytes(f"out/patch-exact.{kind}", f"patch.{kind}"), [74])
    want(f"patch.{kind} timbre map exact", program_bytes(f"out/patch-exact--timbres_timbres_txt.{kind}", f"patch.{kind}"), [57])
    want(f"patch.{kind} factory exact", program_bytes(f"out/patch-exact--factory-patches.{kind}", f"patch.{kind}"), [])
    want(f"nothing.{kind} exact", program_bytes(f"out/nothing-exact.{kind}", f"nothing.{kind}"), [])
    want(f"twice.{kind} exact", program_bytes(f"out/twice-exact.{kind}", f"twice.{kind}"), [74, 57])
    # Both songs of plain.xmi are set up by it.
    want(f"plain.{kind} set-up exact", program_bytes(f"out/plain-exact--setup_setup_syx.{kind}", f"plain.{kind}"),
         [74] if kind == "mid" else [74, 74])
    want(f"patch.{kind} smf", programs(f"out/patch-{kind}.mid"), [(2, 74)])
    want(f"patch.{kind} timbre map smf", programs(f"out/patch-{kind}--timbres_timbres_txt.mid"), [(2, 57)])
    want(f"patch.{kind} factory smf", programs(f"out/patch-{kind}--factory-patches.mid"), [(2, 1)])
    # The part's power-on program at the start, then the one its timbre's name gives where it is set.
    want(f"temp.{kind} smf", programs(f"out/temp-{kind}.mid"), [(2, 37), (2, 50)])
    want(f"rhythm.{kind} smf", notes(f"out/rhythm-{kind}.mid"), [(10, 36)])
    want(f"nothing.{kind} smf", programs(f"out/nothing-{kind}.mid"), [(2, 1)])
    want(f"twice.{kind} smf", programs(f"out/twice-{kind}.mid"), [(2, 74), (2, 57)])
    want(f"plain.{kind} set-up smf", programs(f"out/plain-{kind}--setup_setup_syx.mid"), [(2, 74)])
    want(f"plain.{kind} set-up in a MIDI file smf", programs(f"out/plain-{kind}--setup_setup-in_mid.mid"), [(2, 74)])
    want(f"plain.{kind} smf", programs(f"out/plain-{kind}.mid"), [(2, 1)])
    # The set-up file's messages are written into no copy.
    for out in (f"out/plain-{kind}--setup_setup_syx.mid", f"out/plain-exact--setup_setup_syx.{kind}"):
        if b"Flute 2" in open(out, "rb").read():
            problems.append(f"{out} holds the set-up file's messages")

    doc = json.load(open(f"out/twice.{kind}.json"))
    want(f"twice.{kind} timbres", [(t["timbre"], t["name"], t["program"], t["by"], t["used_by"]["programs"])
                                   for t in doc["timbres"]],
         [(1, "Flute 2", 74, "name", [1]), (1, "Trumpet 1", 57, "name", [1])])
    doc = json.load(open(f"out/patch.{kind}--timbres_timbres_txt.json"))
    want(f"patch.{kind} timbre map", (doc["timbres"][0]["by"], doc["timbres"][0]["line"]), ("timbre_map", 2))
    doc = json.load(open(f"out/nothing.{kind}.json"))
    want(f"nothing.{kind}", (doc["timbres"][0]["program"], doc["timbres"][0]["by"]), (None, "own_line"))
    doc = json.load(open(f"out/temp.{kind}.json"))
    want(f"temp.{kind} parts", doc["timbres"][0]["used_by"], {"programs": [], "parts": [1], "rhythm_keys": []})
    doc = json.load(open(f"out/rhythm.{kind}.json"))
    want(f"rhythm.{kind} keys", doc["timbres"][0]["used_by"]["rhythm_keys"], [40])
    doc = json.load(open(f"out/plain.{kind}--setup_setup_syx.json"))
    want(f"plain.{kind} set-up place", doc["timbres"][0]["set_up_by"], {"setup": "setup.syx", "byte": 0})
    change = (doc["changes"] + doc["taken"])[0]
    want(f"plain.{kind} program's set-up place", change["set_up_by"], {"setup": "setup.syx", "byte": 24})

# Before each song of an XMI file.
xmi_all = open("copies/songs.xmi", "rb").read()
want("both songs of the folder's XMI mapped", sum(1 for x, y in zip(open("plain.xmi", "rb").read(), xmi_all) if x != y), 2)
want("the folder's XMI song 2 rendered", programs("smf/songs-2.mid"), [(2, 74)])
want("the folder's Standard MIDI file rendered", programs("smf/plain.mid"), [(2, 74)])
# The first part (channel 2) set to timbre A 6 (line 6), pan 0, level 50, fine tune +25 cents, before tick 0,
# after its power-on pan (centre).
start = [m for m in mido.MidiFile("out/part.mid").tracks[0] if m.type in ("control_change", "program_change")]
want("the set-up file's part settings", sorted((m.type, getattr(m, "control", None), getattr(m, "value", None),
                                               getattr(m, "program", None)) for m in start if m.channel == 1),
     sorted([("program_change", None, None, 4), ("control_change", 10, 64, None), ("control_change", 10, 127, None),
             ("control_change", 7, 64, None),
             ("control_change", 100, 1, None), ("control_change", 101, 0, None), ("control_change", 6, 80, None),
             ("control_change", 38, 0, None), ("control_change", 100, 127, None), ("control_change", 101, 127, None)]))
for p in problems:
    print(p)
PY
[ -s problems.txt ] && fail "$(cat problems.txt)"
finish timbre_cli_test
