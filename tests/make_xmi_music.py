#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes XMI music for the tests of --write-smf into a directory, and
beside it expected.json: for every file and song, the notes as an XMI player
sounds them (start and end in seconds, channel, key, velocity), the program
changes it makes (channel, program, both from 0) and the song's length.

Usage: make_xmi_music.py DIRECTORY

The files:
  songs.xmi      two songs under FORM XDIR and CAT XMID, with a TIMB chunk,
                 a tempo event that an XMI player ignores, a long interval,
                 a note of duration 0, two overlapping notes of one key, a
                 note ending where the same key starts again, a pitch bend,
                 a program change on channel 10, a FOR without a NEXT and a
                 BREAK, a marker
                 and an MT-32 system-exclusive message;
  lone.xmi       one song in a FORM XMID without FORM XDIR, with an
                 odd-length EVNT and its pad byte;
  truncated.xmi  songs.xmi with its second song's events cut short;
  plus-one.txt   a map that makes program p into p + 1.
XMI runs at 120 ticks a second, whatever tempo it holds.
"""
import json
import pathlib
import struct
import sys

from midi_bytes import iff_chunk as chunk, interval, vlq

TICKS_PER_SECOND = 120



class Song:
    """Events at absolute ticks, written in time order with intervals."""

    def __init__(self):
        self.events = []  # (tick, order, bytes)
        self.notes = []
        self.programs = []
        self.end = 0

    def add(self, tick, data):
        self.events.append((tick, len(self.events), data))
        self.end = max(self.end, tick)

    def note(self, tick, channel, key, velocity, duration):
        self.add(tick, bytes([0x90 | channel, key, velocity]) + vlq(duration))
        # A player sounds a note of duration 0 for one tick.
        length = max(duration, 1)
        self.notes.append([tick / TICKS_PER_SECOND, (tick + length) / TICKS_PER_SECOND, channel, key, velocity])

    def program(self, tick, channel, program, sounds=True):
        self.add(tick, bytes([0xC0 | channel, program]))
        if sounds:
            self.programs.append([channel, program])

    def events_bytes(self):
        out = b""
        now = 0
        for tick, _, data in sorted(self.events):
            out += interval(tick - now) + data
            now = tick
        return out + b"\xff\x2f\x00"

    def length(self):
        last_off = max((n[1] for n in self.notes), default=0)
        return max(self.end / TICKS_PER_SECOND, last_off)


def first_song():
    song = Song()
    song.add(0, b"\xff\x06\x05Verse")                                  # a marker
    song.add(0, b"\xff\x51\x03\x0f\x42\x40")                           # a tempo that XMI ignores
    # MT-32 master volume 100 (DT1 to 10 00 16, checksum 0x76).
    song.add(0, b"\xf0\x0a\x41\x10\x16\x12\x10\x00\x16\x64\x76\xf7")
    song.program(0, 1, 4)                                              # channel 2: ElecPiano1
    song.program(0, 9, 10, sounds=False)                               # channel 10: left out
    song.add(0, b"\xb1\x07\x64")                                       # volume
    song.add(0, b"\xb1\x74\x00")                                       # a FOR with no NEXT
    song.note(0, 1, 60, 100, 60)
    song.note(30, 1, 60, 90, 60)                                       # overlaps the first
    song.note(120, 1, 64, 80, 0)                                       # duration 0
    song.note(130, 1, 67, 80, 20)
    song.note(150, 1, 67, 70, 20)                                      # starts where the last ends
    song.add(160, b"\xe1\x00\x50")                                     # a pitch bend
    song.note(170, 9, 36, 110, 10)                                     # a drum
    song.add(180, b"\xb1\x75\x00")                                     # a BREAK: CC 117 below 64
    song.note(480, 1, 72, 100, 90)                                     # after a long interval
    song.add(700, b"\xff\x01\x04tail")                                 # a rest after the last note
    return song


def second_song():
    song = Song()
    song.program(0, 2, 32)                                             # channel 3: AcouBass1
    for i in range(8):
        song.note(i * 15, 2, 40 + i, 100, 14)
    song.note(130, 3, 50, 60, 300)                                     # ends after the song's last event
    return song


def third_song():
    song = Song()
    song.program(0, 4, 48)
    song.note(5, 4, 55, 100, 133)
    return song


def xmi_song(song, timbres=b""):
    body = b"XMID"
    if timbres:
        body += chunk(b"TIMB", struct.pack("<H", len(timbres) // 2) + timbres)
    body += chunk(b"EVNT", song.events_bytes())
    return chunk(b"FORM", body)


# What the MT-32's parts 1 to 8, on channels 2 to 9, play at power-on.
POWER_ON = [0x44, 0x30, 0x5F, 0x4E, 0x29, 0x03, 0x6E, 0x7A]


def power_on(song):
    """The channels a part receives that play before their first program change, with its power-on program."""
    first = {}
    for tick, order, data in sorted(song.events):
        kind, channel = data[0] & 0xF0, data[0] & 0x0F
        if kind in (0x90, 0xC0) and channel not in first and 1 <= channel <= 8:
            first[channel] = kind
    return [[c, POWER_ON[c - 1]] for c in sorted(first) if first[c] == 0x90]


def expected(songs):
    return [{"notes": s.notes, "programs": s.programs, "power_on": power_on(s), "seconds": s.length()} for s in songs]


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    one, two = first_song(), second_song()
    info = chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", 2)))
    songs = info + chunk(b"CAT ", b"XMID" + xmi_song(one, b"\x04\x00\x20\x01") + xmi_song(two))
    (out / "songs.xmi").write_bytes(songs)

    lone = third_song()
    lone_bytes = xmi_song(lone)
    evnt = lone.events_bytes()
    assert len(evnt) % 2 == 1, "the lone song's EVNT is meant to be odd, with a pad byte"
    (out / "lone.xmi").write_bytes(lone_bytes)

    # Cut inside the second song's EVNT: its chunk length promises more.
    cut = songs.rindex(b"EVNT") + 8 + 5
    (out / "truncated.xmi").write_bytes(songs[:cut])

    (out / "plus-one.txt").write_text("".join(f"{p + 1}\n" for p in range(1, 129)))
    (out / "expected.json").write_text(
        json.dumps({"songs.xmi": expected([one, two]), "lone.xmi": expected([lone])}, indent=1))


if __name__ == "__main__":
    main()
