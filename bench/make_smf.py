#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes a Standard MIDI file of about SIZE bytes whose structure is true
throughout, for timing kalven-check (which parses the file, where KALVEN only
scans it):

    make_smf.py [--regular] SIZE OUT

One track of notes on channel 2 with short delta times, a program change
every 4 KiB and a track-name meta event every 16 KiB, as in real music; the
chunk lengths are right and the track ends with its end-of-track event.
With --regular: eight tracks, each of notes in running status on a channel
of its own, with controllers, pitch bends, program changes, text events and
system-exclusive messages among them, as a busy arrangement has.
SIZE is in bytes, with an optional K or M suffix.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_music import sparse_block  # noqa: E402


def regular_block(rng, channel, length):
    """About `length` bytes of one track's events, whole."""
    out = bytearray()
    status = 0x90 | channel
    running = False
    while len(out) < length:
        roll = rng.randrange(1000)
        if roll < 30:
            out += bytes([0x00, 0xB0 | channel, rng.choice([1, 7, 10, 11, 64, 91]), rng.randrange(128)])
            running = False
        elif roll < 60:
            out += bytes([rng.randrange(1, 8), 0xE0 | channel, rng.randrange(128), rng.randrange(128)])
            running = False
        elif roll < 61:
            out += bytes([0x00, 0xC0 | channel, rng.randrange(128)])
            running = False
        elif roll < 62:
            text = b"verse %d" % rng.randrange(100)
            out += bytes([0x00, 0xFF, 0x01, len(text)]) + text
            running = False
        elif roll < 63:
            # A line for the MT-32's display, checksum and all.
            text = (b"Verse %d" % rng.randrange(100)).ljust(20)
            data = bytes([0x20, 0x00, 0x00]) + text
            body = bytes([0x41, 0x10, 0x16, 0x12]) + data + bytes([(128 - sum(data) % 128) % 128, 0xF7])
            out += bytes([0x00, 0xF0, len(body)]) + body
            running = False
        else:
            key = rng.randrange(36, 96)
            if not running:
                out += bytes([0x00, status])
                running = True
                out += bytes([key, rng.randrange(1, 128)])
            else:
                out += bytes([rng.randrange(0, 0x30), key, rng.randrange(1, 128)])
            out += bytes([rng.randrange(1, 0x60), key, 0x00])
    return bytes(out)


def regular(total, path, rng):
    tracks = 8
    head = b"MThd" + struct.pack(">IHHH", 6, 1, tracks, 96)
    end = b"\x00\xff\x2f\x00"
    each = (total - len(head)) // tracks - 8 - len(end)
    blocks = [regular_block(rng, channel, min(each, 64 * 1024)) for channel in range(tracks)]
    with open(path, "wb") as out:
        out.write(head)
        for channel in range(tracks):
            block = blocks[channel]
            count = max(1, each // len(block))
            out.write(b"MTrk" + struct.pack(">I", count * len(block) + len(end)))
            for _ in range(count):
                out.write(block)
            out.write(end)


def main():
    arguments = sys.argv[1:]
    busy = arguments[0] == "--regular"
    if busy:
        arguments = arguments[1:]
    size, path = arguments[:2]
    scale = {"K": 1024, "M": 1024 * 1024}.get(size[-1:].upper(), 1)
    total = int(size.rstrip("kKmM")) * scale
    rng = random.Random(1993)
    if busy:
        regular(total, path, rng)
        return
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
