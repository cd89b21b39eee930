#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes music with loops for the tests of --write-smf into a directory:
each piece as an XMI song and, where the loop is one a Standard MIDI file
holds, as a Standard MIDI file too (NAME.xmi, NAME.mid). Both run at 120
ticks a second: XMI always, the Standard MIDI files at 60 ticks a quarter
and 500000 microseconds a quarter. Every event is on channel 2 and lasts
`LENGTH` ticks, so that its start alone tells where it was played.

Usage: make_loop_fixtures.py DIRECTORY

The pieces (ticks):
  for3       A@0; FOR 3 @60; B@60, C@90; NEXT @120; D@120; the end @150
  endless    A@0; FOR 0 @60; B@60, a note lasting past the NEXT; NEXT @120;
             junk after it and a rest of ten minutes before a last note
  nested     FOR 2 @0; X@0; FOR 3 @30; Y@30; NEXT @60; Z@60; NEXT @90; W@90
  unmatched  a NEXT without a FOR @10, A@0, B@30, a FOR 2 @30 never closed
  break      FOR 2 @0; A@0; BREAK (CC 117 of 0) @30; B@30; NEXT @60; C@60
  shift      FOR 2 @0; A@0; the MT-32 message that shifts part 1 (channel 2)
             up an octave @30; B@30; NEXT @60
  markers    (Standard MIDI only) A@0; loopStart @60; B@60; loopEnd @120; C@120
  cc111      (Standard MIDI only) A@0; CC 111 @60; B@60, C@120; the end @180
  tracks     (Standard MIDI only, format 1) loopStart @60 and loopEnd @120 in
             the first track; A@0, B@60, C@100 (ending at the loop's end)
             and junk @130 in the second; W@70 in a third, which ends @90
  gm         (Standard MIDI only) endless with GM System On: music for
             General MIDI, written as it is
"""
import pathlib
import struct
import sys

from midi_bytes import iff_chunk as chunk, interval, vlq

LENGTH = 20
KEYS = {"A": 60, "B": 62, "C": 64, "D": 65, "W": 67, "X": 69, "Y": 71, "Z": 72, "J": 50, "L": 48}



class Piece:
    """Events at ticks, in the order given at each tick."""

    def __init__(self):
        self.events = []  # (tick, order, kind, data)
        self.end = 0

    def add(self, tick, kind, data):
        self.events.append((tick, len(self.events), kind, data))
        self.end = max(self.end, tick)
        return self

    def note(self, tick, name, length=LENGTH):
        return self.add(tick, "note", (KEYS[name], length))

    def cc(self, tick, controller, value):
        return self.add(tick, "cc", (controller, value))

    def marker(self, tick, text):
        return self.add(tick, "marker", text)

    def sysex(self, tick, data):
        return self.add(tick, "sysex", data)

    def rest_until(self, tick):
        self.end = max(self.end, tick)
        return self

    def xmi(self):
        out = b""
        now = 0
        for tick, _, kind, data in sorted(self.events):
            out += interval(tick - now)
            now = tick
            if kind == "note":
                out += bytes([0x91, data[0], 100]) + vlq(data[1])
            elif kind == "cc":
                out += bytes([0xB1, data[0], data[1]])
            elif kind == "sysex":
                out += b"\xf0" + vlq(len(data)) + data
            else:
                out += b"\xff\x06" + vlq(len(data)) + data.encode()
        out += interval(self.end - now) + b"\xff\x2f\x00"
        song = chunk(b"FORM", b"XMID" + chunk(b"EVNT", out))
        return chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", 1))) + chunk(
            b"CAT ", b"XMID" + song)

    def track(self, gm=False):
        timed = []
        for tick, order, kind, data in self.events:
            if kind == "note":
                timed.append((tick, 1, order, bytes([0x91, data[0], 100])))
                timed.append((tick + data[1], 0, order, bytes([0x81, data[0], 64])))
            elif kind == "cc":
                timed.append((tick, 1, order, bytes([0xB1, data[0], data[1]])))
            elif kind == "sysex":
                timed.append((tick, 1, order, b"\xf0" + vlq(len(data)) + data))
            else:
                timed.append((tick, 1, order, b"\xff\x06" + vlq(len(data)) + data.encode()))
        track = b"\x00\xff\x51\x03\x07\xa1\x20"
        if gm:
            track += b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7"
        now = 0
        for tick, _, _, data in sorted(timed):
            track += vlq(tick - now) + data
            now = tick
        end = max(self.end, now)
        track += vlq(end - now) + b"\xff\x2f\x00"
        # Standard MIDI chunks have no pad byte.
        return b"MTrk" + struct.pack(">I", len(track)) + track

    def smf(self, gm=False):
        return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 60) + self.track(gm)


def format_1(*pieces):
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(pieces), 60) + b"".join(p.track() for p in pieces)


def pieces():
    for3 = Piece().note(0, "A").cc(60, 116, 3).note(60, "B").note(90, "C").cc(120, 117, 127).note(120, "D")
    for3.rest_until(150)

    endless = Piece().note(0, "A").cc(60, 116, 0).note(60, "B", 90).cc(120, 117, 127)
    endless.note(120, "J").note(130, "J").note(200, "J").note(200 + 72000, "L").rest_until(200 + 72000 + 240)

    nested = Piece().cc(0, 116, 2).note(0, "X").cc(30, 116, 3).note(30, "Y").cc(60, 117, 127).note(60, "Z")
    nested.cc(90, 117, 127).note(90, "W").rest_until(120)

    unmatched = Piece().note(0, "A").cc(10, 117, 127).note(30, "B").cc(30, 116, 2).rest_until(60)

    broken = Piece().cc(0, 116, 2).note(0, "A").cc(30, 117, 0).note(30, "B").cc(60, 117, 127).note(60, "C")
    broken.rest_until(90)

    markers = Piece().note(0, "A").marker(60, "loopStart").note(60, "B").marker(120, "loopEnd").note(120, "C")
    markers.rest_until(150)

    # Part 1's key shift to +12 (DT1 to 03 00 02), from its second note on.
    shift = Piece().cc(0, 116, 2).note(0, "A").sysex(30, bytes.fromhex("411016120300022457f7")).note(30, "B")
    shift.cc(60, 117, 127).rest_until(90)

    cc111 = Piece().note(0, "A").cc(60, 111, 0).note(60, "B").note(120, "C").rest_until(180)

    return {"for3": (for3, True), "endless": (endless, True), "nested": (nested, True),
            "unmatched": (unmatched, True), "break": (broken, True), "shift": (shift, True), "markers": (markers, False),
            "cc111": (cc111, False)}


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    all_pieces = pieces()
    for name, (piece, as_xmi) in all_pieces.items():
        (folder / (name + ".mid")).write_bytes(piece.smf())
        if as_xmi:
            (folder / (name + ".xmi")).write_bytes(piece.xmi())
    conductor = Piece().marker(60, "loopStart").marker(120, "loopEnd")
    music = Piece().note(0, "A").note(60, "B").note(100, "C").note(130, "J").rest_until(400)
    # A track that ends inside the loop plays in every pass all the same.
    short = Piece().note(70, "W")
    (folder / "tracks.mid").write_bytes(format_1(conductor, music, short))
    (folder / "gm.mid").write_bytes(all_pieces["endless"][0].smf(gm=True))


if __name__ == "__main__":
    main()
