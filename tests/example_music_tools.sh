#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Reads the example Standard MIDI file before and after conversion with
# ordinary MIDI tools: both must be well formed, and they must differ only in
# their program changes.
# Usage: example_music_tools.sh KALVEN SOURCE_DIR
set -euo pipefail
kalven=$1
data=$2/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data/patchcnv.txt" "$data/example.mid" "$work/"
cd "$work"
"$kalven" example.mid gm.mid >/dev/null

midicsv example.mid before.csv
midicsv gm.mid after.csv
# The same events at the same times, apart from the program numbers.
if ! diff <(grep -v Program_c before.csv) <(grep -v Program_c after.csv); then
    echo "FAIL: the conversion changed more than program changes" >&2
    exit 1
fi
[ "$(grep -c Program_c before.csv)" -eq 5 ] && [ "$(grep -c Program_c after.csv)" -eq 5 ]
grep -q '2, 0, Program_c, 1, 4$' after.csv # ElecPiano1 became Electric Piano 1

/usr/bin/python3 - <<'PY'
import mido
for name in ("example.mid", "gm.mid"):
    song = mido.MidiFile(name)
    assert song.type == 1 and len(song.tracks) == 3, name
    programs = [m.program for t in song.tracks for m in t if m.type == "program_change"]
    print(name, "programs", programs, "length", song.length, "s")
PY

if command -v timidity >/dev/null && timidity -Ow -o before.wav example.mid >/dev/null 2>&1; then
    timidity -Ow -o after.wav gm.mid >/dev/null
    [ -s after.wav ]
    echo "timidity rendered both"
else
    echo "timidity or its sound font is not installed; the render check was left out"
fi
echo "example music is well formed before and after conversion"
