#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check --write-smf as a user runs it on game music: the Standard MIDI
# files it writes, named as it says, read by mido and midicsv with the notes
# at the times an XMI player sounds them, played by timidity and fluidsynth
# into audio that is not silent; its refusals, which leave nothing behind.
# Usage: write_smf_test.sh KALVEN-CHECK SOURCE_DIR [REFERENCE-KALVEN-CHECK]
#   With a reference (the Linux program, when KALVEN-CHECK is the .exe under
#   wine), every file written must be the reference's byte for byte.
set -uo pipefail
check=$1
source_dir=$2
reference=${3:-}
source "$source_dir/tests/cli_common.sh"

"$python" "$source_dir/tests/make_xmi_music.py" "$work" || exit 1
cp "$source_dir/data/example.mid" "$source_dir/data/example.xmi" "$work/"
cd "$work"
cp plus-one.txt patchcnv.txt
mkdir out
# The .exe under wine shows every name with \ between folders.
sep=/
[ -n "$reference" ] && sep='\'

# Two songs: NAME-1.mid and NAME-2.mid, and nothing else.
expect 0 "$check" --write-smf out/songs.mid songs.xmi
[ "$(ls -A out | tr '\n' ' ')" = "songs-1.mid songs-2.mid " ] || fail "two songs wrote: $(ls -A out)"
[[ "$(head -n 1 out.txt)" == "Wrote out${sep}songs-1.mid: song 1 of songs.xmi, "* ]] || fail "the report: $(cat out.txt)"
grep -q "TIMB" out.txt || fail "the report does not say the TIMB chunk is left out: $(cat out.txt)"
expect 0 "$check" --force --json --write-smf out/songs.mid songs.xmi
cp out.txt songs.json
expect 0 "$check" --write-smf out/lone.mid lone.xmi
expect 0 "$check" --write-smf out/noext lone.xmi
[ -f out/noext ] || fail "a one-song source with a name without an extension wrote $(ls out)"
expect 0 "$check" --write-smf out/multi songs.xmi
[ -f out/multi-1 ] && [ -f out/multi-2 ] || fail "two songs to a name without an extension wrote $(ls out)"

# What players read in them.
"$python" - songs.json "$sep" <<'PY' || fail "the Standard MIDI files do not hold the music of the XMI"
import json, sys
import mido

expected = json.load(open("expected.json"))
document = json.load(open(sys.argv[1]))
sep = sys.argv[2]
assert [w["file"] for w in document["written"]] == [f"out{sep}songs-1.mid", f"out{sep}songs-2.mid"], document
assert [w["song"] for w in document["written"]] == [1, 2], document


def read(name):
    midi = mido.MidiFile(name)
    assert midi.type == 0 and len(midi.tracks) == 1, (name, midi.type, len(midi.tracks))
    assert midi.ticks_per_beat == 60, midi.ticks_per_beat
    tick, events = 0, []
    for message in midi.tracks[0]:
        tick += message.time
        events.append((tick, message))
    return events


def notes_of(events):
    """Note-ons paired with their note-offs, first on first off, as a synth pairs them."""
    sounding, notes = {}, []
    for tick, m in events:
        if m.type == "note_on" and m.velocity > 0:
            sounding.setdefault((m.channel, m.note), []).append((tick, m.velocity))
        elif m.type in ("note_off", "note_on"):
            start, velocity = sounding[(m.channel, m.note)].pop(0)
            notes.append([start / 120, tick / 120, m.channel, m.note, velocity])
    assert not any(sounding.values()), sounding
    return sorted(notes)


