#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes small music files into a directory, one for each way KALVEN's
single pass can hurt a file, with plus-one.txt, a map that changes every
program number (program p becomes p + 1).

Usage: make_check_fixtures.py DIRECTORY
Each file's name says what kalven-check should find: NAME.STATUS.mid (or
.xmi, .bin), STATUS being kalven-check's exit status for it with that map.
"""
import pathlib
import struct
import sys


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def smf(*tracks, division=100):
    header = chunk(b"MThd", struct.pack(">HHH", 1, len(tracks), division))
    return header + b"".join(chunk(b"MTrk", t + b"\x00\xff\x2f\x00") for t in tracks)


def xmi_song(events):
    body = b"XMID" + chunk(b"TIMB", b"\x01\x00\x05\x00") + chunk(b"EVNT", events + b"\xff\x2f\x00")
    if len(body) % 2:
        body += b"\x00"
    return chunk(b"FORM", body)


def xmi(*songs):
    info = chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", len(songs))))
    return info + chunk(b"CAT ", b"XMID" + b"".join(songs))


# One second a quarter note: at 100 ticks a quarter, a tick is 10 ms.
SLOW_TEMPO = b"\x00\xff\x51\x03\x0f\x42\x40"
NOTE = b"\x91\x3c\x40\x10\x81\x3c\x40"

FIXTURES = {
    # Program changes on two channels and a note; nothing else is touched.
    "clean.0.mid": smf(SLOW_TEMPO + b"\x00\xc1\x05\x00\xc9\x10\x00" + NOTE),
    # A delta time of two bytes whose first is 0xC1: the pass maps the second.
    "delta-time.1.mid": smf(SLOW_TEMPO + b"\xc1\x05" + NOTE),
    # A delta time beginning 0xFF: the pass takes a meta event there and
    # copies the program change behind it unmapped.
    "swallowed.1.mid": smf(SLOW_TEMPO + b"\xff\x01\xc1\x05\x00" + NOTE),
    # A program change and two more under running status.
    "running-status.1.mid": smf(b"\x00\xc1\x05\x10\x06\x10\x07\x00" + NOTE),
    # Two songs; the second one's length ends in 0xC4, so the pass maps the
    # "X" of its form type.
    "two-songs.2.xmi": xmi(xmi_song(b"\xc1\x05\x91\x3c\x40\x10"),
                           xmi_song(b"\xc2\x07" + b"\x01" * 167)),
    "not-music.3.bin": b"RIFF....WAVEfmt ",
    # The track says 100 bytes; the file ends after 3.
    "truncated.2.mid": chunk(b"MThd", struct.pack(">HHH", 0, 1, 100)) + b"MTrk" + struct.pack(">I", 100)
    + b"\x00\xc1\x05",
}


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in FIXTURES.items():
        (out / name).write_bytes(data)
    (out / "plus-one.txt").write_text("".join(f"{p % 128 + 1}\n" for p in range(1, 129)))


if __name__ == "__main__":
    main()
