#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the example music: example.mid (a Standard MIDI file) and
example.xmi (an Extended MIDI file), both for an MT-32, into this directory.

Every byte is spelled out below, so the files can be read against their
source and made again: python3 data/make_examples.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def be32(n):
    return struct.pack(">I", n)


def le16(n):
    return struct.pack("<H", n)


def chunk(tag, body):
    # A chunk's length is four bytes, big-endian, and does not count the
    # eight-byte header. A length byte from 0xC0 to 0xCF would be taken for
    # a program change by the converter, so the examples avoid them.
    length = be32(len(body))
    assert not any(0xC0 <= b <= 0xCF for b in length), (tag, len(body))
    return tag + length + body


def meta(kind, payload):
    assert len(payload) < 0x80  # one length byte, the same in both readings
    return bytes([0xFF, kind, len(payload)]) + payload


# --- Standard MIDI file, format 1, three tracks, 96 ticks a quarter note ---

QUARTER = 0x60  # 96 ticks; a one-byte delta time
EIGHTH = 0x30


def smf_note(channel, key, velocity, length):
    """Delta 0, note on, the note's length as the delta time of its note off."""
    return bytes([0x00, 0x90 | channel, key, velocity, length, 0x80 | channel, key, 0x40])


conductor = (
    b"\x00" + meta(0x03, b"KALVEN example")            # track name
    + b"\x00" + meta(0x02, b"Made for KALVEN's tests")  # copyright notice
    + b"\x00" + meta(0x51, b"\x07\xa1\x20")            # tempo: 500000 us a quarter (120 bpm)
    + b"\x00" + meta(0x58, b"\x04\x02\x18\x08")        # time signature 4/4
    + b"\x00" + meta(0x59, b"\x00\x00")                # key signature C major
    + b"\x00" + meta(0x06, b"Verse")                   # marker
    + b"\x00" + meta(0x2F, b"")                        # end of track
)

# An MT-32 system-exclusive message (Roland DT1, master volume 100):
# F0, the length as a variable-length number, then 41 10 16 12, the address
# 10 00 16, the value 64, the checksum 76 and the closing F7.
mt32_volume = bytes([0xF0, 0x0A, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16, 0x64, 0x76, 0xF7])

keys = (
    b"\x00" + meta(0x03, b"Keys")
    + b"\x00" + mt32_volume
    + b"\x00" + bytes([0xC1, 0x03])        # channel 2: program 4, ElecPiano1
    + b"\x00" + bytes([0xB1, 0x07, 0x64])  # channel 2: volume 100
    + b"\x00" + meta(0x04, b"Electric piano")
    + smf_note(1, 0x3C, 0x50, QUARTER)     # C4
    + smf_note(1, 0x40, 0x50, QUARTER)     # E4
    + smf_note(1, 0x43, 0x50, QUARTER)     # G4
    + b"\x00" + bytes([0xC1, 0x20])        # channel 2: program 33, Fantasy
    + b"\x00" + bytes([0x91, 0x48, 0x50])  # C5, held
    + bytes([QUARTER, 0x81, 0x48, 0x40])
    + b"\x00" + meta(0x2F, b"")
)

band = (
    b"\x00" + meta(0x03, b"Band")
    + b"\x00" + bytes([0xC2, 0x30])        # channel 3: program 49, Str Sect 1
    + b"\x00" + bytes([0xC3, 0x44])        # channel 4: program 69, Slap Bass1
    + b"\x00" + bytes([0xC4, 0x5F])        # channel 5: program 96, Brs Sect 1
    + b"\x00" + bytes([0x92, 0x37, 0x40])  # strings G3
    + b"\x00" + bytes([0x93, 0x24, 0x60])  # bass C2
    + b"\x00" + bytes([0x99, 0x24, 0x64])  # rhythm part, channel 10: bass drum
    + bytes([EIGHTH]) + bytes([0x99, 0x2A, 0x50])  # closed hi-hat
    + bytes([EIGHTH]) + bytes([0x99, 0x26, 0x64])  # snare
    + b"\x00" + bytes([0x94, 0x43, 0x50])  # brass G4
    + bytes([QUARTER]) + bytes([0x84, 0x43, 0x40])
    + b"\x00" + bytes([0x93, 0x24, 0x00])  # bass off, as note on with velocity 0
    + b"\x00" + bytes([0x82, 0x37, 0x40])  # strings off
    + b"\x00" + meta(0x2F, b"")
)

smf = (
    chunk(b"MThd", struct.pack(">HHH", 1, 3, QUARTER))  # format 1, 3 tracks, 96 ticks
    + chunk(b"MTrk", conductor)
    + chunk(b"MTrk", keys)
    + chunk(b"MTrk", band)
)

# --- Extended MIDI file: one sequence, 120 ticks a second ---
# Delays are sums of bytes below 0x80; a note on carries its own length as a
# variable-length number and has no note off; there is no running status.

evnt = (
    meta(0x51, b"\x07\xa1\x20")           # tempo, as the sequence tools write it
    + bytes([0xC1, 0x03])                 # channel 2: program 4, ElecPiano1
    + bytes([0xC2, 0x20])                 # channel 3: program 33, Fantasy
    + bytes([0xB1, 0x07, 0x64])           # channel 2: volume 100
    + bytes([0x91, 0x3C, 0x40, 0x3C])     # C4 for 60 ticks
    + bytes([0x3C])                       # delay 60
    + bytes([0x92, 0x43, 0x40, 0x78])     # G4 for 120 ticks
    + bytes([0x99, 0x24, 0x64, 0x10])     # rhythm part: bass drum
    + bytes([0x78])                       # delay 120
    + meta(0x2F, b"")                     # end of track
)
if len(evnt) % 2:
    evnt_chunk = chunk(b"EVNT", evnt) + b"\x00"  # IFF pads a chunk to an even length
else:
    evnt_chunk = chunk(b"EVNT", evnt)

timb = le16(2) + bytes([0x03, 0x00, 0x20, 0x00])  # two timbres: (patch 3, bank 0), (patch 32, bank 0)
form_xmid = chunk(b"FORM", b"XMID" + chunk(b"TIMB", timb) + evnt_chunk)
xmi = (
    chunk(b"FORM", b"XDIR" + chunk(b"INFO", le16(1)))  # one sequence
    + chunk(b"CAT ", b"XMID" + form_xmid)
)

for name, data in (("example.mid", smf), ("example.xmi", xmi)):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
    print(f"{name}: {len(data)} bytes")
