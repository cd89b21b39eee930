#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check --write-smf renders MT-32 music for a General MIDI device: one
# fixture a rule, as a Standard MIDI file and as an XMI song with the same
# set-up (tests/make_render_fixtures.py, which says what each must come out
# as). Every file written is read back by a reader of this test's own and by
# mido, and every note is held to its time, channel and key and to the
# program, bend range, pan, fine tune, volume and reverb in force on its
# channel; the line and the JSON counts are held to what was done; timidity
# and fluidsynth play every file.
# Usage: render_cli_test.sh KALVEN-CHECK SOURCE_DIR
set -uo pipefail
check=$1
source_dir=$2
source "$source_dir/tests/cli_common.sh"

"$python" "$source_dir/tests/make_render_fixtures.py" "$work" || exit 1
cd "$work" || exit 1
mkdir out text json

while read -r -a row; do
    run=${row[0]} dest=${row[1]} source=${row[2]}
    options=("${row[@]:3}")
    expect 0 "$check" --map spread.txt "${options[@]}" --write-smf "out/$dest" "$source"
    cp out.txt "text/$run.txt"
    cp err.txt "text/$run.err"
    expect 0 "$check" --map spread.txt --json --force "${options[@]}" --write-smf "out/$dest" "$source"
    cp out.txt "json/$run.json"
done <runs.txt

# --device-id names the MT-32's unit number, 16 to 31 or 0x10 to 0x1F; the
# messages to another are said and not followed.
for bad in 15 32 0x0F 0x20 0x 1F 0x1G -16 ""; do
    expect 4 "$check" --device-id "$bad" unit.mid
    grep -q -- "--device-id takes an MT-32's unit number" err.txt || fail "--device-id '$bad': $(cat err.txt)"
done
for options in "" "--device-id 17" "--device-id=0x11"; do
    # shellcheck disable=SC2086
    expect 0 "$check" --map spread.txt --json $options unit.mid
    "$python" -c 'import json, sys; d = json.load(open("out.txt")); sys.exit(d["foreign_device_messages"] != 1)' ||
        fail "unit.mid $options: not one foreign MT-32 message in $(cat out.txt)"
done
expect 0 "$check" --map spread.txt --device-id 0x11 unit.mid
grep -q "1 MT-32 message to another unit number than 0x11 not followed" out.txt || fail "unit.mid: $(cat out.txt)"

