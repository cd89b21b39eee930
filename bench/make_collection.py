#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes a collection of COUNT typical music files of about 50 KB in a
folder tree under DIR, for timing kalven-check over whole folders:

    make_collection.py COUNT DIR

DIR/game-NN/music-M/song-NNNNN.mid (or .xmi): a hundred files a folder, ten
folders a game. Nine files in ten are Standard MIDI (bench/make_smf.py), one
in ten XMI (bench/make_xmi.py), each one of a dozen files of 44 to 56 KB
made once, so that the collection is written in seconds and its files are
not all alike.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SMF_SIZES = ["44K", "46K", "47K", "48K", "50K", "51K", "52K", "54K", "56K"]
XMI_SIZES = ["46K", "50K", "54K"]


def made(script, size, scratch):
    path = os.path.join(scratch, f"{script}-{size}")
    subprocess.run([sys.executable, os.path.join(HERE, script), size, path], check=True)
    with open(path, "rb") as f:
        return f.read()


def main():
    count, root = int(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        smf = [made("make_smf.py", size, scratch) for size in SMF_SIZES]
        xmi = [made("make_xmi.py", size, scratch) for size in XMI_SIZES]
    for i in range(count):
        folder = os.path.join(root, f"game-{i // 1000:02d}", f"music-{i // 100 % 10}")
        if i % 100 == 0:
            os.makedirs(folder, exist_ok=True)
        if i % 10 == 9:
            name, data = f"song-{i:05d}.xmi", xmi[i // 10 % len(xmi)]
        else:
            name, data = f"song-{i:05d}.mid", smf[i % len(smf)]
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
