#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Renders a corpus of real Standard MIDI files for a General MIDI device and
reads every rendering back with mido: each must hold its source's notes at
the source's ticks, less those the rendering says it left out.
  python3 bench/render_corpus.py KALVEN-CHECK CORPUS-DIR
(bench/debian-midi.sh makes the corpus.) Prints the sum of the rendering's
counts over the corpus; exits 1 if a rendering differs from what the rules
leave of its source."""
import collections
import json
import pathlib
import subprocess
import sys
import tempfile

import mido


def folded(key):
    """A part's note as the MT-32 plays it: inside 12 to 108, by octaves."""
    while key < 12:
        key += 12
    while key > 108:
        key -= 12
    return key


def notes(midi, keep, fold=False):
    found = []
    for number, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0 and keep(message.channel):
                # Parts 1 to 8 on channels 2 to 9; the rhythm part's keys stay.
                key = folded(message.note) if fold and message.channel != 9 else message.note
                found.append((number, tick, message.channel, key, message.velocity))
    return sorted(found)


def track_chunks(path):
    data = pathlib.Path(path).read_bytes()
    return data.count(b"MTrk"), int.from_bytes(data[10:12], "big")


def main():
    check, corpus = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    totals = collections.Counter()
    failed = 0
    with tempfile.TemporaryDirectory() as out:
        patch_map = pathlib.Path(__file__).resolve().parent.parent / "data" / "patchcnv.txt"
        run = subprocess.run([check, "--map", str(patch_map), "--any-device", "--json", "--write-smf", out, str(corpus)],
                             capture_output=True, text=True, cwd=out)
        documents = [json.loads(line) for line in run.stdout.splitlines()]
        for document in documents[:-1]:
            for written in document.get("written", []):
                totals["files"] += 1
                source = corpus / document["source"]
                try:
                    before = mido.MidiFile(source, clip=True)
                except Exception:
                    totals["sources mido cannot read"] += 1
                    continue
                after = mido.MidiFile(written["file"], clip=True)
                # The factory set-up: parts on channels 2 to 9, the rhythm part on 10.
                kept = notes(before, lambda channel: 1 <= channel <= 9, fold=True)
                rendering = written["rendering"]
                left_out = len(notes(before, lambda channel: True)) - len(kept)
                chunks, declared = track_chunks(source)
                same = (kept == notes(after, lambda channel: True) and
                        (before.type, before.ticks_per_beat, len(before.tracks)) ==
                        (after.type, after.ticks_per_beat, len(after.tracks)))
                # mido reads only the tracks a header declares, and the
                # rendering plays only those too.
                same = same and left_out == rendering["notes_left_out"]["channel_not_received"]
                if chunks != declared:
                    totals["files with more track chunks than declared"] += 1
                if not same:
                    failed += 1
                    print(f"differs: {document['source']}")
                for key, value in rendering.items():
                    if isinstance(value, dict):
                        for inner, count in value.items():
                            totals[f"{key}.{inner}"] += count
                    elif not isinstance(value, bool):
                        totals[key] += value
                totals["notes written"] += written["notes"]
    for key, value in totals.items():
        print(f"{key}: {value}")
    print(f"renderings that differ: {failed}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