for name, song in (("out/songs-1.mid", expected["songs.xmi"][0]), ("out/songs-2.mid", expected["songs.xmi"][1]),
                   ("out/lone.mid", expected["lone.xmi"][0])):
    events = read(name)
    messages = [m for _, m in events]
    assert notes_of(events) == sorted(song["notes"]), (name, notes_of(events), song["notes"])
    # The opening, before the tempo, gives a channel that plays before its
    # first program change its part's power-on program; the rest are the
    # song's own, mapped.
    tempo_at = next(i for i, m in enumerate(messages) if m.type == "set_tempo")
    programs = [[m.channel, m.program] for m in messages[tempo_at:] if m.type == "program_change"]
    assert programs == [[c, p + 1] for c, p in song["programs"]], (name, programs)
    opening = [[m.channel, m.program] for m in messages[:tempo_at] if m.type == "program_change"]
    assert opening == [[c, p + 1] for c, p in song["power_on"]], (name, opening)
    tempos = [(t, m.tempo) for t, m in events if m.type == "set_tempo"]
    assert tempos == [(0, 500000)], (name, tempos)
    # GM System On first.
    assert messages[0].type == "sysex" and list(messages[0].data) == [0x7E, 0x7F, 0x09, 0x01], messages[0]
    end = events[-1]
    assert end[1].type == "end_of_track", end
    assert abs(end[0] / 120 - song["seconds"]) < 1e-9, (name, end[0] / 120, song["seconds"])
    written = {w["file"]: w for w in document["written"]}
    if name in written:
        assert abs(written[name]["seconds"] - song["seconds"]) < 1e-6, (written[name], song)
        assert written[name]["notes"] == len(song["notes"]), (written[name], song)
    # The XMI's own controllers are left out; a BREAK (CC 117 below 64) is kept.
    assert not any(m.type == "control_change" and 110 <= m.control <= 120 and not (m.control == 117 and m.value < 64)
                   for m in messages), name

first = read("out/songs-1.mid")
messages = [m for _, m in first]
markers = [m.text for m in messages if m.type == "marker"]
# Its FOR has no NEXT (CC 117 of 0 is a BREAK), so it makes no loop: no loop markers.
assert markers == ["Verse"], markers
assert [m.value for m in messages if m.type == "control_change" and m.control == 117] == [0], "the BREAK is lost"
assert any("FOR (CC 116 on channel 2) with no NEXT after it is ignored" in r for r in document["remarks"]), document
assert any(m.type == "sysex" and m.data[:3] == (0x41, 0x10, 0x16) for m in messages), "the MT-32 message is lost"
assert any(m.type == "text" and m.text == "tail" for m in messages), "the text event is lost"
# Channel 2 bends, so its bend range is set to the MT-32's 12 semitones.
rpn = [(m.control, m.value) for m in messages if m.type == "control_change" and m.channel == 1 and m.control in (101, 100, 6)]
assert rpn[:3] == [(101, 0), (100, 0), (6, 12)], rpn
assert not any(m.type == "control_change" and m.channel == 2 and m.control == 6 for m in messages)
# At one tick the end of a note comes before the same key's next start.
at_150 = [m.type == "note_on" and m.velocity > 0 for t, m in first if t == 150 and getattr(m, "note", None) == 67]
assert at_150 == [False, True], at_150
assert not any(m.type == "program_change" and m.channel == 9 for m in messages), "a program change on channel 10"
PY

for file in out/songs-1.mid out/songs-2.mid out/lone.mid; do
    midicsv "$file" /dev/null || fail "midicsv cannot read $file"
done

# Played: audio that is not silent, by both synths, with Debian's GM sound font.
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
loud() { # a WAV file whose samples are not all near zero
    "$python" - "$1" <<'PY'
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    assert w.getsampwidth() == 2, w.getsampwidth()
    samples = array.array("h", w.readframes(w.getnframes()))
assert len(samples) > 0 and max(abs(s) for s in samples) > 1000, max(map(abs, samples), default=0)
PY
}
if [ -f "$soundfont" ] && command -v timidity >/dev/null && command -v fluidsynth >/dev/null; then
    for file in out/songs-1.mid out/songs-2.mid out/lone.mid; do
        timidity -x "soundfont $soundfont" -Ow -o timidity.wav "$file" >timidity.log 2>&1 ||
            fail "timidity could not play $file: $(tail -n 3 timidity.log)"
        loud timidity.wav || fail "timidity played $file as silence"
        fluidsynth -n -i -q -F fluidsynth.wav -r 44100 "$soundfont" "$file" >fluidsynth.log 2>&1 ||
            fail "fluidsynth could not play $file: $(tail -n 3 fluidsynth.log)"
        loud fluidsynth.wav || fail "fluidsynth played $file as silence"
    done
else
    echo "timidity, fluidsynth or fluid-soundfont-gm is not installed: the copies were not played"
fi

