#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check as a user or a script runs it, beside KALVEN: its exit
# statuses, its JSON, its verdict on the copies KALVEN really writes, and
# --write-exact with its refusals, read back by midicsv and python3-mido.
# Usage: check_cli_test.sh KALVEN KALVEN-CHECK SOURCE_DIR
set -uo pipefail
kalven=$1
check=$2
source_dir=$3
source "$source_dir/tests/cli_common.sh"

"$python" "$source_dir/tests/make_check_fixtures.py" "$work" || exit 1
cp "$source_dir/data/example.mid" "$source_dir/data/example.xmi" "$work/"
cp "$source_dir/data/patchcnv.txt" "$work/example-map.txt"
cd "$work"
cp plus-one.txt patchcnv.txt # the map KALVEN reads, and kalven-check by default


# Each fixture's name carries the status its verdict gives; the example
# music converts exactly with the example map.
for fixture in *.?.mid *.?.xmi *.?.bin; do
    status=${fixture%.*}
    status=${status##*.}
    expect "$status" "$check" "$fixture"
    expect "$status" "$check" --json "$fixture"
done
for example in example.mid example.xmi; do
    expect 0 "$check" --map example-map.txt "$example"
    grep -q "converts exactly" out.txt || fail "$example: $(head -n 1 out.txt)"
done

# The verdict on what KALVEN really wrote: for every file, the example music
# included, the copy is exactly what kalven-check predicts, and its bytes
# differ where the JSON says they change and nowhere else.
for fixture in *.?.mid *.?.xmi *.?.bin example.mid example.xmi; do
    "$kalven" "$fixture" "kalven-$fixture" >/dev/null </dev/null
    "$check" --json "$fixture" >predicted.json
    "$check" --json "$fixture" "kalven-$fixture" >verified.json
    "$python" - "$fixture" "kalven-$fixture" predicted.json verified.json <<'PY' || fail "$fixture: the prediction is not KALVEN's copy"
import json, sys
source, copy, predicted, verified = sys.argv[1:]
a, b = open(source, "rb").read(), open(copy, "rb").read()
p, v = json.load(open(predicted)), json.load(open(verified))
assert v["same_as_kalven"] is True, v
assert p["verdict"] == v["verdict"], (p["verdict"], v["verdict"])
expected = bytearray(a)
for change in p["changes"]:
    assert expected[change["offset"]] == change["from"], change
    expected[change["offset"]] = change["to"]
if p["kalven_refuses"]:
    expected = expected[:4]  # KALVEN stops after the first four bytes
assert bytes(expected) == b, (source, len(expected), len(b))
PY
done

# The JSON's fixed keys, with their types, in both forms.
"$check" --json delta-time.1.mid kalven-delta-time.1.mid >verify.json
"$check" --json delta-time.1.mid >predict.json
"$python" - <<'PY' || fail "the JSON keys"
import json
predict = json.load(open("predict.json"))
verify = json.load(open("verify.json"))
for doc in (predict, verify):
    assert doc["verdict"] == "timing", doc["verdict"]
    assert isinstance(doc["largest_shift_seconds"], float) and abs(doc["largest_shift_seconds"] - 0.01) < 1e-9
    assert isinstance(doc["changes"], list) and isinstance(doc["missed"], list)
    for change in doc["changes"]:
        for key in ("offset", "role", "from", "to"):
            assert key in change, (key, change)
    timing = [c for c in doc["changes"] if c["role"] == "delta-time"]
    assert len(timing) == 1 and timing[0]["shift_ticks"] == 1 and timing[0]["track"] == 1, timing
    assert "tick" in timing[0] and "shift_seconds" in timing[0]
assert "same_as_kalven" not in predict
assert verify["same_as_kalven"] is True
PY
"$check" --json swallowed.1.mid >swallowed.json
"$python" - <<'PY' || fail "a missed program change in the JSON"
import json
doc = json.load(open("swallowed.json"))
assert doc["verdict"] == "data"
(missed,) = doc["missed"]
assert missed["why"] == "inside-meta" and missed["program"] == 6 and missed["channel"] == 2, missed
assert doc["changes"] == [], doc["changes"]
PY

# A copy that is not KALVEN's: the exact copy of a timing hazard, and a
# copy of another length.
"$check" --write-exact exact-delta.mid delta-time.1.mid >/dev/null || fail "--write-exact of delta-time.1.mid"
expect 0 "$check" delta-time.1.mid exact-delta.mid
grep -q "not what KALVEN makes" out.txt || fail "the exact copy was taken for KALVEN's: $(head -n 2 out.txt)"
head -c 20 clean.0.mid >short.mid
expect 2 "$check" clean.0.mid short.mid

# Usage and map errors, a file that cannot be read.
expect 4 "$check"
grep -q "^Usage: kalven-check" err.txt || fail "no usage after a missing name"
expect 4 "$check" --frobnicate clean.0.mid
expect 4 "$check" --map
expect 4 "$check" --map no-such-map.txt clean.0.mid
head -n 100 plus-one.txt >short-map.txt
expect 4 "$check" --map short-map.txt clean.0.mid
expect 4 "$check" a.mid b.mid c.mid
expect 4 "$check" --force clean.0.mid
expect 5 "$check" no-such-file.mid
expect 5 "$check" clean.0.mid no-such-copy.mid
expect 0 "$check" --help
grep -q "^Usage: kalven-check" out.txt && grep -q -- "--write-exact" out.txt || fail "--help"
expect 0 "$check" --version
grep -qE "^kalven-check [0-9]+\.[0-9]+" out.txt || fail "--version: $(cat out.txt)"
# Options anywhere before "--", and "--" before a name that begins with "-".
cp delta-time.1.mid ./-tricky.mid
expect 1 "$check" -- -tricky.mid
expect 1 "$check" delta-time.1.mid --map=plus-one.txt --json
"$python" -c 'import json; json.load(open("out.txt"))' || fail "--json after the name"
seq 1 128 >identity.txt
expect 0 "$check" delta-time.1.mid --map identity.txt

# --write-exact: the copy and its refusals.
expect 0 "$check" --write-exact exact-running.mid running-status.1.mid
grep -q "^Wrote exact-running.mid: the exact copy of running-status.1.mid, 3 program changes mapped" out.txt ||
    fail "--write-exact said: $(cat out.txt)"
echo "keep me" >existing.mid
expect 5 "$check" --write-exact existing.mid clean.0.mid
[ "$(cat existing.mid)" = "keep me" ] || fail "--write-exact harmed an existing file without --force"
expect 0 "$check" --force --write-exact existing.mid clean.0.mid
# The clean file converts exactly, so its exact copy is KALVEN's.
cmp -s existing.mid kalven-clean.0.mid || fail "--force did not leave the exact copy"
cp clean.0.mid own.mid
ln own.mid own-link.mid
for same in own.mid ./own.mid own-link.mid "$work/own.mid"; do
    expect 5 "$check" --force --write-exact "$same" own.mid
    cmp -s own.mid clean.0.mid || fail "--write-exact over its own source as $same changed it"
done
for unreadable in not-music.3.bin truncated.2.mid; do
    expect 5 "$check" --write-exact "exact-$unreadable" "$unreadable"
    [ ! -e "exact-$unreadable" ] || fail "--write-exact wrote a copy of $unreadable"
    grep -q "structure cannot be read to the end" err.txt || fail "refusal of $unreadable: $(cat err.txt)"
done
# A directory that takes no new file, for root as well: /proc creates none.
expect 5 "$check" --write-exact /proc/kalven-copy.mid clean.0.mid
[ -s err.txt ] || fail "a refused temporary file in /proc said nothing"
mkdir -p sealed
chmod 0555 sealed
if [ "$(id -u)" -ne 0 ]; then
    expect 5 "$check" --write-exact sealed/copy.mid clean.0.mid
fi
chmod 0755 sealed
leftovers=$(find . -name '*.tmp*' -o -name '.*kalven*' | head)
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

# What the check reads: a source that is no music no further than its first
# four bytes, anything else up to --max-size, and a file that does not fit
# in memory is a failure of that file, never an abort.
size=$(wc -c <example.mid)
expect 5 "$check" --map example-map.txt --max-size $((size - 1)) example.mid
grep -q "^kalven-check: example.mid: too large to check: more than $((size - 1)) bytes" err.txt ||
    fail "--max-size below the file's size said: $(cat err.txt)"
[ ! -s out.txt ] || fail "a file too large to check got a partial report: $(head -n 2 out.txt)"
expect 0 "$check" --map example-map.txt --max-size "$size" example.mid
expect 5 "$check" --max-size $((size - 1)) --write-exact too-large.mid example.mid
[ ! -e too-large.mid ] || fail "--write-exact wrote a source larger than --max-size"
expect 5 "$check" --json --max-size $((size - 1)) example.mid
"$python" -c 'import json, sys; d = json.load(open("out.txt")); assert d["source"] == "example.mid" and "too large to check" in d["error"], d' ||
    fail "--json of a file too large to check: $(cat out.txt)"
for size in 12Q -1 K 99999999999999999999G; do
    expect 4 "$check" --max-size "$size" clean.0.mid
done
expect 0 "$check" --map example-map.txt --max-size=1k example.mid

# On Linux, under a memory limit a small machine or a container gives: the
# devices, an endless pipe and a sparse file. wine reserves more than such
# a limit leaves, and so does a sanitizer build; both are probed for.
if [ -e /dev/zero ] && (ulimit -v 400000 && "$check" --version) >/dev/null 2>&1; then
    limited() { (ulimit -v 400000 && exec "$@"); }
    for device in /dev/zero /dev/urandom; do
        expect 3 limited "$check" "$device"
        grep -q "neither a Standard MIDI nor an XMI file" out.txt || fail "$device: $(cat out.txt err.txt)"
        expect 5 limited "$check" --write-exact "copy-of-${device##*/}.mid" "$device"
        [ ! -e "copy-of-${device##*/}.mid" ] || fail "--write-exact wrote a copy of $device"
    done
    expect 5 limited "$check" clean.0.mid /dev/zero
    grep -q "^kalven-check: /dev/zero: not enough memory to check it" err.txt || fail "/dev/zero as the copy: $(cat err.txt)"
    expect 5 limited "$check" --json clean.0.mid /dev/zero
    "$python" -c 'import json; d = json.load(open("out.txt")); assert d["source"] == "clean.0.mid" and "not enough memory" in d["error"], d' ||
        fail "--json of a copy that does not fit in memory: $(cat out.txt)"
    # A writer that sends a header and then never stops.
    mkfifo endless.mid
    for options in "" "--max-size 1M" "--write-exact endless-copy.mid"; do
        { printf MThd; cat /dev/zero; } >endless.mid 2>/dev/null &
        expect 5 limited "$check" $options endless.mid
        grep -qE "^kalven-check: endless.mid: (not enough memory to check it|too large to check: more than 1048576 bytes)" err.txt ||
            fail "an endless pipe ($options): $(cat err.txt)"
        wait
    done
    [ ! -e endless-copy.mid ] || fail "--write-exact wrote a copy of an endless pipe"
    rm -f endless.mid
    # 8 GiB that begin like a Standard MIDI file, taking no room on the disk.
    { printf 'MThd\0\0\0\6\0\0\0\1\0\140'; } >sparse.mid
    truncate -s 8G sparse.mid
    for form in "" "--write-exact sparse-copy.mid"; do
        expect 5 limited "$check" $form sparse.mid
        grep -q "^kalven-check: sparse.mid: too large to check: more than 2147483648 bytes" err.txt ||
            fail "a sparse file of 8 GiB ($form): $(cat err.txt)"
    done
    [ ! -e sparse-copy.mid ] || fail "--write-exact wrote a copy of the sparse file"
    rm -f sparse.mid
else
    echo "the memory-limit checks were left out: kalven-check does not start under ulimit -v here (wine or a sanitizer build)"
fi

# Read back by ordinary MIDI tools: the exact copy holds the same events as
# the source, its program numbers mapped, running status included; KALVEN's
# own copy of a timing hazard does not keep the timing.
# The second number is how many program changes each source holds.
for pair in "running-status.1.mid exact-running.mid 3" "delta-time.1.mid exact-delta.mid 0"; do
    set -- $pair
    midicsv "$1" source.csv && midicsv "$2" exact.csv || { fail "midicsv cannot read $2"; continue; }
    diff <(grep -v Program_c source.csv) <(grep -v Program_c exact.csv) >/dev/null ||
        fail "$2: midicsv sees other events than in $1"
    "$python" - "$1" "$2" "$3" <<'PY' || fail "$2: mido sees other events than in $1"
import sys, mido
source, exact = (mido.MidiFile(n) for n in sys.argv[1:3])
a = [m for t in source.tracks for m in t]
b = [m for t in exact.tracks for m in t]
assert len(a) == len(b)
programs = 0
for x, y in zip(a, b):
    if x.type == "program_change":
        programs += 1
        assert y.copy(program=x.program) == x and y.program == (x.program + 1) % 128, (x, y)
    else:
        assert x == y, (x, y)
assert programs == int(sys.argv[3]), programs
PY
done
midicsv delta-time.1.mid source.csv && midicsv kalven-delta-time.1.mid kalven.csv
diff -q <(grep -v Program_c source.csv) <(grep -v Program_c kalven.csv) >/dev/null &&
    fail "KALVEN's copy of delta-time.1.mid kept its timing, so the fixture shows nothing"

finish "kalven-check command line"
