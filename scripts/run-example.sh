#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds KALVEN and converts the example music in data/ with the shipped map,
# then lets kalven-check say what the conversion does to each file beyond its
# program numbers, and writes the XMI as a Standard MIDI file and as sound
# (FLAC, through FluidSynth and a General MIDI SoundFont). The General MIDI
# copies go to out/; then the whole folder's exact copies, in one run, go to
# out/exact/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKALVEN_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)" >/dev/null
mkdir -p out
rm -f out/example-gm.mid out/example-gm.xmi
# KALVEN reads patchcnv.txt from the current directory.
cd data
for song in example.mid example.xmi; do
    ../build-release/KALVEN "$song" "../out/${song%.*}-gm.${song##*.}"
    echo
    echo
done
for song in example.mid example.xmi; do
    ../build-release/kalven-check "$song" "../out/${song%.*}-gm.${song##*.}"
    echo
done
# The XMI as a Standard MIDI file, for players that cannot read XMI, and as
# sound, for any player.
../build-release/kalven-check --force --write-smf ../out/example-xmi.mid example.xmi
echo
../build-release/kalven-check --force --write-audio ../out/example-xmi.flac example.xmi
echo
# The whole folder at once: one line a file, then the table.
../build-release/kalven-check --force --write-exact ../out/exact .