# --setup-song K takes song K's messages of an XMI set-up file; without it,
# every song's, in order.
for row in "1 38" "2 114" "- 114"; do
    read -r song level <<<"$row"
    options=(--setup setup-songs.xmi)
    [ "$song" = - ] || options+=(--setup-song "$song")
    expect 0 "$check" --map spread.txt --force "${options[@]}" --write-smf out/setup-song.mid power_pans.mid
    got=$("$python" -c '
import mido
print([m.value for m in mido.MidiFile("out/setup-song.mid").tracks[0]
       if m.type == "control_change" and m.channel == 1 and m.control == 7][-1])')
    [ "$got" = "$level" ] || fail "--setup-song $song: part 1's volume $got, not $level"
done
expect 4 "$check" --map spread.txt --setup setup-songs.xmi --setup-song 3 power_pans.mid
grep -q "its song 3 holds no system-exclusive message" err.txt || fail "--setup-song 3: $(cat err.txt)"
expect 4 "$check" --map spread.txt --setup setup-songs.mid --setup-song 1 power_pans.mid
grep -q "takes a song of an XMI file" err.txt || fail "--setup-song of an SMF: $(cat err.txt)"
expect 4 "$check" --setup-song 1 power_pans.mid
grep -q -- "--setup-song goes with --setup" err.txt || fail "--setup-song alone: $(cat err.txt)"
expect 4 "$check" --setup setup-songs.xmi --setup-song 0 power_pans.mid
grep -q -- "--setup-song takes the number of a song" err.txt || fail "--setup-song 0: $(cat err.txt)"

# Music with no message to any device but notes on channels no factory part
# receives is likely for General MIDI: written as it is, without a warning;
# rendered all the same with --any-device, with one.
for run in channels-smf channels-xmi gmlike-smf gmlike-xmi; do
    [ ! -s "text/$run.err" ] || fail "$run, written as it is, was warned of: $(cat "text/$run.err")"
    grep -qi "likely" "text/any-$run.err" ||
        fail "any-$run was rendered without the warning of a likely General MIDI file: $(cat "text/any-$run.err")"
done

# What each is judged written for, and why.
while IFS='|' read -r source options wanted; do
    read -r -a opts <<<"$options"
    expect 0 "$check" --map spread.txt "${opts[@]}" "$source"
    grep -qF "$wanted" out.txt || fail "$source ${options}: no \"$wanted\" in: $(grep '^written for' out.txt)"
done <<'ROWS'
gmlike.mid||written for: General MIDI, likely (no message addresses a device; notes on channels 1 and 12, which the MT-32 does not receive in its factory set-up)
gmlike.xmi||written for: General MIDI, likely
mt32ch1.mid||written for: the MT-32 (an MT-32 message at
gmsetup.mid||written for: the MT-32 (GM System On at byte
gmsetup.mid||after the GM System On at tick 0, the MT-32 write to the system area at byte
setup.mid|--setup setup.syx|written for: the MT-32, by the set-up file setup.syx (GM System On at byte
setup.mid|--setup setup.syx|the set-up file setup.syx addresses the MT-32 before the music, whose only message to a device is a General MIDI reset
setup.xmi|--setup setup.syx|written for: the MT-32, by the set-up file setup.syx
setup.mid||written for: General MIDI (GM System On at byte
ROWS

"$python" - >problems.txt <<'PY'
import json
import mido

GM_ON = bytes.fromhex("f07e7f0901f7")
RESETS = {GM_ON, bytes.fromhex("f04110421240007f0041f7"), bytes.fromhex("f043104c00007e00f7")}
COUNTS = ("programs_at_start", "pans_at_start", "pans_mirrored", "notes_transposed", "fine_tunes", "volumes", "rhythm_keys_moved",
          "rhythm_keys_kept", "master_volumes", "reverbs", "notes_folded", "not_received", "resets_left_out", "notes_left_out", "library_timbres",
          "as_it_is")
# What a rendering may write on a channel: what the MT-32 receives (124 to
# 127 as 123), the loop controllers, and the rendering's own RPN LSB and
# reverb.
WRITTEN_CONTROLS = {1, 6, 7, 10, 11, 64, 100, 101, 121, 123, 111, 116, 117, 38, 91}
expected = json.load(open("expected.json"))


class Bad(Exception):
    pass


def check(condition, *what):
    if not condition:
        raise Bad(" ".join(str(w) for w in what))


# This test's own reader: chunks, delta times, running status.
def number(data, at):
    value = 0
    while True:
        byte = data[at]
        at += 1
        value = value << 7 | byte & 0x7F
        if byte < 0x80:
            return value, at


def own_read(data):
    check(data[:4] == b"MThd", "no MThd")
    length = int.from_bytes(data[4:8], "big")
    fmt, count, division = (int.from_bytes(data[8 + 2 * i:10 + 2 * i], "big") for i in range(3))
    at, tracks = 8 + length, []
    while at < len(data):
        tag, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        body = data[at + 8:at + 8 + size]
        check(len(body) == size, "a chunk cut short at", at)
        at += 8 + size
        if tag == b"MTrk":
            tracks.append(own_track(body))
    check(len(tracks) == count, "MThd says", count, "tracks, the file has", len(tracks))
    return fmt, division, tracks


def own_track(body):
    at, tick, status, events = 0, 0, None, []
    while at < len(body):
        delta, at = number(body, at)
        tick += delta
        byte = body[at]
        if byte == 0xFF:
            kind = body[at + 1]
            size, at = number(body, at + 2)
            events.append((tick, bytes([0xFF, kind]) + body[at:at + size]))
            at += size
            status = None
            if kind == 0x2F:
                check(at == len(body), "events after the end of a track")
        elif byte in (0xF0, 0xF7):
            size, at = number(body, at + 1)
            events.append((tick, bytes([byte]) + body[at:at + size]))
            at += size
            status = None
        else:
            if byte & 0x80:
                status = byte
                at += 1
            check(status is not None, "a data byte with no running status at", at)
            size = 2 if status & 0xF0 in (0xC0, 0xD0) else 3
            events.append((tick, bytes([status]) + body[at:at + size - 1]))
            at += size - 1
    check(events and events[-1][1][:2] == b"\xff\x2f", "a track does not end with its end")
    return events


def mido_read(name):
    midi = mido.MidiFile(name)
    tracks = []
    for track in midi.tracks:
        tick, events = 0, []
        for m in track:
            tick += m.time
            if m.type == "sysex":
                events.append((tick, bytes([0xF0] + list(m.data) + [0xF7])))
            elif m.is_meta:
                raw = bytes(m.bytes())
                # Type, length, data: this reader's form is type and data.
                _, at = number(raw, 2)
                events.append((tick, raw[:2] + raw[at:]))
            else:
                events.append((tick, bytes(m.bytes())))
        tracks.append(events)
    return midi.type, midi.ticks_per_beat, tracks, midi


def merged(tracks):
    events = [(tick, t, i, data) for t, track in enumerate(tracks) for i, (tick, data) in enumerate(track)]
    return sorted(events)


def heard(tracks):
    """What a General MIDI device has on each channel at each note and bend."""
    def fresh():
        return {"program": None, "rpn": (127, 127), "values": {}, "pan": None, "volume": None, "reverb": None}

    channels = [fresh() for _ in range(16)]
    sounding, notes, bends, master, used = {}, [], [], [], set()
    rpn_writes = {(0, 0): 0, (0, 1): 0}
    for tick, track, _, data in merged(tracks):
        if data[0] in (0xF0, 0xF7):
            whole = data if data[0] == 0xF0 else b"\xf0" + data[1:]
            if whole in RESETS:
                channels = [fresh() for _ in range(16)]
            elif whole[:5] == b"\xf0\x7f\x7f\x04\x01" and len(whole) == 8:
                master.append([tick, whole[5] | whole[6] << 7])
            continue
        if data[0] == 0xFF:
            continue
        command, c = data[0] & 0xF0, data[0] & 0x0F
        state = channels[c]
        used.add(c)
        if command == 0xC0:
            state["program"] = data[1] + 1
        elif command == 0xB0:
            control, value = data[1], data[2]
            if control == 101:
                state["rpn"] = (value, state["rpn"][1])
            elif control == 100:
                state["rpn"] = (state["rpn"][0], value)
            elif control == 6:
                state["values"][state["rpn"]] = [value, 0]
                if state["rpn"] in rpn_writes:
                    rpn_writes[state["rpn"]] += 1
            elif control == 38 and state["rpn"] in state["values"]:
                state["values"][state["rpn"]][1] = value
            elif control == 10:
                state["pan"] = value
            elif control == 7:
                state["volume"] = value
            elif control == 91:
                state["reverb"] = value
        elif command == 0xE0:
            bends.append([tick, c, state["values"].get((0, 0), [2])[0]])
        elif command == 0x90 and data[2] > 0:
            msb, lsb = state["values"].get((0, 1), [64, 0])
            note = {"tick": tick, "end": None, "channel": c, "key": data[1], "program": state["program"],
                    "bend": state["values"].get((0, 0), [2])[0], "pan": state["pan"],
                    "fine": ((msb << 7 | lsb) - 8192) * 100 / 8192, "volume": state["volume"],
                    "reverb": state["reverb"]}
            sounding.setdefault((c, data[1]), []).append(note)
            notes.append(note)
        elif command in (0x80, 0x90):
            started = sounding.get((c, data[1]))
            check(started, "a note-off at tick", tick, "on channel", c + 1, "key", data[1], "ends no note")
            started.pop(0)["end"] = tick
    left = [n for n in notes if n["end"] is None]
    check(not left, "notes that never end:", left[:3])
    notes.sort(key=lambda n: (n["tick"], n["channel"], n["key"]))
    return notes, sorted(bends), master, used, rpn_writes


def same_notes(got, want):
    check(len(got) == len(want), len(got), "notes written, not", len(want), ": written",
          [(n["tick"], n["channel"] + 1, n["key"]) for n in got], "wanted",
          [(n["tick"], n["channel"] + 1, n["key"]) for n in want])
    wrong = []
    for g, w in zip(got, want):
        for field, value in w.items():
            if value == "any":
                continue
            ok = g[field] is not None and abs(g[field] - value) < 0.05 if field == "fine" else g[field] == value
            if not ok:
                wrong.append(f"tick {w['tick']} channel {w['channel'] + 1} key {w['key']}: {field} {g[field]}, not {value}")
    check(not wrong, f"{len(wrong)} wrong in the notes:", "; ".join(wrong[:6]))


def subsequence(part, whole):
    it = iter(whole)
    return all(any(x == y for y in it) for x in part)


def line_of(text, file):
    lines = [l for l in text.splitlines() if l.startswith(f"Wrote {file}: ")]
    check(len(lines) == 1, "the report has no one line for", file, ":", text)
    return lines[0]


def read_back(entry):
    """The file as both readers read it: the same events, or a fault."""
    fmt, division, tracks = own_read(open(entry["file"], "rb").read())
    mfmt, mdivision, mtracks, midi = mido_read(entry["file"])
    check((fmt, division) == (mfmt, mdivision), "mido reads format and division", mfmt, mdivision, "not", fmt, division)
    check(tracks == mtracks, "mido reads other events than this test's reader")
    return fmt, division, tracks, midi


def opening(want, entry, fmt, division, tracks, midi):
    # GM System On first, or the source's own at tick 0 before anything a
    # device is sent; music written as it is opens as it does.
    if want["as_it_is"]:
        return
    first = tracks[0][0] if entry["opens"] else next(e for t in tracks for e in t if e[1][0] != 0xFF)
    check(first == (0, GM_ON), "the first event is", first, "not GM System On at tick 0")
    ons = [e for t in tracks for e in t if e == (0, GM_ON)]
    check(len(ons) == 1, len(ons), "GM System On messages at tick 0")


def rendered_system(events, first_track):
    """A source track's meta events and system-exclusive messages as a
    rendering keeps them: packets joined into whole messages at the last,
    and no reset but a GM System On at tick 0 of the first track."""
    kept, pending = [], None
    for tick, data in events:
        if data[0] == 0xFF:
            kept.append((tick, data))
        elif data[0] in (0xF0, 0xF7):
            if data[0] == 0xF0:
                pending = data
            elif pending is not None:
                pending += data[1:]
            if pending is not None and pending[-1] == 0xF7:
                if pending not in RESETS or (pending == GM_ON and tick == 0 and first_track):
                    kept.append((tick, pending))
                pending = None
    return kept


def layout(want, entry, fmt, division, tracks, midi):
    if want["kind"] == "smf":
        sfmt, sdivision, stracks = own_read(open(want["source"], "rb").read())
        check((fmt, division, len(tracks)) == (sfmt, sdivision, len(stracks)), "format, division and tracks",
              (fmt, division, len(tracks)), "not the source's", (sfmt, sdivision, len(stracks)))
        for number_, (mine, theirs) in enumerate(zip(tracks, stracks), 1):
            kept = rendered_system(theirs, number_ == 1)
            check(subsequence(kept, mine), "track", number_, "lost or moved a meta event or a system-exclusive message")
            check(mine[-1][0] == theirs[-1][0], "track", number_, "ends at tick", mine[-1][0], "not", theirs[-1][0])
        return
    check(division == 60 and len(tracks) == 1 and fmt == 0, "an XMI song written as format", fmt, "with",
          len(tracks), "tracks at division", division)
    tempos = [(t, d) for t, d in tracks[0] if d[:2] == b"\xff\x51"]
    check(tempos == [(0, b"\xff\x51\x07\xa1\x20")], "the tempos", tempos)
    kept = [(t, bytes.fromhex(h)) for t, h in entry["kept"]]
    check(subsequence(kept, tracks[0]), "the song's meta events and MT-32 messages are not kept in order at their ticks")
    # Seconds as mido plays the file: XMI sounds 120 ticks a second.
    now, starts = 0.0, []
    for m in midi:
        now += m.time
        if m.type == "note_on" and m.velocity > 0:
            starts.append(round(now * 120, 6))
    check(sorted(starts) == sorted(n["tick"] for n in entry["notes"]), "notes start at seconds",
          [s / 120 for s in sorted(starts)], "not", sorted(n["tick"] / 120 for n in entry["notes"]))


def ignored_written(tracks):
    """Nothing the MT-32 ignores, and no reset but the opening's."""
    wrong = []
    for t, track in enumerate(tracks):
        for tick, data in track:
            command = data[0] & 0xF0
            if command in (0xA0, 0xD0) or (command == 0xB0 and data[1] not in WRITTEN_CONTROLS):
                wrong.append(f"{data.hex()} at tick {tick}")
            elif data in RESETS and not (t == 0 and tick == 0 and data == GM_ON):
                wrong.append(f"the reset {data.hex()} at tick {tick}")
    check(not wrong, "written, though the MT-32 ignores it:", ", ".join(wrong[:6]))


def sounds(want, entry, fmt, division, tracks, midi):
    notes, bends, master, used, _ = heard(tracks)
    problems = []
    for test in (lambda: same_notes(notes, entry["notes"]),
                 lambda: check(bends == entry["bends"], "bends (tick, channel from 0, range)", bends, "not",
                               entry["bends"]),
                 lambda: check(master == entry["master"], "master volumes", master, "not", entry["master"]),
                 lambda: check(used <= set(entry["channels"]), "channels",
                               sorted(c + 1 for c in used - set(entry["channels"])), "that no part receives are written"),
                 lambda: want["as_it_is"] or ignored_written(tracks)):
        try:
            test()
        except Bad as bad:
            problems.append(str(bad))
    check(not problems, " | ".join(problems))


def words(want, entry, line, document, tracks):
    problems = []
    if not line.endswith("."):
        problems.append(f"the line does not end with a full stop: {line}")
    for said in want["says"] if entry is want["files"][0] else []:
        if said not in line:
            problems.append(f"the line does not say {said!r}: {line}")
    made = entry["counts"]
    rendered = any(v for k, v in made.items() if k not in ("notes_left_out", "as_it_is")) or \
        any(made["notes_left_out"].values())
    if rendered and "; on a General MIDI device: " not in line:
        problems.append(f"the line says nothing of the rendering: {line}")
    written = [w for w in document["written"] if w["file"] == entry["file"]]
    check(len(written) == 1, "the JSON has no one entry for", entry["file"])
    rendering = written[0]["rendering"]
    for key in COUNTS:
        if rendering.get(key) != made[key]:
            problems.append(f"JSON rendering {key} {rendering.get(key)}, not {made[key]}")
    rpn_writes = heard(tracks)[4]
    for key, rpn in (("bend_ranges", (0, 0)), ("fine_tunes", (0, 1))):
        if rendering.get(key) != rpn_writes[rpn]:
            problems.append(f"JSON {key} {rendering.get(key)}, but the file sets it {rpn_writes[rpn]} times")
    check(not problems, " | ".join(problems))


def check_file(run, want, entry, text, document):
    fmt, division, tracks, midi = read_back(entry)
    for section in (opening, layout, sounds):
        try:
            section(want, entry, fmt, division, tracks, midi)
        except Bad as bad:
            print(f"{run} ({entry['file']}), {section.__name__}: {bad}")
    try:
        words(want, entry, line_of(text, entry["file"]), document, tracks)
    except Bad as bad:
        print(f"{run} ({entry['file']}), words: {bad}")


for run, want in expected.items():
    try:
        text = open(f"text/{run}.txt").read()
        document = json.load(open(f"json/{run}.json"))
        check([w["file"] for w in document["written"]] == [f["file"] for f in want["files"]],
              "wrote", [w["file"] for w in document["written"]])
        if want["as_it_is"] and want["kind"] == "smf":
            check(open(want["files"][0]["file"], "rb").read() == open(want["source"], "rb").read(),
                  "a General MIDI Standard MIDI file is not written as its own bytes")
        for entry in want["files"]:
            try:
                check_file(run, want, entry, text, document)
            except Bad as bad:
                print(f"{run} ({entry['file']}): {bad}")
    except (Bad, OSError, ValueError, KeyError) as bad:
        print(f"{run}: {type(bad).__name__}: {bad}")
PY
status=$?
while IFS= read -r problem; do
    fail "$problem"
done <problems.txt
[ "$status" -eq 0 ] || fail "the reading of the rendered files stopped (status $status)"

# A folder of them: the music for General MIDI written as it is, every note
# of it kept; the table counts the files rendered, those with notes left
# out and the notes, as the one-file runs told them.
folder_rows=(gm gmlike channels mt32ch1 gmsetup layout moved)
mkdir folder
for name in "${folder_rows[@]}"; do cp "$name.mid" folder/; done
expect 0 "$check" --map spread.txt --write-smf folder-out folder
cp out.txt folder.txt
expect 0 "$check" --map spread.txt --json --force --write-smf folder-out folder
cp out.txt folder.json
"$python" - "${folder_rows[@]}" >folder-problems.txt <<'PY'
import json
import re
import sys

import mido

expected = json.load(open("expected.json"))
rows = sys.argv[1:]
rendered = with_left = left = 0
for name in rows:
    want = expected[f"{name}-smf"]
    made = want["files"][0]["counts"]
    lost = sum(made["notes_left_out"].values())
    rendered += not want["as_it_is"]
    with_left += lost > 0
    left += lost
    midi = mido.MidiFile(f"folder-out/{name}.mid")
    notes = sum(1 for track in midi.tracks for m in track if m.type == "note_on" and m.velocity > 0)
    source = mido.MidiFile(f"folder/{name}.mid")
    sounded = sum(1 for track in source.tracks for m in track if m.type == "note_on" and m.velocity > 0)
    if notes != len(want["files"][0]["notes"]):
        print(f"folder-out/{name}.mid holds {notes} notes, not {len(want['files'][0]['notes'])}")
    if want["as_it_is"] and notes != sounded:
        print(f"folder-out/{name}.mid, written as it is, lost {sounded - notes} of its notes")
text = open("folder.txt").read()
for label, count in (("rendered as MT-32 music", rendered), ("with notes left out", with_left),
                     ("notes left out", left)):
    if not re.search(rf"^ +{re.escape(label)} +{count}$", text, re.M):
        print(f"the table has no row {label!r} of {count}: {text[text.find('Files'):]}")
summary = json.loads(open("folder.json").read().splitlines()[-1])["summary"]
if summary.get("rendered") != rendered or summary.get("notes_left_out") != {"files": with_left, "notes": left}:
    print(f"the JSON summary says rendered {summary.get('rendered')}, notes left out "
          f"{summary.get('notes_left_out')}, not {rendered} and {with_left} files, {left} notes")
if rendered == 0 or with_left == 0 or with_left == rendered:
    print("the folder shows nothing: it needs files rendered with and without notes left out")
PY
[ "$?" -eq 0 ] || fail "the reading of the folder's files stopped"
while IFS= read -r problem; do
    fail "folder: $problem"
done <folder-problems.txt

# Played, every file: both synths say nothing is wrong.
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
complaint='error|warning|corrupt|invalid|short|unexpected'
# play_all NAME COMMAND...: every file in one run, then after a complaint each
# file alone, to name the faulty ones.
play_all() {
    local name=$1 file named=0
    shift
    "$@" "${files[@]}" >"$name.log" 2>&1 || fail "$name could not play the files: $(tail -n 3 "$name.log")"
    grep -Eiq "$complaint" "$name.log" || return 0
    for file in "${files[@]}"; do
        if "$@" "$file" 2>&1 | grep -Eiq "$complaint"; then
            fail "$name complains of $file"
            named=1
        fi
    done
    [ "$named" -eq 1 ] || fail "$name complains: $(grep -Ei "$complaint" "$name.log" | head -n 3)"
}
if [ -f "$soundfont" ] && command -v timidity >/dev/null && command -v fluidsynth >/dev/null; then
    files=(out/*.mid)
    play_all timidity timidity -x "soundfont $soundfont" -Ow -o timidity.wav
    play_all fluidsynth fluidsynth -n -i -q -F fluidsynth.wav -r 22050 "$soundfont"
    { [ -s timidity.wav ] && [ -s fluidsynth.wav ]; } || fail "a synth wrote no sound"
else
    echo "timidity, fluidsynth or fluid-soundfont-gm is not installed: the rendered files were not played"
fi

finish "--write-smf rendering"
