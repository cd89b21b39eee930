#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check on music that says what it was written for: what it reports
# of each system-exclusive message, the MT-32 patch set-up it follows in the
# exact copy and the Standard MIDI files, its refusal to write music for
# General MIDI, GS or XG, and the doubtful lines of a map.
# Usage: device_cli_test.sh KALVEN KALVEN-CHECK SOURCE_DIR
set -uo pipefail
kalven=$1
check=$2
source_dir=$3
source "$source_dir/tests/cli_common.sh"


# each_failure PYTHON-ARGS...: one fail for each line the script prints.
each_failure() {
    local line
    while IFS= read -r line; do
        fail "$line"
    done < <("$python" "$@" 2>&1)
}

"$python" "$source_dir/tests/make_device_fixtures.py" "$work" || exit 1
cd "$work" || exit 1
cp spread.txt patchcnv.txt # the map KALVEN reads, and kalven-check by default
mkdir json text exact factory verify smf

fact() { # fact FIXTURE KEY: a value of expected.json, as the shell reads it
    "$python" -c 'import json, sys; v = json.load(open("expected.json"))[sys.argv[1]][sys.argv[2]]
print(str(v).lower() if isinstance(v, bool) else v)' "$1" "$2"
}
fixtures=$("$python" -c 'import json; print(" ".join(json.load(open("expected.json"))))')

