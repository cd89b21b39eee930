#!/usr/bin/env python3
"""Makes a Standard MIDI file of about SIZE bytes whose structure is true
throughout, for timing kalven-check (which parses the file, where KALVEN only
scans it):

    make_smf.py SIZE OUT

One track of notes on channel 2 with short delta times, a program change
every 4 KiB and a track-name meta event every 16 KiB, as in real music; the
chunk lengths are right and the track ends with its end-of-track event.
SIZE is in bytes, with an optional K or M suffix.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_music import sparse_block  # noqa: E402


def main():
    size, path = sys.argv[1:3]
    scale = {"K": 1024, "M": 1024 * 1024}.get(size[-1:].upper(), 1)
    total = int(size.rstrip("kKmM")) * scale
    rng = random.Random(1993)
    small = total < 256 * 1024
    blocks = [sparse_block(rng, 4 * 1024 if small else 64 * 1024, whole=True) for _ in range(4)]
    head = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96)
    end = b"\x00\xff\x2f\x00"
    room = total - len(head) - 8 - len(end)
    chosen = []
    used = 0
    k = 0
    while used + len(blocks[k % 4]) <= room:
        chosen.append(k % 4)
        used += len(blocks[k % 4])
        k += 1
    with open(path, "wb") as out:
        out.write(head + b"MTrk" + struct.pack(">I", used + len(end)))
        for k in chosen:
            out.write(blocks[k])
        out.write(end)


if __name__ == "__main__":
    main()
