#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes an XMI file of about SIZE bytes whose structure is true throughout,
for timing kalven-check --write-smf:

    make_xmi.py SIZE OUT

Songs of about 3 KiB each, as many as fit, under FORM XDIR and CAT XMID.
Each song has a TIMB chunk and sets up its channels (program, volume, pan),
then plays notes of several channels with their lengths, a chord now and
then, drums on channel 10, controllers, a program change every few dozen
events and a pitch bend now and then, and ends with its end of track.
SIZE is in bytes, with an optional K or M suffix; a SIZE below one song's
length still makes one song.
"""
import random
import struct
import sys

SONG_BYTES = 3 * 1024


def chunk(tag, body):
    """An IFF chunk; an odd body gets the pad byte its length leaves out."""
    return tag + struct.pack(">I", len(body)) + body + b"\x00" * (len(body) % 2)


def interval(ticks):
    """A delay as XMI writes it: bytes below 0x80 that add up."""
    out = b"\x7f" * (ticks // 0x7F)
    return out + (bytes([ticks % 0x7F]) if ticks % 0x7F else b"")


def quantity(value):
    """A note length: a standard variable-length number."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | value & 0x7F)
        value >>= 7
    return bytes(reversed(out))


def song_events(rng, length):
    channels = rng.sample(range(9), 4)
    out = bytearray()
    for c in channels:
        out += bytes([0xC0 | c, rng.randrange(128), 0xB0 | c, 7, rng.randrange(80, 128), 0xB0 | c, 10,
                      rng.randrange(128)])
    events = 0
    while len(out) < length:
        events += 1
        c = rng.choice(channels)
        if rng.random() < 0.7:
            out += interval(rng.choice((0, 0, 15, 30, 30, 60, 90, 120, rng.randrange(1, 400))))
        roll = rng.random()
        if events % 40 == 0:
            out += bytes([0xC0 | c, rng.randrange(128)])
        elif roll < 0.10:
            out += bytes([0xB0 | c, rng.choice((1, 7, 11, 64, 91, 93)), rng.randrange(128)])
        elif roll < 0.13:
            out += bytes([0xE0 | c, rng.randrange(128), rng.randrange(0x30, 0x50)])
        elif roll < 0.30:
            out += bytes([0x99, rng.choice((35, 36, 38, 42, 46, 49)), rng.randrange(60, 128)]) + quantity(
                rng.randrange(5, 30))
        else:
            key = rng.randrange(36, 96)
            for k in range(rng.choice((1, 1, 1, 2, 3))):
                out += bytes([0x90 | c, min(key + 4 * k, 127), rng.randrange(40, 128)]) + quantity(
                    rng.randrange(10, 500))
    return bytes(out) + interval(rng.randrange(60, 240)) + b"\xff\x2f\x00"


def song(rng):
    timbres = chunk(b"TIMB", struct.pack("<H", 2) + bytes([rng.randrange(128), 0, rng.randrange(128), 1]))
    events = chunk(b"EVNT", song_events(rng, rng.randrange(SONG_BYTES - 512, SONG_BYTES + 384)))
    return chunk(b"FORM", b"XMID" + timbres + events)


def xmi(songs):
    head = chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", len(songs))))
    return head + chunk(b"CAT ", b"XMID" + b"".join(songs))


def main():
    size, path = sys.argv[1:3]
    scale = {"K": 1024, "M": 1024 * 1024}.get(size[-1:].upper(), 1)
    total = int(size.rstrip("kKmM")) * scale
    rng = random.Random(1993)
    songs = [song(rng)]
    used = len(xmi(songs))
    while True:
        more = song(rng)
        if used + len(more) > total:
            break
        songs.append(more)
        used += len(more)
    with open(path, "wb") as out:
        out.write(xmi(songs))


if __name__ == "__main__":
    main()