# One song alone, and a song the source does not have.
expect 0 "$check" --song 2 --write-smf out/second.mid songs.xmi
cmp -s out/second.mid out/songs-2.mid || fail "--song 2 is not the second song"
expect 4 "$check" --song 3 --write-smf out/third.mid songs.xmi
[ ! -e out/third.mid ] || fail "--song 3 of two songs wrote a file"
expect 4 "$check" --song 2 songs.xmi

# A Standard MIDI source is rendered: its tracks, times, notes and mapped
# programs are the exact copy's; GM System On comes first, and the MT-32's
# master volume is said the universal way as well, and the four parts that
# play get their power-on pans.
expect 0 "$check" --write-smf out/example.mid example.mid
grep -qxF "Wrote out${sep}example.mid: example.mid, 2.000 s, 10 notes; on a General MIDI device: 4 power-on pans set, 1 master volume." out.txt ||
    fail "the rendering's line: $(cat out.txt)"
expect 0 "$check" --write-exact out/example-exact.mid example.mid
"$python" - out/example.mid out/example-exact.mid <<'PY' || fail "--write-smf of a Standard MIDI file lost its music"
import sys
import mido

rendered, exact = mido.MidiFile(sys.argv[1]), mido.MidiFile(sys.argv[2])
assert (rendered.type, rendered.ticks_per_beat, len(rendered.tracks)) == (exact.type, exact.ticks_per_beat, len(exact.tracks))


def timed(track, kinds):
    tick, out = 0, []
    for m in track:
        tick += m.time
        if m.type in kinds:
            out.append((tick, m.dict()))
    return out


for mine, theirs in zip(rendered.tracks, exact.tracks):
    kinds = ("note_on", "note_off", "program_change", "set_tempo", "end_of_track", "time_signature")
    assert timed(mine, kinds) == timed(theirs, kinds), (timed(mine, kinds), timed(theirs, kinds))
first = rendered.tracks[0][0]
assert first.type == "sysex" and list(first.data) == [0x7E, 0x7F, 0x09, 0x01], first
volumes = [list(m.data) for t in rendered.tracks for m in t if m.type == "sysex" and list(m.data[:4]) == [0x7F, 0x7F, 0x04, 0x01]]
assert volumes == [[0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F]], volumes
PY

# Refusals leave every file as it was, and nothing new.
mkdir refusals
echo "keep me" >refusals/songs-2.mid
expect 5 "$check" --write-smf refusals/songs.mid songs.xmi
[ "$(ls -A refusals)" = "songs-2.mid" ] || fail "an existing second song let the first be written: $(ls -A refusals)"
[ "$(cat refusals/songs-2.mid)" = "keep me" ] || fail "an existing song was replaced without --force"
expect 0 "$check" --force --write-smf refusals/songs.mid songs.xmi
cmp -s refusals/songs-2.mid out/songs-2.mid || fail "--force did not replace the second song"
expect 5 "$check" --write-smf refusals/cut.mid truncated.xmi
grep -q "truncated.xmi.*at byte [0-9]" err.txt || fail "the refusal of a truncated file: $(cat err.txt)"
cp lone.xmi lone-before.xmi
for same in lone.xmi ./lone.xmi "$work/lone.xmi"; do
    expect 5 "$check" --force --write-smf "$same" lone.xmi
    cmp -s lone.xmi lone-before.xmi || fail "--write-smf over its own source as $same changed it"
done
expect 5 "$check" --force --song 1 --write-smf songs.xmi songs.xmi
expect 5 "$check" --write-smf refusals/text.mid plus-one.txt
[ "$(ls -A refusals | tr '\n' ' ')" = "songs-1.mid songs-2.mid " ] || fail "a refusal left: $(ls -A refusals)"

# The same bytes as the reference program.
if [ -n "$reference" ]; then
    mkdir reference
    (cd reference && "$reference" --map ../plus-one.txt --write-smf songs.mid ../songs.xmi >/dev/null &&
        "$reference" --map ../plus-one.txt --write-smf lone.mid ../lone.xmi >/dev/null) ||
        fail "the reference program could not write"
    for file in songs-1.mid songs-2.mid lone.mid; do
        cmp -s "out/$file" "reference/$file" || fail "$file is not the reference program's"
    done
fi

finish "--write-smf"