# The report, the JSON and the copies of every fixture. The check's status
# follows its verdict, whatever the music was written for.
for fixture in $fixtures; do
    status=$(fact "$fixture" status)
    expect "$status" "$check" --json "$fixture"
    cp out.txt "json/$fixture.json"
    expect "$status" "$check" "$fixture"
    cp out.txt "text/$fixture.txt"
    [ -s err.txt ] && fail "$fixture: the report said on stderr: $(head -c 300 err.txt)"
    expect 0 "$check" --factory-patches --json "$fixture"
    cp out.txt "factory/$fixture.json"

    any=()
    if [ "$(fact "$fixture" refuses)" = true ]; then
        expect 5 "$check" --write-exact "refused-$fixture" "$fixture"
        [ ! -e "refused-$fixture" ] || fail "--write-exact wrote $fixture, which was not written for the MT-32"
        grep -q "not writing refused-$fixture: $fixture was written for .*, not the MT-32" err.txt ||
            fail "--write-exact refused $fixture saying: $(cat err.txt)"
        # --write-smf writes it as it is: a Standard MIDI file's own bytes.
        expect 0 "$check" --write-smf "smf/as-is-$fixture.mid" "$fixture"
        grep -q "; written as it is, for [A-Za-z ]*\.$" out.txt || fail "--write-smf of $fixture said: $(cat out.txt)"
        [ -s err.txt ] && fail "--write-smf of $fixture as it is warned: $(cat err.txt)"
        case $fixture in
        *.mid) cmp -s "smf/as-is-$fixture.mid" "$fixture" || fail "--write-smf did not write $fixture as it is" ;;
        *) [ -f "smf/as-is-$fixture.mid" ] || fail "--write-smf wrote no file for $fixture" ;;
        esac
        expect 0 "$check" --json --force --write-smf "smf/as-is-$fixture.mid" "$fixture"
        "$python" -c 'import json, sys; d = json.load(open("out.txt")); assert all(w["rendering"]["as_it_is"] for w in d["written"]), d' ||
            fail "the JSON of $fixture as it is: $(cat out.txt)"
        any=(--any-device)
        # (A Standard MIDI file is never named .xmi.)
        expect 0 "$check" --any-device --write-smf "smf/any-$fixture.mid" "$fixture"
        [ -f "smf/any-$fixture.mid" ] || fail "--any-device --write-smf wrote no file for $fixture"
    fi
    expect 0 "$check" "${any[@]}" --write-exact "exact/$fixture" "$fixture"
    [ -f "exact/$fixture" ] || fail "--write-exact ${any[*]} wrote no copy of $fixture"
    if [ "$(fact "$fixture" written_for_likely)" = true ]; then
        grep -q "warning: $fixture was likely written for General MIDI, not the MT-32" err.txt ||
            fail "the exact copy of $fixture was written without a warning: $(cat err.txt)"
    elif [ ${#any[@]} -eq 0 ] && [ -s err.txt ]; then
        fail "the exact copy of $fixture was written with a warning: $(head -c 300 err.txt)"
    fi
    expect 0 "$check" "${any[@]}" --factory-patches --write-exact "factory/$fixture" "$fixture"
    # What KALVEN itself writes, and the exact copy, each read back as the
    # copy of the source.
    "$kalven" "$fixture" "kalven-$fixture" >/dev/null </dev/null || fail "KALVEN could not convert $fixture"
    expect "$status" "$check" --json "$fixture" "kalven-$fixture"
    cp out.txt "verify/kalven-$fixture.json"
    expect 0 "$check" --json "$fixture" "exact/$fixture"
    cp out.txt "verify/exact-$fixture.json"
done

# The JSON against what each fixture holds. The map's line k holds
# (7k mod 128) + 1, so line k gives the program byte 7k mod 128.
each_failure - <<'PY'
import json, re

AREAS = {"patch-temp", "rhythm-temp", "timbre-temp", "patch", "timbre", "system", "display", "reset", "other"}
DEVICES = {"mt32", "gs", "gm", "xg", "other"}
expected = json.load(open("expected.json"))


def byte(line):
    return line * 7 % 128


def check(name, want, doc, factory):
    assert doc["written_for"] == want["written_for"], doc["written_for"]
    assert doc["written_for_likely"] is want["written_for_likely"], doc["written_for_likely"]
    evidence = doc["written_for_evidence"]
    assert isinstance(evidence, list) and evidence and all(isinstance(e, str) for e in evidence), evidence
    assert doc["map_warnings"] == [], doc["map_warnings"]
    assert doc["verdict"] == ("exact", "data")[want["status"]], doc["verdict"]

    messages = doc["device_messages"]
    assert isinstance(messages, list), messages
    for got in messages:
        assert isinstance(got["tick"], int) and isinstance(got["what"], str), got
        assert re.fullmatch("[0-9A-F]{2}", got["maker"]), got
        assert got["device"] in DEVICES, got
        assert len({"song", "track"} & set(got)) == 1 and isinstance(got.get("song", got.get("track")), int), got
        if got["device"] == "mt32":
            assert re.fullmatch("[0-9A-F]{6}", got["address"]), got
            assert got["area"] in AREAS, got
            assert isinstance(got["checksum_ok"], bool) and isinstance(got["sets"], str), got
    if want["device_messages"] is not None:
        assert [m["offset"] for m in messages] == [m["offset"] for m in want["device_messages"]], messages
        for got, exp in zip(messages, want["device_messages"]):
            for key, value in exp.items():
                if value is None:  # anything but true
                    assert got.get(key) is not True, (key, got)
                else:
                    assert got.get(key) == value, (key, value, got)

    setup = doc["patch_setup"]
    for entry in setup:
        assert set(entry) <= {"program", "group", "timbre", "name", "from_offset"}, entry
        assert 1 <= entry["program"] <= 128 and 1 <= entry["timbre"] <= 64, entry
        assert entry["group"] in ("A", "B", "memory", "rhythm") and isinstance(entry["from_offset"], int), entry
        assert isinstance(entry.get("name", ""), str), entry
    if want["patch_setup"] is not None:
        assert setup == want["patch_setup"], setup

    programs = [c for c in doc["changes"] if c["role"] == "program"]
    assert doc["missed"] == [] and doc["taken"] == [], (doc["missed"], doc["taken"])
    assert doc["programs"] == len(want["programs"]) == len(programs), programs
    by_offset = {c["offset"]: c for c in programs}
    for exp in want["programs"]:
        got = by_offset[exp["offset"]]
        program = exp["program"]
        assert got["from"] == program - 1 and got["channel"] == exp["channel"], got
        assert got["to"] == byte(program), got  # KALVEN maps by the program's own line
        if factory:
            assert got["intended"] == byte(program) and "set_up_by" not in got, got
            continue
        assert got["intended"] == byte(exp["line"]), (exp, got)
        if "set_up_by_end" in exp:
            assert exp["set_up_by"] <= got.get("set_up_by", -1) < exp["set_up_by_end"], (exp, got)
        else:
            assert got.get("set_up_by") == exp["set_up_by"], (exp, got)
        assert got["effect"] == ("mapped" if exp["line"] == program else "data"), got


for name, want in expected.items():
    for folder, factory in (("json", False), ("factory", True)):
        try:
            # Every program by its own line, as KALVEN maps it: nothing changes.
            facts = dict(want, status=0) if factory else want
            check(name, facts, json.load(open(f"{folder}/{name}.json")), factory)
        except Exception as e:
            print(f"{folder}/{name}.json: {type(e).__name__}: {e}")
    for copy, same in (("kalven", True), ("exact", want["status"] == 0)):
        try:
            doc = json.load(open(f"verify/{copy}-{name}.json"))
            assert doc["same_as_kalven"] is same, doc["same_as_kalven"]
            assert doc["verdict"] == ("exact" if copy == "exact" else ("exact", "data")[want["status"]]), doc["verdict"]
        except Exception as e:
            print(f"{name} checked against its {copy} copy: {type(e).__name__}: {e}")
PY

# The exact copies byte by byte: the source's bytes, each program byte the
# line the set-up calls for (or the program's own line with
# --factory-patches); and what mido reads in the Standard MIDI ones.
each_failure - <<'PY'
import json
import mido

expected = json.load(open("expected.json"))
for name, want in expected.items():
    source = open(name, "rb").read()
    for folder in ("exact", "factory"):
        try:
            copy = open(f"{folder}/{name}", "rb").read()
            assert len(copy) == len(source), (len(copy), len(source))
            wanted = bytearray(source)
            for p in want["programs"]:
                line = p["program"] if folder == "factory" else p["line"]
                wanted[p["offset"]] = line * 7 % 128
            differ = [i for i in range(len(copy)) if copy[i] != wanted[i]]
            assert not differ, [(i, source[i], copy[i], wanted[i]) for i in differ[:5]]
            if name.endswith(".mid"):
                # clip: mido takes no status byte inside a system-exclusive message.
                a = [m for t in mido.MidiFile(name, clip=True).tracks for m in t]
                b = [m for t in mido.MidiFile(f"{folder}/{name}", clip=True).tracks for m in t]
                assert len(a) == len(b), (len(a), len(b))
                for x, y in zip(a, b):
                    assert (y.copy(program=x.program) if x.type == "program_change" else y) == x, (x, y)
        except Exception as e:
            print(f"{folder}/{name}: {type(e).__name__}: {e}")
PY

# The text report: its first line, the "written for:" line, the warning of
# music for another device, and the sentence for each program the set-up
# re-points; the reason a message is ignored, told once and rightly.
each_failure - <<'PY'
import json, re

DESCRIBED = {"mt32": "the MT-32", "gm": "General MIDI", "gs": "a GS device", "xg": "an XG device"}
expected = json.load(open("expected.json"))
for name, want in expected.items():
    lines = open(f"text/{name}.txt").read().splitlines()
    problems = []
    described = DESCRIBED[want["written_for"]]
    likely = want["written_for_likely"]
    if not lines[0].startswith(f"{name}: "):
        problems.append(f"it begins {lines[0]!r}")
    written = [l for l in lines if l.startswith("written for: ")]
    start = f"written for: {described}{', likely' if likely else ''} ("
    if len(written) != 1 or not written[0].startswith(start):
        problems.append(f"its written-for lines are {written}, not one beginning {start!r}")
    warnings = [l for l in lines if "not the MT-32" in l]
    if want["written_for"] == "mt32":
        if warnings:
            problems.append(f"it warns {warnings}")
    else:
        warning = (f"{name} was {'likely ' if likely else ''}written for {described}, not the MT-32: "
                   "the conversion changes instruments that were already right.")
        if lines[1:2] != [warning]:
            problems.append(f"its second line is {lines[1:2]}, not {warning!r}")
    for p in want["programs"]:
        if p["line"] == p["program"]:
            continue
        line = p["line"]
        timbre = f"A {line}" if line <= 64 else f"B {line - 64}"
        sentence = (f"program {p['program']} is set up by the file as timbre {timbre}: KALVEN gives GM "
                    f"{p['program'] * 7 % 128 + 1}, the file's own set-up calls for GM {line * 7 % 128 + 1}")
        if not any(l.startswith(f"  byte {p['offset']} ") and l.endswith(sentence) for l in lines):
            problems.append(f"no line for byte {p['offset']} ends {sentence!r}")
    for l in lines:
        if any(l.count(reason) > 1 for reason in ("wrong checksum", "ignores it", "cut short before")):
            problems.append(f"a line tells more than once why a message is ignored: {l.strip()!r}")
    for m in want["device_messages"] or ():
        if m.get("address"):
            for l in lines:
                if l.startswith(f"  byte {m['offset']} ") and "before its address" in l:
                    problems.append(f"the message at byte {m['offset']} has its whole address: {l.strip()!r}")
    for problem in problems:
        print(f"text/{name}.txt: {problem}")
PY

# The map's doubtful lines: line 7 holds 0, line 12 is read as two entries.
expect 1 "$check" --map doubtful-map.txt repoint.mid
"$python" - <<'PY' || fail "the text report's map warnings: $(head -n 5 out.txt)"
import re
lines = open("out.txt").read().splitlines()
first = next(i for i, l in enumerate(lines) if l.startswith("repoint.mid: "))
warnings = [l for l in lines if l.startswith("Warning: ")]
assert warnings == lines[:first] and warnings, lines[:first + 1]
named = {int(re.match(r"Warning: the map doubtful-map\.txt, line (\d+)\b", l).group(1)) for l in warnings}
assert named == {7, 12}, named
PY
expect 1 "$check" --json --map doubtful-map.txt repoint.mid
"$python" - <<'PY' || fail "the JSON's map warnings: $(head -c 600 out.txt)"
import json, re
warnings = json.load(open("out.txt"))["map_warnings"]
assert all(isinstance(w, str) for w in warnings), warnings
named = {int(re.match(r"the map doubtful-map\.txt, line (\d+)\b", w).group(1)) for w in warnings}
assert named == {7, 12}, named
PY
for form in --write-exact --write-smf; do
    expect 0 "$check" --map doubtful-map.txt "$form" "doubtful$form.mid" repoint.mid
    for line in 7 12; do
        grep -q "warning: the map doubtful-map.txt, line $line\b" err.txt ||
            fail "$form did not name line $line of the map: $(cat err.txt)"
    done
    grep "the map" err.txt | grep -qv "line 7\b\|line 12\b" && fail "$form named other lines: $(cat err.txt)"
done

# Each XMI song as a Standard MIDI file: the first song's set-up is followed,
# the second starts from the factory set-up.
expect 0 "$check" --write-smf smf/songs.mid songs.xmi
expect 0 "$check" --factory-patches --write-smf smf/factory.mid songs.xmi
# A Standard MIDI source is rendered with the exact copy's programs, none on
# the rhythm channel.
expect 0 "$check" --write-smf smf/repoint.mid repoint.mid
"$python" - smf/repoint.mid exact/repoint.mid <<'PY' || fail "--write-smf of repoint.mid maps otherwise than its exact copy"
import sys
import mido

rendered, exact = (mido.MidiFile(name) for name in sys.argv[1:])
programs = lambda midi: [(m.channel, m.program) for t in midi.tracks for m in t if m.type == "program_change"]
wanted = [(c, p) for c, p in programs(exact) if c != 9]
assert programs(rendered) == wanted and len(wanted) < len(programs(exact)), (programs(rendered), programs(exact))
PY
each_failure - <<'PY'
import json
import mido

programs = json.load(open("expected.json"))["songs.xmi"]["programs"]
for name, factory in (("songs", False), ("factory", True)):
    for song in (1, 2):
        try:
            wanted = [(p["channel"] - 1, (p["program"] if factory else p["line"]) * 7 % 128)
                      for p in programs if p["song"] == song]
            midi = mido.MidiFile(f"smf/{name}-{song}.mid")
            got = [(m.channel, m.program) for t in midi.tracks for m in t if m.type == "program_change"]
            assert got == wanted, (got, wanted)
        except Exception as e:
            print(f"smf/{name}-{song}.mid: {type(e).__name__}: {e}")
PY

finish "device messages"
