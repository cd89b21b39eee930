#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Loops as kalven-check --write-smf writes them, read back by mido: kept as
# loops (FOR with its count, NEXT, the markers; CC 111 as it came), a song
# ending at an endless loop's NEXT with nothing after it, or with --loops N
# each pass written out one after another; said in the line and the JSON;
# rendered by fluidsynth to the length said. The same-length copies keep
# every byte, and so does music written as it is, unless --loops.
# Usage: loops_cli_test.sh KALVEN-CHECK KALVEN SOURCE_DIR
set -uo pipefail
check=$1
kalven=$2
source_dir=$3
source "$source_dir/tests/cli_common.sh"

"$python" "$source_dir/tests/make_loop_fixtures.py" "$work" || exit 1
"$python" "$source_dir/tests/make_xmi_music.py" "$work/music" >/dev/null || exit 1
cd "$work"
cp music/plus-one.txt patchcnv.txt
mkdir out

for source in *.xmi *.mid; do
    base=${source%.*}-${source##*.}
    expect 0 "$check" --json --write-smf "out/$base.mid" "$source"
    cp out.txt "out/$base.json"
    expect 0 "$check" --json --loops 2 --write-smf "out/$base-2.mid" "$source"
    cp out.txt "out/$base-2.json"
done
expect 0 "$check" --loops 3 --write-smf out/for3-3.mid for3.xmi
grep -q "a loop from 0.500 to 1.000 s, 3 passes written out" out.txt || fail "the line of --loops 3: $(cat out.txt)"
expect 0 "$check" --write-smf out/for3-line.mid for3.xmi
grep -q "^Wrote out/for3-line.mid: song 1 of for3.xmi, 1.250 s, 4 notes; .*; a loop from 0.500 to 1.000 s, 3 passes\.$" out.txt ||
    fail "the line of a kept loop: $(cat out.txt)"
expect 0 "$check" --write-smf out/endless-line.mid endless.xmi
grep -q ", 1.000 s, 2 notes; .*; a loop from 0.500 to 1.000 s, endless, the song ending at its end\.$" out.txt ||
    fail "the line of an endless loop: $(cat out.txt)"
expect 0 "$check" --write-smf out/unmatched-line.mid unmatched.xmi
grep -q "^Song 1, 0.083 s: A NEXT (CC 117 on channel 2) with no FOR before it is ignored\.$" out.txt &&
    grep -q "^Song 1, 0.250 s: A FOR (CC 116 on channel 2) with no NEXT after it is ignored\.$" out.txt ||
    fail "the unmatched FOR and NEXT are not said: $(cat out.txt)"
expect 0 "$check" --write-smf out/break-line.mid break.mid
grep -q "^Track 1, 0.250 s: A BREAK (CC 117 of 0 on channel 2) is kept as it came; it is not followed\.$" out.txt ||
    fail "the BREAK is not said: $(cat out.txt)"

"$python" - <<'PY' || fail "the loops written do not play as they should"
import json
import mido

TICKS = 120  # a second, in every fixture and every file written
KEYS = {"A": 60, "B": 62, "C": 64, "D": 65, "W": 67, "X": 69, "Y": 71, "Z": 72, "J": 50, "L": 48}


def read(name):
    midi = mido.MidiFile(name)
    notes, marks, ends = [], [], []
    for track in midi.tracks:
        now = 0
        for m in track:
            now += m.time
            if m.type == "note_on" and m.velocity > 0:
                notes.append((now, m.note))
            elif m.type == "control_change" and m.control in (111, 116, 117):
                marks.append((now, "cc%d=%d" % (m.control, m.value)))
            elif m.type == "marker":
                marks.append((now, m.text))
            elif m.type == "end_of_track":
                ends.append(now)
    return sorted(notes), sorted(marks), ends


def names(notes):
    return [(t, next(k for k, v in KEYS.items() if v == key)) for t, key in notes]


def document(name):
    return json.load(open("out/%s.json" % name))["written"][0]


# Each piece: the notes and marks kept as loops, the end; then with --loops 2.
cases = {
    "for3": ([(0, "A"), (60, "B"), (90, "C"), (120, "D")],
             [(60, "cc116=3"), (60, "loopStart"), (120, "cc117=127"), (120, "loopEnd")], 150,
             [(0, "A"), (60, "B"), (90, "C"), (120, "B"), (150, "C"), (180, "D")], 210),
    "endless": ([(0, "A"), (60, "B")],
                [(60, "cc116=0"), (60, "loopStart"), (120, "cc117=127"), (120, "loopEnd")], 120,
                [(0, "A"), (60, "B"), (120, "B")], 180),
    "nested": ([(0, "X"), (30, "Y"), (60, "Z"), (90, "W")],
               [(0, "cc116=2"), (0, "loopStart"), (30, "cc116=3"), (30, "loopStart"),
                (60, "cc117=127"), (60, "loopEnd"), (90, "cc117=127"), (90, "loopEnd")], 120,
               [(0, "X"), (30, "Y"), (60, "Y"), (90, "Z"), (120, "X"), (150, "Y"), (180, "Y"), (210, "Z"),
                (240, "W")], 270),
    "break": ([(0, "A"), (30, "B"), (60, "C")],
              [(0, "cc116=2"), (0, "loopStart"), (30, "cc117=0"), (60, "cc117=127"), (60, "loopEnd")], 90,
              [(0, "A"), (30, "B"), (60, "A"), (90, "B"), (120, "C")], 150),
}
smf_only = {
    "markers": ([(0, "A"), (60, "B")],
                [(60, "cc116=0"), (60, "loopStart"), (120, "cc117=127"), (120, "loopEnd")], 120,
                [(0, "A"), (60, "B"), (120, "B")], 180),
    "cc111": ([(0, "A"), (60, "B"), (120, "C")], [(60, "cc111=0")], 180,
              [(0, "A"), (60, "B"), (120, "C"), (180, "B"), (240, "C")], 300),
    # The loop is in the first track; the second plays through it.
    "tracks": ([(0, "A"), (60, "B"), (70, "W"), (100, "C")],
               [(60, "cc116=0"), (60, "loopStart"), (120, "cc117=127"), (120, "loopEnd")], 120,
               [(0, "A"), (60, "B"), (70, "W"), (100, "C"), (120, "B"), (130, "W"), (160, "C")], 180),
}
sources = [(n, e, "xmi") for n, e in cases.items()] + [(n, e, "mid") for n, e in cases.items()] + \
          [(n, e, "mid") for n, e in smf_only.items()]
for name, (notes, marks, end, passes, end_2), kind in sources:
    base = "%s-%s" % (name, kind)
    got_notes, got_marks, ends = read("out/%s.mid" % base)
    assert names(got_notes) == notes, (base, names(got_notes))
    assert got_marks == marks, (base, got_marks)
    assert max(ends) == end, (base, ends)
    # An endless loop's NEXT ends every track: nothing of what follows.
    assert all(e <= end for e in ends), (base, ends)
    written = document(base)
    assert abs(written["seconds"] - end / TICKS) < 1e-6, (base, written)
    got_notes, got_marks, ends = read("out/%s-2.mid" % base)
    assert names(got_notes) == passes, (base + " --loops 2", names(got_notes))
    # Written out, the loops' own controllers and markers are gone; a BREAK stays.
    assert got_marks == ([(30, "cc117=0"), (90, "cc117=0")] if name == "break" else []), (base, got_marks)
    assert max(ends) == end_2, (base + " --loops 2", ends)
    written_2 = document(base + "-2")
    assert abs(written_2["seconds"] - end_2 / TICKS) < 1e-6, (base, written_2)
    assert written_2["notes"] == len(passes), (base, written_2)
    assert all(loop["written_out"] and loop["passes"] == 2 for loop in written_2["loops"]), written_2

# The MT-32 keeps what a message set in one pass through the next: the
# second pass's first note is shifted too, as the device plays it.
for kind in ("xmi", "mid"):
    got = read("out/shift-%s-2.mid" % kind)[0]
    assert got == [(0, 60), (30, 74), (60, 72), (90, 74)], (kind, got)

# Each loop said: start and end in seconds, passes, endless or not.
assert document("for3-xmi")["loops"] == [
    {"start_seconds": 0.5, "end_seconds": 1.0, "passes": 3, "endless": False, "written_out": False}]
assert document("endless-mid")["loops"] == [
    {"start_seconds": 0.5, "end_seconds": 1.0, "passes": 2, "endless": True, "written_out": False}]
assert [(l["start_seconds"], l["end_seconds"], l["passes"]) for l in document("nested-xmi")["loops"]] == [
    (0.0, 0.75, 2), (0.25, 0.5, 3)]
assert document("cc111-mid")["loops"][0]["end_seconds"] == 1.5
# The FOR with no NEXT is left out of the XMI's, kept in the Standard MIDI file's, and no loop.
assert read("out/unmatched-xmi.mid")[1] == [], read("out/unmatched-xmi.mid")
assert read("out/unmatched-mid.mid")[1] == [(10, "cc117=127"), (30, "cc116=2")], read("out/unmatched-mid.mid")
assert json.load(open("out/unmatched-xmi.json"))["remarks"][-2:] == [
    "Song 1, 0.083 s: A NEXT (CC 117 on channel 2) with no FOR before it is ignored.",
    "Song 1, 0.250 s: A FOR (CC 116 on channel 2) with no NEXT after it is ignored."]
PY

# Music for General MIDI is written as it is, every byte, its loop said;
# --loops writes its passes out all the same.
cmp -s gm.mid out/gm-mid.mid || fail "music written as it is lost bytes to its loop"
grep -q '"endless": true' out/gm-mid.json || fail "the loop of music written as it is is not said: $(cat out/gm-mid.json)"
"$python" - <<'PY' || fail "--loops did not write out the loop of music written as it is"
import mido
midi = mido.MidiFile("out/gm-mid-2.mid")
now, ons = 0, []
for m in midi.tracks[0]:
    now += m.time
    if m.type == "note_on" and m.velocity > 0:
        ons.append((now, m.note))
    assert not (m.type == "control_change" and m.control in (116, 117)), m
assert ons == [(0, 60), (60, 62), (120, 62)], ons
assert now == 180, now
PY

# The same-length copies keep every byte, loops and what follows them.
expect 0 "$check" --write-exact out/endless-exact.xmi endless.xmi
cmp -s endless.xmi out/endless-exact.xmi || fail "--write-exact changed a file with an endless loop"
expect 0 "$kalven" endless.mid out/endless-kalven.mid
cmp -s endless.mid out/endless-kalven.mid || fail "KALVEN changed a file with an endless loop"

# --loops is a number of passes, and goes with --write-smf.
for bad in 0 101 x -1 ""; do
    expect 4 "$check" --loops "$bad" --write-smf out/bad.mid for3.xmi
    grep -q "^kalven-check: --loops takes a number of passes, from 1 to 100, not $bad" err.txt ||
        fail "--loops $bad: $(cat err.txt)"
done
expect 4 "$check" --loops 2 for3.xmi
grep -q "^kalven-check: --loops goes with --write-smf" err.txt || fail "--loops without --write-smf: $(cat err.txt)"
expect 4 "$check" --loops 2 --write-exact out/x.xmi for3.xmi
grep -q "^kalven-check: --loops goes with --write-smf" err.txt || fail "--loops with --write-exact: $(cat err.txt)"
[ ! -e out/bad.mid ] && [ ! -e out/x.xmi ] || fail "a refused --loops wrote a file"

# Played, each file lasts as long as the line says: the endless loop with
# its ten-minute rest after the NEXT lasts one second.
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [ -f "$soundfont" ] && command -v fluidsynth >/dev/null; then
    for pair in endless-xmi:1.0 endless-xmi-2:1.5 for3-xmi:1.25 for3-xmi-2:1.75 nested-mid-2:2.25 tracks-mid:1.0 \
        cc111-mid-2:2.5; do
        name=${pair%%:*}
        seconds=${pair##*:}
        fluidsynth -n -i -q -F "$name.wav" -r 44100 "$soundfont" "out/$name.mid" >fluidsynth.log 2>&1 ||
            fail "fluidsynth could not play $name: $(tail -n 3 fluidsynth.log)"
        "$python" - "$name.wav" "$seconds" <<'PY' || fail "fluidsynth played out/$name.mid to the wrong length"
import sys, wave
with wave.open(sys.argv[1]) as w:
    length = w.getnframes() / w.getframerate()
want = float(sys.argv[2])
# fluidsynth lets the last notes ring out past the end, some 2.3 s at most here.
assert want - 0.05 <= length <= want + 3, (sys.argv[1], length, want)
PY
    done
else
    echo "fluidsynth or fluid-soundfont-gm is not installed: the files were not played"
fi

finish "loops"
