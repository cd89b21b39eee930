#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What the writing forms may touch: only the file asked for. Links inside
# the folder of copies, devices, FIFOs and sockets where a copy would go,
# a source of the run under a copy's name, FIFOs given for option files,
# signals while a run waits, one name too long in a large folder, the
# stop message's count, and KALVEN under a limit on file sizes.
#   destination_cli_test.sh KALVEN kalven-check SOURCE_DIR
kalven=$1
check=$2
SOURCE_DIR=$3
source "$SOURCE_DIR/tests/cli_common.sh"
cd "$work"

python3 "$SOURCE_DIR/tests/make_check_fixtures.py" fixtures >/dev/null
"$python" "$SOURCE_DIR/tests/make_xmi_music.py" xmi >/dev/null
cp fixtures/plus-one.txt map.txt
cp "$SOURCE_DIR/data/example.mid" example.mid

# run STATUS COMMAND...: as expect, with ten seconds to finish; a run that
# waits on a FIFO ends by timeout's 124.
run() {
    local want=$1
    shift
    expect "$want" timeout -k 2 30 "$@"
}

# A link inside the folder of copies is never gone through: the copy of
# music/sub/a.mid would have replaced music/a.mid.
mkdir -p music/sub links
cp example.mid music/a.mid
cp example.mid music/sub/a.mid
ln -s ../music links/sub
run 5 "$check" --map map.txt --force --write-exact links music
cmp -s music/a.mid example.mid || fail "a copy went through a link in the folder of copies and replaced a source"
grep -q '^sub/a.mid: refused: its copy.s folder is a symbolic link' out.txt ||
    fail "the link's refusal: $(cat out.txt err.txt)"
grep -q '^  refused.*1$' out.txt && grep -q '^  written *1$' out.txt || fail "the link's counts: $(cat out.txt)"
[ -L links/sub ] || fail "the link was replaced"

# A source of the run under a copy's name, whatever the name: refused.
mkdir -p pair/src pair/out
cp example.mid pair/src/a.mid
cp example.mid pair/src/b.mid
ln pair/src/b.mid pair/out/a.mid
run 5 "$check" --map map.txt --force --write-exact pair/out pair/src
cmp -s pair/src/b.mid example.mid || fail "a source of the run was replaced"
grep -q '^a.mid: refused: its copy would replace a source of this run' out.txt ||
    fail "a source of the run under a copy's name: $(cat out.txt err.txt)"

# A FIFO where a copy would go is never opened, --force or not, in a
# folder, with --each and alone.
mkdir -p fifo/out fifo/src
cp example.mid fifo/src/a.mid
mkfifo fifo/out/a.mid fifo/alone.mid
for force in "" --force; do
    run 5 "$check" --map map.txt -j 1 $force --write-exact fifo/out fifo/src
    grep -q '^a.mid: refused: its copy.s name is a FIFO, a device or a socket' out.txt ||
        fail "a FIFO in the folder of copies ($force): $(cat out.txt err.txt)"
    run 5 "$check" --map map.txt -j 1 $force --each --write-exact fifo/out fifo/src/a.mid
    grep -q 'refused: its copy.s name is a FIFO' out.txt || fail "a FIFO, --each ($force): $(cat out.txt err.txt)"
    run 5 "$check" --map map.txt $force --write-exact fifo/alone.mid example.mid
    grep -q 'not writing fifo/alone.mid: it is a FIFO' err.txt || fail "a FIFO alone ($force): $(cat err.txt)"
    run 5 "$check" --map map.txt $force --write-smf fifo/alone.mid example.mid
    [ -p fifo/out/a.mid ] && [ -p fifo/alone.mid ] || fail "a FIFO was replaced ($force)"
done

# FIFOs given for the files the options read: refused, named, not waited on.
mkfifo option.fifo
for option in --map --timbres --setup; do
    map=(--map map.txt)
    [ "$option" = --map ] && map=()
    run 4 "$check" "${map[@]}" "$option" option.fifo example.mid
    grep -q "not reading option.fifo, given to $option: it is a FIFO" err.txt ||
        fail "$option of a FIFO: $(cat err.txt)"
    run 4 "$check" "${map[@]}" "$option" option.fifo --write-exact fifo/copies fifo/src
    grep -q "option.fifo" err.txt || fail "$option of a FIFO in a folder form: $(cat err.txt)"
done

