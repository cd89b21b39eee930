#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes test music of any size for the benchmark.

    make_music.py sparse|dense smf|xmi SIZE OUT

sparse: notes and delta times, a program change every few kilobytes and a
        meta event now and then, as in real music.
dense:  random bytes after a valid header, so that about one byte in sixteen
        is a program-change status and the console gets a line for most of
        them.
SIZE is in bytes, with an optional K or M suffix. The file is exactly SIZE
bytes long (its chunk lengths are not kept true; the converter does not read
them).
"""
import random
import sys


def header(form):
    if form == "smf":
        return (b"MThd\x00\x00\x00\x06\x00\x01\x00\x02\x00\x60"
                b"MTrk\x00\x00\x00\x00")
    return (b"FORM\x00\x00\x00\x0eXDIRINFO\x00\x00\x00\x02\x01\x00"
            b"CAT \x00\x00\x00\x00XMIDFORM\x00\x00\x00\x00XMID"
            b"EVNT\x00\x00\x00\x00")


def sparse_block(rng, length=64 * 1024, whole=False):
    """A block of notes on channel 2, with a program change every 4 KiB and a
    track-name meta event every 16 KiB. No other byte of the block is one the
    converter reacts to. It is cut to `length` bytes, or with `whole` it ends
    after the event that reaches that length."""
    out = bytearray()
    while len(out) < length:
        at = len(out)
        if at // 4096 != (at - 8) // 4096 or at == 0:
            out += bytes([0x00, 0xC1, rng.randrange(128)])
        if at // 16384 != (at - 8) // 16384:
            out += b"\x00\xff\x03\x08Interlud"
        key = rng.randrange(36, 96)
        out += bytes([0x00, 0x91, key, rng.randrange(1, 128), rng.randrange(1, 0x60), 0x81, key, 0x40])
    return bytes(out if whole else out[:length])


def main():
    shape, form, size, path = sys.argv[1:5]
    scale = {"K": 1024, "M": 1024 * 1024}.get(size[-1:].upper(), 1)
    total = int(size.rstrip("kKmM")) * scale
    rng = random.Random(1993)
    head = header(form)
    with open(path, "wb") as out:
        out.write(head[:total])
        left = total - len(head)
        if shape == "sparse":
            # A handful of different blocks, repeated: real enough, and fast to write.
            blocks = [sparse_block(rng) for _ in range(4)]
            k = 0
            while left > 0:
                chunk = blocks[k % len(blocks)][:left]
                out.write(chunk)
                left -= len(chunk)
                k += 1
        else:
            while left > 0:
                chunk = rng.randbytes(min(left, 1 << 20))
                out.write(chunk)
                left -= len(chunk)


if __name__ == "__main__":
    main()
