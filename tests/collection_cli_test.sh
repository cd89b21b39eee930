#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check over whole collections, end to end, on a folder tree made
# here: music of both kinds (damaged and whole, for the MT-32 and for other
# devices), files that are no music, an empty file, a file that cannot be
# read, a FIFO, links to a file and to a folder above, names with spaces and
# letters outside ASCII. Each file's line and document are held to what the
# one-file command says of it, and each written file to its bytes.
#   collection_cli_test.sh KALVEN kalven-check SOURCE_DIR
kalven=$1
check=$2
SOURCE_DIR=$3
source "$SOURCE_DIR/tests/cli_common.sh"
cd "$work"
# Another user may need to read it (the unreadable file, below).
chmod 755 "$work"

# The tree.
python3 "$SOURCE_DIR/tests/make_check_fixtures.py" fixtures >/dev/null
python3 "$SOURCE_DIR/tests/make_device_fixtures.py" devices >/dev/null
cp fixtures/plus-one.txt map.txt
mkdir -p "tree/songs/game music" tree/sounds tree/other tree/empty-folder
cp "$SOURCE_DIR/data/example.mid" tree/songs/example.mid
cp "$SOURCE_DIR/data/example.xmi" "tree/songs/game music/ünder intro.xmi"
cp fixtures/*.mid fixtures/*.xmi tree/songs/
cp fixtures/not-music.3.bin tree/other/
cp devices/gs.mid devices/likely-gm.mid devices/songs.xmi tree/other/
printf 'FORM\0\0\0\4AIFF' > tree/sounds/beep.aiff
printf 'just text\n' > tree/other/readme.txt
: > tree/other/empty.mid
cp "$SOURCE_DIR/data/example.mid" tree/other/locked.mid
chmod 000 tree/other/locked.mid
mkfifo tree/other/pipe.mid
ln -s ../songs/example.mid tree/other/link.mid
ln -s .. tree/other/loop
mkdir tree/private && cp "$SOURCE_DIR/data/example.mid" tree/private/
chmod -R a+rX tree
chmod 000 tree/other/locked.mid tree/private

# Root reads any file whatever its mode: the unreadable file is only
# unreadable to another user, so the runs go as nobody where this is root.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    else
        echo "note: setpriv cannot drop root here; the unreadable file is removed from the tree"
        rm -rf tree/other/locked.mid tree/private
    fi
fi
# The files the runs write go where that user may write.
mkdir -p runs && chmod 777 runs
locked=$([ -e tree/other/locked.mid ] && echo yes || echo no)

run() { # STATUS COMMAND... (as that user, with a bound on time: a FIFO opened would wait forever)
    local want=$1
    shift
    timeout 60 "${as_user[@]}" "$@" >out.txt 2>err.txt </dev/null
    local got=$?
    [ "$got" -eq "$want" ] || fail "$* exited $got, not $want: $(head -c 400 err.txt)"
}

music=(songs/example.mid "songs/game music/ünder intro.xmi" songs/clean.0.mid songs/delta-time.1.mid
    songs/running-status.1.mid songs/swallowed.1.mid songs/truncated.2.mid songs/two-songs.2.xmi
    other/gs.mid other/likely-gm.mid other/songs.xmi other/link.mid)
# The worst status of one file is 2 (truncated); a file that cannot be read is 5.
worst=$([ "$locked" = yes ] && echo 5 || echo 2)

# The check form: the same lines under one thread and eight.
run "$worst" "$check" --map map.txt -j 1 tree
cp out.txt one-thread.txt
run "$worst" "$check" --map map.txt -j 8 tree
cmp -s out.txt one-thread.txt || fail "-j 8 gives other output than -j 1: $(diff one-thread.txt out.txt | head -5)"
[ -s err.txt ] && fail "the check form wrote to standard error through a pipe: $(head -c 300 err.txt)"

# Each line is the one-file command's first line for the file, with the
# mark of what its music was written for.
(cd tree && for name in "${music[@]}"; do
    "$check" --map ../map.txt "$name" | head -n 1
done) > one-file-lines.txt
$python - one-thread.txt one-file-lines.txt "$locked" <<'PY' || fail "the lines are not the one-file command's"
import re, sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n\n")[0].splitlines()
expected = open(sys.argv[2], encoding="utf-8").read().splitlines()
marks = r" \[((likely )?written for [^]]*, not the MT-32|written for the MT-32|written for an unknown device)\]$"
unmarked = [re.sub(marks, "", r) for r in rows]
assert all(re.search(marks, r) for r in rows if not r.startswith("cannot read ")), rows
want = set(expected)
if sys.argv[3] == "yes":
    want.add("cannot read other/locked.mid: Permission denied")
    want.add("cannot read the folder private: Permission denied")
assert set(unmarked) == want, (sorted(set(unmarked) ^ want))
assert len(rows) == len(want), rows
# In the order of their paths' bytes.
names = [r.split(": ")[0].removeprefix("cannot read ").removeprefix("the folder ") for r in rows]
assert names == sorted(names, key=lambda n: n.encode()), names
gs = [r for r in rows if r.startswith("other/gs.mid:")][0]
assert gs.endswith("[written for GS, not the MT-32]"), gs
assert "[likely written for General MIDI" in [r for r in rows if r.startswith("other/likely-gm.mid:")][0]
assert [r for r in rows if r.startswith("songs/example.mid:")][0].endswith(" [written for the MT-32]"), rows
assert [r for r in rows if r.startswith("songs/clean.0.mid:")][0].endswith(" [written for an unknown device]"), rows
assert not any("was written for" in r for r in rows)  # no line of its own
PY
grep -q '^Files  *[0-9]' one-thread.txt || fail "no table: $(tail -5 one-thread.txt)"

# --all: each line followed by the file's whole report, the one-file
# command's, its device warning a mark on the line instead.
run "$worst" "$check" --map map.txt --all tree
for name in songs/delta-time.1.mid other/gs.mid; do
    (cd tree && "$check" --map ../map.txt --all "$name") > single.txt
    $python - single.txt out.txt <<'PY' || fail "--all: the report of $name is not the one-file report"
import sys
single = open(sys.argv[1], encoding="utf-8").read().splitlines(keepends=True)
if "was written for a GS device" in single[1]:
    single[0] = single[0].rstrip("\n") + " [written for GS, not the MT-32]\n"
    del single[1]
else:
    assert single[1].startswith("written for: unknown"), single[1]
    single[0] = single[0].rstrip("\n") + " [written for an unknown device]\n"
block = "".join(single) + "\n"
assert block in open(sys.argv[2], encoding="utf-8").read(), block
PY
done

# --json: one document a file, each the one-file document with the path
# under the folder, then the summary, whose numbers add up.
run "$worst" "$check" --map map.txt --json -j 3 tree
(cd tree && for name in "${music[@]}"; do
    "$check" --map ../map.txt --json "$name"
    echo "@@"
done) > one-file-documents.txt
$python - out.txt one-file-documents.txt "$locked" <<'PY' || fail "the JSON Lines are not the one-file documents"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
documents = [json.loads(line) for line in lines]
singles = [json.loads(d) for d in open(sys.argv[2], encoding="utf-8").read().split("@@\n") if d.strip()]
summary = documents[-1]["summary"]
files = documents[:-1]
by_source = {d["source"]: d for d in files}
for single in singles:
    # The one-file command ran beside the tree, its map one folder up.
    assert single.pop("map") == "../map.txt"
    assert by_source[single["source"]].pop("map") == "map.txt"
    assert by_source[single["source"]] == single, single["source"]
locked = sys.argv[3] == "yes"
if locked:
    assert by_source["other/locked.mid"] == {"source": "other/locked.mid",
                                             "error": "cannot read other/locked.mid: Permission denied"}
    assert by_source["private"] == {"source": "private", "error": "cannot read the folder private: Permission denied"}
assert len(files) == len(singles) + 2 * locked
# text, empty, AIFF, FIFO, link to a folder, not-music.3.bin
assert summary["skipped"] == 6, summary
assert summary["failed"] == 2 * locked, summary
parts = sum(summary[k] for k in ("exact", "data", "timing", "structure", "unreadable", "skipped", "failed"))
assert parts == summary["files"] == len(files) + 6, summary
assert sum(summary["written_for"].values()) == len(singles), summary
verdicts = [d["verdict"] for d in files if "verdict" in d]
for key in ("exact", "data", "timing", "structure", "unreadable"):
    assert summary[key] == verdicts.count(key), key
assert summary["written_for"]["gs"] == 1 and summary["written_for"]["mt32"] >= 1, summary
shifts = [(d["largest_shift_seconds"], d["source"]) for d in files if d.get("largest_shift_seconds")]
if shifts:
    assert summary["largest_shift_seconds"] == max(s for s, _ in shifts), summary
PY

# --each: every name a source, even two files, which would be the verify form.
(cd tree/songs && run 1 "$check" --map ../../map.txt --each clean.0.mid delta-time.1.mid)
grep -q '^clean.0.mid: converts exactly' tree/songs/out.txt || fail "--each: $(cat tree/songs/out.txt)"
grep -q '^delta-time.1.mid: ' tree/songs/out.txt || fail "--each: $(cat tree/songs/out.txt)"
grep -q '^Files  *2$' tree/songs/out.txt || fail "--each: $(cat tree/songs/out.txt)"
rm -f tree/songs/out.txt tree/songs/err.txt
run 0 "$check" --map map.txt --each tree/songs/example.mid
grep -q '^tree/songs/example.mid: converts exactly' out.txt || fail "--each, one file: $(cat out.txt)"
grep -q '^Files  *1$' out.txt || fail "--each, one file, has no table: $(cat out.txt)"

# The writing forms give each file the bytes the one-file command gives it,
# and refuse what it refuses.
for form in exact smf; do
    # (--all: a refused file's whole reason on its line.)
    run "$worst" "$check" --map map.txt -j 4 --all --write-$form "runs/$form" tree
    cp out.txt "$form-lines.txt"
    mkdir -p "single-$form"
    refusals=0
    for name in "${music[@]}"; do
        base=${name%.*}
        [ "$form" = smf ] && target="single-$form/$base.mid" || target="single-$form/$name"
        mkdir -p "$(dirname "$target")"
        (cd tree && "$check" --map ../map.txt "--write-$form" "../$target" "$name" >/dev/null 2>&1) ||
            refusals=$((refusals + 1))
    done
    # --write-exact refuses the GS file, which --write-smf writes as it is.
    [ "$refusals" -ge "$([ "$form" = smf ] && echo 1 || echo 2)" ] ||
        fail "--write-$form: the one-file command refused only $refusals"
    written=$(( ${#music[@]} - refusals ))
    if ! diff -r "single-$form" "runs/$form" > diff.txt; then
        fail "--write-$form into a folder differs from the one-file command: $(head -5 diff.txt)"
    fi
    find "runs/$form" -name '*kalven-*' | grep -q . && fail "--write-$form left a temporary file"
    if [ "$form" = smf ]; then
        grep -q '^Wrote runs/smf/other/gs.mid: other/gs.mid, .*; written as it is, for a GS device\. \[' "$form-lines.txt" ||
            fail "--write-smf: gs.mid not written as it is: $(cat "$form-lines.txt")"
    else
        grep -q '^not writing .*other/gs.mid.*--any-device writes it all the same\.$' "$form-lines.txt" ||
            fail "--write-$form: gs.mid not refused: $(cat "$form-lines.txt")"
    fi
    grep -q '^not writing .* of songs/truncated.2.mid: its structure cannot be read to the end' "$form-lines.txt" ||
        fail "--write-$form: truncated.2.mid not refused"
    grep -q "^  refused  *$refusals\$" "$form-lines.txt" ||
        fail "--write-$form: not $refusals refused: $(tail -15 "$form-lines.txt")"
    grep -q "^  written  *$written\$" "$form-lines.txt" ||
        fail "--write-$form: not $written written: $(tail -15 "$form-lines.txt")"
    # Again, without --force: nothing replaced, every file kept.
    touch -d 2001-01-01 "runs/$form/songs/clean.0.mid"
    run 5 "$check" --map map.txt --json "--write-$form" "runs/$form" tree
    $python - out.txt "$written" "$refusals" <<'PY' || fail "--write-$form again: $(tail -1 out.txt)"
import json, sys
documents = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
summary = documents[-1]["summary"]
written, refusals = int(sys.argv[2]), int(sys.argv[3])
assert summary["files_written"] == 0 and summary["kept"] == written and summary["refused"] == refusals, summary
kept = [d for d in documents[:-1] if "kept" in d]
assert len(kept) == written and all(d["kept"].endswith("exists already; --force replaces it") for d in kept), kept
PY
    [ "$(stat -c %Y "runs/$form/songs/clean.0.mid")" = "$(date -d 2001-01-01 +%s)" ] || fail "--write-$form replaced a file"
    run "$worst" "$check" --map map.txt --force "--write-$form" "runs/$form" tree
    [ "$(stat -c %Y "runs/$form/songs/clean.0.mid")" = "$(date -d 2001-01-01 +%s)" ] && fail "--force replaced nothing"
done
grep -q '^Wrote runs/smf/songs/game music/ünder intro.mid: song 1 of songs/game music/ünder intro.xmi, ' smf-lines.txt ||
    fail "--write-smf line: $(grep intro smf-lines.txt)"
[ -f runs/smf/other/songs-1.mid ] && [ -f runs/smf/other/songs-2.mid ] || fail "--write-smf: the songs of songs.xmi"

# Two sources that would write one name are both refused; the rest written.
mkdir -p clash/sub && cp "$SOURCE_DIR/data/example.xmi" clash/sub/intro.xmi
cp "$SOURCE_DIR/data/example.mid" clash/sub/intro.mid && cp "$SOURCE_DIR/data/example.mid" clash/other.mid
printf 'text' > clash/sub/intro.txt
run 5 "$check" --map map.txt --all --write-smf runs/clash clash
grep -q '^not writing the Standard MIDI files of sub/intro.mid: sub/intro.xmi would be written to the same name (runs/clash/sub/intro.mid)\.$' out.txt ||
    fail "the clash: $(cat out.txt)"
grep -q '^not writing the Standard MIDI files of sub/intro.xmi: sub/intro.mid would be written' out.txt || fail "the clash, other way"
[ -e runs/clash/sub/intro.mid ] && fail "a clashing source was written"
[ -f runs/clash/other.mid ] || fail "the source beside the clash was not written"
run 0 "$check" --map map.txt --write-exact runs/clash-exact clash
[ -f runs/clash-exact/sub/intro.xmi ] && [ -f runs/clash-exact/sub/intro.mid ] || fail "exact copies of other names"

# OUTDIR and FOLDER one inside the other: refused before anything is written.
for outdir in tree/out tree "$work/tree/./songs/.."; do
    run 5 "$check" --map map.txt --write-exact "$outdir" tree
    grep -q "^kalven-check: not writing into " err.txt || fail "OUTDIR $outdir in FOLDER: $(cat err.txt)"
done
[ -e tree/out ] && fail "OUTDIR inside FOLDER was made"
mkdir -p runs/outer && cp -r clash runs/outer/
run 5 "$check" --map map.txt --write-exact runs runs/outer/clash
[ -e runs/other.mid ] && fail "FOLDER inside OUTDIR was written"

# The verify form: KALVEN's copies at the same paths, one missing, one
# without a source, one another program's.
mkdir converted
cp map.txt patchcnv.txt
for name in "${music[@]}"; do
    mkdir -p "converted/$(dirname "$name")"
    "$kalven" "tree/$name" "converted/$name" >/dev/null 2>&1 </dev/null || fail "KALVEN $name"
done
rm converted/songs/clean.0.mid
cp "$SOURCE_DIR/data/example.mid" converted/songs/extra.mid
cp "$SOURCE_DIR/data/example.mid" converted/songs/example.mid # the source's bytes, not KALVEN's
run 5 "$check" --map map.txt --json tree converted
$python - out.txt <<'PY' || fail "the verify form: $(tail -1 out.txt)"
import json, sys
documents = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
summary = documents[-1]["summary"]
assert summary["missing_copies"] == ["songs/clean.0.mid"], summary
assert summary["copies_without_source"] == ["songs/extra.mid"], summary
by_source = {d["source"]: d for d in documents[:-1]}
assert by_source["songs/clean.0.mid"]["error"] == "no copy of songs/clean.0.mid in converted", by_source
example = by_source["songs/example.mid"]
assert example["converted"] == "converted/songs/example.mid" and example["same_as_kalven"] is False, example
assert by_source["songs/delta-time.1.mid"]["same_as_kalven"] is True
PY
# Copies kept inside the folder of sources are not taken for sources.
mkdir -p inside/gm && cp "$SOURCE_DIR/data/example.mid" inside/
"$kalven" inside/example.mid inside/gm/example.mid >/dev/null 2>&1 </dev/null
run 0 "$check" --map map.txt inside inside/gm
grep -q '^Files  *1$' out.txt && grep -q '^0 sources without a copy$' out.txt || fail "copies inside: $(cat out.txt)"
# A bound on memory that holds one source and its copy, not two of each:
# eight threads share it without waiting on each other for ever.
mkdir -p tight/sources tight/copies
for i in $(seq 1 40); do
    cp "$SOURCE_DIR/data/example.mid" "tight/sources/$i.mid"
    cp "$SOURCE_DIR/data/example.mid" "tight/copies/$i.mid"
done
size=$(stat -c %s "$SOURCE_DIR/data/example.mid")
run 1 "$check" --map map.txt -j 8 --max-size $((size * 3 / 2)) tight/sources tight/copies
grep -q '^Files  *40$' out.txt || fail "a tight bound: $(tail -5 out.txt) $(cat err.txt)"
run 4 "$check" --map map.txt tree tree/songs/example.mid
grep -q 'is a folder, so the copies must be one too' err.txt || fail "folder and file: $(cat err.txt)"

# Options that do not go with a collection.
run 4 "$check" --map map.txt --song 1 --write-smf runs/song tree
run 4 "$check" --map map.txt -j 0 tree
run 4 "$check" --map map.txt --jobs=x tree

# A full disk (here a bound on file size, which fails the write the same
# way): the writing stops with the reason, leaves no temporary file and
# says how many were written.
mkdir -p big/a big/b
cp "$SOURCE_DIR/data/example.mid" big/a/first.mid
python3 "$SOURCE_DIR/bench/make_smf.py" 300K big/b/large.mid
cp "$SOURCE_DIR/data/example.mid" big/c.mid
(ulimit -f 100; trap '' XFSZ; "$check" --map map.txt -j 1 --write-exact runs/full big >out.txt 2>err.txt)
status=$?
[ "$status" -eq 5 ] || fail "a full disk: status $status"
grep -q '^kalven-check: stopped: writing runs/full/b/large.mid failed (File too large); nothing was left behind; 1 file was written before it$' err.txt ||
    fail "a full disk: $(cat err.txt)"
[ -f runs/full/a/first.mid ] && [ ! -e runs/full/c.mid ] || fail "a full disk: what was written: $(find runs/full)"
find runs/full -name '*kalven-*' | grep -q . && fail "a full disk left a temporary file"

# Ctrl-C: stops soon, leaves no temporary file, prints the table so far.
# Twenty thousand names of one small file: work enough to be stopped in.
$python - "$SOURCE_DIR/data/example.mid" many <<'PY'
import os, shutil, sys
os.makedirs(sys.argv[2])
first = os.path.join(sys.argv[2], "first.mid")
shutil.copyfile(sys.argv[1], first)
for i in range(100):
    folder = os.path.join(sys.argv[2], str(i))
    os.mkdir(folder)
    for j in range(200 if i else 199):
        os.link(first, os.path.join(folder, f"{j}.mid"))
PY
# Its standard output is a pipe read only after the signal: twenty thousand
# lines do not fit in a pipe, so the run cannot end before it, whatever the
# speed of this machine. Ctrl-C as a terminal sends it, which a shell's
# background job would ignore.
$python - "$check" map.txt runs/many many <<'PY'
import os, signal, subprocess, sys, time
check, map_file, outdir, folder = sys.argv[1:]
with open("err.txt", "wb") as errors:
    process = subprocess.Popen([check, "--map", map_file, "-j", "2", "--write-exact", outdir, folder],
                               stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    first = process.stdout.read(1) # the first line is out: the run is well under way
    time.sleep(0.2)
    process.send_signal(signal.SIGINT)
    rest = process.stdout.read()
    status = process.wait()
open("out.txt", "wb").write(first + rest)
open("status.txt", "w").write(str(status))
PY
status=$(cat status.txt)
[ "$status" -eq 130 ] || fail "Ctrl-C: status $status: $(tail -3 err.txt)"
grep -q '^kalven-check: interrupted after [0-9]* files of 20000$' err.txt || fail "Ctrl-C: $(cat err.txt)"
grep -q '^Files  *[0-9]' out.txt || fail "Ctrl-C: no table"
written=$(find runs/many -name '*.mid' | wc -l)
[ "$written" -lt 20000 ] || fail "Ctrl-C stopped nothing"
grep -q "^  written  *$written$" out.txt || fail "Ctrl-C: the table does not count the $written files written"
find runs/many -name '*kalven-*' | grep -q . && fail "Ctrl-C left a temporary file"

# The progress line: at a terminal, drawn and erased at the end; through a
# pipe, nothing.
$python - "$check" map.txt many <<'PY' || fail "the progress line at a terminal"
import os, pty, subprocess, sys
check, map_file, folder = sys.argv[1:]
main, side = pty.openpty()
os.set_blocking(main, True)
process = subprocess.Popen([check, "--map", map_file, "-j", "2", folder], stdout=subprocess.DEVNULL,
                           stderr=side, stdin=subprocess.DEVNULL)
os.close(side)
seen = b""
while True:
    try:
        chunk = os.read(main, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
process.wait()
text = seen.decode()
assert "of 20000 files" in text and "files/s" in text, text[:300]
assert text.endswith("\r"), repr(text[-80:])  # erased: the line is blanked and the cursor back
last = text.rstrip("\r").rsplit("\r", 1)[-1]
assert last.strip() == "", repr(last)
PY
run 0 "$check" --map map.txt -j 2 many
[ -s err.txt ] && fail "a progress line through a pipe: $(head -c 200 err.txt)"

chmod 755 tree/private 2>/dev/null
finish collection_command_line
