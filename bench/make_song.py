#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes a Standard MIDI file that plays for SECONDS as a game's song
might: 120 beats a minute, six melodic channels each sounding a note an
eighth, and the drums on channel 10.

    make_song.py SECONDS OUT
"""
import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from midi_bytes import vlq  # noqa: E402


def song(seconds):
    events = [(0, bytes([0xC0 | channel, program])) for channel, program in enumerate([0, 33, 48, 56, 73, 25])]
    for eighth in range(seconds * 4):
        t = eighth * 240
        for channel in range(6):
            note = 48 + channel * 5 + (eighth * 7 + channel * 3) % 12
            events += [(t, bytes([0x90 | channel, note, 90])), (t + 220, bytes([0x80 | channel, note, 0]))]
        drum = 36 if eighth % 2 == 0 else 42
        events += [(t, bytes([0x99, drum, 100])), (t + 100, bytes([0x89, drum, 0]))]
    events.sort(key=lambda e: e[0])
    track, last = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20"), 0
    for t, data in events:
        track += vlq(t - last) + data
        last = t
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


if __name__ == "__main__":
    with open(sys.argv[2], "wb") as out:
        out.write(song(int(sys.argv[1])))
