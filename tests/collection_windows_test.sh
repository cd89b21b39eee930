#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check.exe over a collection, under wine: the same lines, documents
# and files as the Linux program's, names taken with \ as with /, and two
# names that differ only in case taken for one, as Windows takes them; the
# names of devices refused as destinations, and reparse points not gone through.
#   collection_windows_test.sh KALVEN-CHECK-UNDER-WINE SOURCE_DIR LINUX-KALVEN-CHECK
check=$1
SOURCE_DIR=$2
native=$3
source "$SOURCE_DIR/tests/cli_common.sh"
cd "$work"

python3 "$SOURCE_DIR/tests/make_check_fixtures.py" fixtures >/dev/null
cp fixtures/plus-one.txt map.txt
mkdir -p "tree/songs/game music" tree/other
cp "$SOURCE_DIR/data/example.mid" tree/songs/example.mid
cp "$SOURCE_DIR/data/example.xmi" "tree/songs/game music/ünder intro.xmi"
cp fixtures/*.mid fixtures/*.xmi tree/songs/
printf 'just text\n' > tree/other/readme.txt
: > tree/other/empty.mid

# The same, with \ for / in every name: one separator in every message.
for form in "" --json; do
    expect 2 "$native" --map map.txt $form tree
    if [ -z "$form" ]; then sed 's|/|\\|g' out.txt >native.txt; else sed 's|/|\\\\|g' out.txt >native.txt; fi
    grep -q '\\' native.txt || fail "no name with a folder in it: $(head -3 native.txt)"
    for jobs in 1 4; do
        expect 2 "$check" --map map.txt $form -j "$jobs" tree
        cmp -s out.txt native.txt || fail "kalven-check.exe $form -j $jobs: $(diff native.txt out.txt | head -5)"
    done
done

# The writing forms, with \ in the names given.
for form in exact smf; do
    expect 5 "$native" --map map.txt "--write-$form" "native-$form" tree
    expect 5 "$check" --map map.txt "--write-$form" "windows\\$form\\deep" 'tree\songs'
    diff -r "native-$form/songs" "windows/$form/deep" > diff.txt ||
        fail "kalven-check.exe --write-$form: $(head -5 diff.txt)"
    grep -q "^Wrote windows\\\\$form\\\\deep\\\\game music\\\\" out.txt || fail "--write-$form: $(head -3 out.txt)"
    ! grep -q / out.txt err.txt || fail "--write-$form: a / in $(grep / out.txt err.txt | head -3)"
done
expect 5 "$check" --map map.txt --write-exact 'tree\songs\out' tree
grep -q "^kalven-check: not writing into tree" err.txt || fail "OUTDIR inside FOLDER: $(cat err.txt)"
[ -e tree/songs/out ] && fail "OUTDIR inside FOLDER was made"

# --each with either separator.
expect 0 "$check" --map map.txt --each 'tree\songs\example.mid' tree/songs/clean.0.mid
grep -q '^tree\\songs\\example.mid: converts exactly' out.txt || fail "--each: $(cat out.txt)"
grep -q '^Files  *2$' out.txt || fail "--each: $(cat out.txt)"

# A.MID and a.mid are one name on Windows: both refused, the rest written.
mkdir -p cases
cp "$SOURCE_DIR/data/example.mid" cases/A.MID
cp "$SOURCE_DIR/data/example.mid" cases/a.mid
cp "$SOURCE_DIR/data/example.mid" cases/b.mid
expect 5 "$check" --map map.txt --all --write-exact cased cases
grep -q '^not writing the copy of A.MID: a.mid would be written to the same name (cased\\a.mid)\.$' out.txt ||
    fail "A.MID and a.mid: $(cat out.txt)"
[ -f cased/b.mid ] && [ ! -e cased/a.mid ] && [ ! -e cased/A.MID ] || fail "A.MID and a.mid: $(ls cased)"
expect 0 "$native" --map map.txt --write-exact cased-linux cases
[ -f cased-linux/a.mid ] && [ -f cased-linux/A.MID ] || fail "on Linux A.MID and a.mid are two names"

# The names of devices are no destination, whatever their folder, case or
# extension; a link (a reparse point) inside OUTDIR is never gone through.
cp "$SOURCE_DIR/data/example.mid" example.mid
for name in NUL CON.mid 'deep\COM1.mid' aux lpt9.mid; do
    expect 5 "$check" --map map.txt --force --write-exact "$name" example.mid
    grep -q "not writing .*: it is a FIFO, a device or a socket" err.txt || fail "$name as a destination: $(cat err.txt)"
done
mkdir -p linked/sub linked-out
cp example.mid linked/a.mid
cp example.mid linked/sub/a.mid
ln -s ../linked linked-out/sub
expect 5 "$check" --map map.txt --force --write-exact linked-out linked
cmp -s linked/a.mid example.mid || fail "a copy went through a reparse point and replaced a source"
grep -q '^sub\\a\.mid: refused: its copy.s folder is a symbolic link' out.txt || fail "a reparse point: $(cat out.txt)"

finish collection_windows