# A signal ends a writing run with its own status, also while a run waits
# on a FIFO for its source and its destination exists.
mkfifo signal.mid
cp example.mid taken.mid
for pair in HUP:129 TERM:143; do
    name=${pair%:*}
    want=${pair#*:}
    # timeout passes the signal on and kills the run if it has not ended
    # within -k's seconds: on a loaded machine, and under the sanitizers,
    # which check for leaks at the exit, ending may take a few.
    timeout -k 30 60 "$check" --map map.txt --write-exact taken.mid signal.mid >out.txt 2>err.txt &
    pid=$!
    sleep 0.5
    kill -"$name" "$pid"
    wait "$pid"
    got=$?
    [ "$got" -eq "$want" ] || fail "SIG$name while the source is awaited: $got, not $want: $(cat err.txt)"
    cmp -s taken.mid example.mid || fail "SIG$name changed the destination"
done

# Devices, and links to them, as root: a scratch node, never the system's.
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p dev/out dev/src
    cp example.mid dev/src/a.mid
    cp example.mid dev/src/b.mid
    cp example.mid dev/src/c.mid
    mknod dev/node c 1 3
    mknod dev/out/a.mid c 1 3
    ln -s ../node dev/out/b.mid
    # Standard input is a device here: the run's own, read by no one.
    ln -s /proc/self/fd/0 dev/out/c.mid
    run 5 "$check" --map map.txt --force --write-exact dev/out dev/src
    [ "$(grep -c "refused: its copy.s name is a FIFO, a device or a socket" out.txt)" -eq 3 ] ||
        fail "devices in the folder of copies: $(cat out.txt err.txt)"
    [ -c dev/out/a.mid ] && [ -L dev/out/b.mid ] && [ -c dev/node ] && [ -L dev/out/c.mid ] ||
        fail "a device or a link to one was replaced: $(ls -l dev/out)"
    run 5 "$check" --map map.txt --force --write-exact dev/node example.mid
    run 5 "$check" --map map.txt --force --write-smf dev/out/b.mid example.mid
    [ -c dev/node ] && [ -L dev/out/b.mid ] || fail "a device named alone was replaced"
    run 4 "$check" --map dev/node example.mid
    grep -q "not reading dev/node, given to --map" err.txt || fail "--map of a device: $(cat err.txt)"
else
    echo "skipped: devices need mknod, which needs root"
fi

# Names are shown, never obeyed: a lone 0x9B (CSI to many terminals), an
# escape and a byte that is no UTF-8 are escaped in text; the JSON gives
# such a name's bytes exactly beside the readable name.
mkdir -p names
cp example.mid names/$'\x9b\x1b[2Jx.mid'
printf 'MThd' >names/$'\xc3(.mid'
for args in "names" "--all names" "--write-exact names-out names" "--all --force --write-exact names-out names"; do
    timeout -k 2 30 "$check" --map map.txt $args >out.txt 2>err.txt </dev/null
    if LC_ALL=C grep -qP '[\x80-\xff\x1b]' out.txt err.txt; then
        fail "$args: a name's raw bytes reached the output: $(LC_ALL=C grep -P '[\x80-\xff\x1b]' out.txt err.txt | od -c | head -3)"
    fi
    grep -qF '\x9B\x1B[2Jx.mid' out.txt || fail "$args: the escaped name: $(head -3 out.txt)"
done
grep -qF 'names-out/\x9B\x1B[2Jx.mid' out.txt || fail "the written copy's name, escaped: $(head -3 out.txt)"
run 3 "$check" --map map.txt --json names
$python - out.txt <<'PY' || fail "the JSON's names: $(head -c 400 out.txt)"
import json, sys
found = {}
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.strip()
    if line.startswith("{") and '"source"' in line:
        document = json.loads(line)
        if "source" in document:
            found[document["source"]] = document.get("source_bytes")
names = {b"\x9b\x1b[2Jx.mid", b"\xc3(.mid"}
got = {bytes.fromhex(hexed) for hexed in found.values() if hexed}
assert got == names, (found, got)
PY

# A rendering is a Standard MIDI file whatever its source's header says:
# its header counts the tracks it holds, and track chunks past the source's
# count are not played, as the source's readers do not play them.
$python - <<'PY'
import struct
def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
notes = bytes([0, 0xC1, 5, 0, 0x91, 60, 100, 96, 0x81, 60, 0, 0, 0xFF, 0x2F, 0])
open("declares-3-holds-1.mid", "wb").write(b"MThd" + struct.pack(">IHHH", 6, 1, 3, 96) + track(notes))
open("declares-1-holds-3.mid", "wb").write(b"MThd" + struct.pack(">IHHH", 6, 1, 1, 96) + track(notes) * 3)
PY
for case in declares-3-holds-1:"header counts the tracks it holds" \
            declares-1-holds-3:"2 track chunks past the 1 the header declares left out"; do
    name=${case%%:*}
    run 0 "$check" --map map.txt --any-device --write-smf "rendered-$name.mid" "$name.mid"
    grep -q "${case#*:}" out.txt || fail "$name: what is said: $(cat out.txt)"
    $python - "rendered-$name.mid" <<'PY' || fail "$name: the rendering is no valid Standard MIDI file to mido"
import mido, sys
song = mido.MidiFile(sys.argv[1])
assert len(song.tracks) == 1, len(song.tracks)
assert sum(1 for message in song.tracks[0] if message.type == "note_on" and message.velocity) == 1
PY
    count=$(od -An -j10 -N2 -tu1 "rendered-$name.mid" | awk '{print $1 * 256 + $2}')
    chunks=$(grep -c '^[0-9]*, 0, Start_track' < <(timeout 5 midicsv "rendered-$name.mid" 2>/dev/null))
    [ "$count" -eq 1 ] && [ "$chunks" -eq 1 ] || fail "$name: the header counts $count, midicsv reads $chunks tracks"
    [ "$(timeout 5 midicsv "rendered-$name.mid" 2>/dev/null | grep -c 'Note_on_c')" -eq 1 ] || fail "$name: midicsv's notes"
done

# A set-up file that is a MIDI file whose structure is broken (a
# variable-length number of five bytes, at byte 35) is a usage error.
$python - <<'PY'
import struct
volume = bytes([0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x64, 0x76, 0xF7])
for name, rest in (("broken-setup.mid", bytes([0x81, 0x81, 0x81, 0x81, 0x01, 0x91, 60, 100])), ("setup.mid", b"")):
    events = bytes([0, 0xF0, len(volume)]) + volume + rest + bytes([0, 0xFF, 0x2F, 0])
    open(name, "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(events)) + events)
PY
run 4 "$check" --map map.txt --setup broken-setup.mid example.mid
grep -q 'the set-up file broken-setup.mid, byte 35: its structure cannot be read to the end (a variable-length number longer than four bytes)' err.txt ||
    fail "a broken set-up file: $(cat err.txt)"
run 0 "$check" --map map.txt --setup setup.mid example.mid

# One name too long in a folder of 3,000 files fails that file alone: the
# rest is written, the same files every run.
mkdir -p big
cp example.mid big/a0000.mid
for i in $(seq 1 2998); do ln big/a0000.mid "big/a$(printf %04d "$i").mid"; done
long=m$(printf 'x%.0s' $(seq 1 249)).xmi
cp xmi/songs.xmi "big/$long"
for round in 1 2 3 4 5; do
    rm -rf "bigout$round"
    run 5 "$check" --map map.txt --write-smf "bigout$round" big
    grep -q '^  written *2999$' out.txt || fail "round $round: not every other file written: $(grep written out.txt) $(cat err.txt)"
    grep -q 'stopped' err.txt && fail "round $round: the long name stopped the run: $(cat err.txt)"
    grep -q "its name is longer than its file system takes" out.txt err.txt ||
        fail "round $round: the long name's line: $(grep -F "$long" out.txt err.txt | head -2)"
    [ "$(find "bigout$round" -type f | wc -l)" -eq 2999 ] || fail "round $round: $(find "bigout$round" -type f | wc -l) files"
    find "bigout$round" -name '*.kalven-*' | grep -q . && fail "round $round left a temporary file"
done

# A signal ends a folder's run with its status while the run waits on a
# standard output no one reads, whichever thread the signal reaches.
mkfifo unread
for form in "--all" "--json" "--write-exact unread-out"; do
    for pair in HUP:129 TERM:143; do
        (sleep 50 <unread) &
        reader=$!
        timeout -k 30 45 "$check" --map map.txt $form big >unread 2>err.txt </dev/null &
        pid=$!
        sleep 1
        kill -"${pair%:*}" "$pid"
        wait "$pid"
        got=$?
        kill "$reader" 2>/dev/null
        wait "$reader" 2>/dev/null
        [ "$got" -eq "${pair#*:}" ] || fail "SIG${pair%:*} while the output waits ($form): $got: $(cat err.txt)"
        rm -rf unread-out
    done
done

# The stop message counts the files written before the one that stopped
# the run, not those after it: a write past a limit on file sizes stops it.
mkdir -p sized
$python - sized <<'PY'
import struct, sys
events = bytearray()
for i in range(40000):
    events += bytes([0, 0x90, 60, 100, 10, 0x80, 60, 0])
events += bytes([0, 0xFF, 0x2F, 0])
song = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(events)) + events
open(f"{sys.argv[1]}/m.mid", "wb").write(song)
PY
for i in $(seq 0 39); do cp example.mid "sized/a$(printf %02d "$i").mid"; done
for i in $(seq 0 499); do cp example.mid "sized/z$(printf %03d "$i").mid"; done
(ulimit -f 100 && exec timeout -k 2 20 "$check" --map map.txt -j 4 --write-exact sizedout sized) >out.txt 2>err.txt
got=$?
[ "$got" -eq 5 ] || fail "a write past the size limit: $got, not 5: $(cat err.txt)"
grep -q 'stopped: writing sizedout/m.mid failed (File too large).*; 40 files were written before it' err.txt ||
    fail "the stop message's count: $(grep stopped err.txt)"
[ ! -e sizedout/m.mid ] || fail "the file past the limit was left"

# KALVEN under a limit on file sizes ends by its own failed write, not by SIGXFSZ.
mkdir -p kalven
cp sized/m.mid kalven/m.mid
cp map.txt kalven/patchcnv.txt
(cd kalven && ulimit -f 100 && exec timeout -k 2 20 "$kalven" m.mid out.mid) >out.txt 2>err.txt </dev/null
got=$?
[ "$got" -eq 248 ] || fail "KALVEN past the size limit: $got, not 248"
grep -q 'There was an error writing the destination file "out.mid"' out.txt ||
    fail "KALVEN's message: $(tail -c 300 out.txt)"

finish destination_cli_test
