#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the fuzzers' seed files: small inputs that between them reach every
rule of the scanner and of the map reader. Run it again after changing it:
python3 tests/fuzz/make_seeds.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from make_check_fixtures import FIXTURES  # noqa: E402

SMF_HEAD = b"MThd\x00\x00\x00\x06\x00\x01\x00\x02\x00\x60"


def map_shift(k):
    """First byte of a scanner seed: an even byte k gives entry p = p + k."""
    return bytes([k])


def map_given(entries):
    return bytes([1]) + bytes(entries)


def meta(kind, payload):
    return bytes([0xFF, kind, len(payload)]) + payload


every_meta = b"".join(b"\x00" + meta(t, b"Ab\x1f\x7f\x80\xc1") for t in
                      (0, 1, 2, 3, 4, 5, 6, 7, 0x20, 0x2F, 0x51, 0x54, 0x58, 0x59, 0x7F, 0x21))
every_channel = b"".join(bytes([0xC0 | c, c * 8]) for c in range(16))

scanner = {
    "empty": map_shift(0),
    "short": map_shift(2) + b"MT",
    "bad_header": map_shift(2) + b"RIFF\x00\x00WAVE",
    "smf_no_tag": map_shift(2) + SMF_HEAD + b"\xc1\x05",
    "smf_program": map_shift(10) + SMF_HEAD + b"MTrk\x00\x00\x00\x08\x00\xc1\x05\x00\xff\x2f\x00",
    "every_channel": map_given(range(127, -1, -1)) + SMF_HEAD + b"MTrk" + every_channel,
    "every_meta": map_shift(4) + SMF_HEAD + b"MTrk" + every_meta,
    "sysex": map_shift(6) + SMF_HEAD + b"MTrk\x00\xf0\x05\x41\x10\x16\x12\xf7\x00\xc2\x01",
    "status_as_program": map_shift(8) + SMF_HEAD + b"MTrk\xc1\xc2\x05\xc3\x7f",
    "entry_255": map_given([255] * 128) + SMF_HEAD + b"MTrk\xc9\x7e",
    "tag_restart": map_shift(2) + SMF_HEAD + b"MMTrEVNxMTNT\xc0\x01",
    "xmi": map_shift(12) + b"FORM\x00\x00\x00\x0eXDIRINFO\x00\x00\x00\x02\x01\x00"
    b"CAT \x00\x00\x00\x1cXMIDFORM\x00\x00\x00\x10XMIDEVNT\x00\x00\x00\x08"
    b"\xc1\x05\x91\x3c\x40\x78\xff\x2f\x00",
    "cut_meta": map_shift(2) + SMF_HEAD + b"MTrk\x00\xff\x03\x10Son",
    "cut_program": map_shift(2) + SMF_HEAD + b"MTrk\x00\xc4",
    "long_meta": map_shift(2) + SMF_HEAD + b"MTrk\xff\x01\x81\x01" + b"a" * 128 + b"\xc3\x05",
    # Long enough for whole 64-byte windows with and without events in them.
    "notes_1k": map_shift(14) + SMF_HEAD + b"MTrk"
    + b"".join(bytes([0x00, 0x91, 0x30 + k % 40, 0x40, 0x20, 0x81, 0x30 + k % 40, 0x40]) for k in range(100))
    + b"\x00\xc5\x11" + b"\x10\x91\x3c\x40" * 20 + b"\xff\x01\x05Notes\xf7\xc0",
    "ff_in_delta": map_shift(2) + SMF_HEAD + b"MTrk\x91\x3c\x40\xff\x7f\x02\xc1\x05\xc1\x05",
}


def numbered(count, end=b"\n"):
    return b"".join(str(k).encode() + end for k in range(1, count + 1))


# First byte: 0 for a text that ends at the file's end, 1 for a failed read.
patch_map = {
    "full": b"\x00" + numbered(128),
    "crlf": b"\x00" + numbered(128, b"\r\n"),
    "no_last_line_feed": b"\x00" + numbered(127) + b"77",
    "long_lines": b"\x00" + b"   12\n5 # x\n" + numbered(126),
    "too_short": b"\x00" + numbered(127),
    "ctrl_z": b"\x00" + numbered(127) + b"\x1a",
    "wrapping": b"\x00" + b"300\n-5\n+7\n \t9\n\n0\nabc\n" + numbered(121),
    "failed_read": b"\x01" + numbered(127) + b"12",
}

# The check takes the scanner's first byte; its seeds are the hand-made
# hazard files, the scanner's seeds and the example music.
check = {name.split(".")[0]: map_shift(2) + data for name, data in FIXTURES.items() if name.endswith((".mid", ".xmi", ".bin"))}
check.update({"scanner_" + name: data for name, data in scanner.items()})
for example in ("example.mid", "example.xmi"):
    with open(os.path.join(HERE, "..", "..", "data", example), "rb") as music:
        check[example.replace(".", "_")] = map_given(range(127, -1, -1)) + music.read()


def iff(tag, body):
    """An IFF chunk; an odd body gets the pad byte its length leaves out."""
    return tag + len(body).to_bytes(4, "big") + body + b"\x00" * (len(body) % 2)


def xmi_songs(*events, timbres=False):
    songs = b"".join(iff(b"FORM", b"XMID" + (iff(b"TIMB", b"\x01\x00\x05\x00") if timbres else b"")
                         + iff(b"EVNT", e)) for e in events)
    return iff(b"FORM", b"XDIR" + iff(b"INFO", len(events).to_bytes(2, "little"))) + iff(b"CAT ", b"XMID" + songs)


GM_ON = b"\xf0\x05\x7e\x7f\x09\x01\xf7"
MT32_RESET = b"\xf0\x0a\x41\x10\x16\x12\x7f\x00\x00\x01\x00\xf7"

# What the Standard MIDI writer treats apart: a GM System On or none at the
# start, bends, XMI controllers and loops, notes of length 0, overlapping and
# restruck keys, a velocity of 0, a length whose first byte is a program
# change status, tempo and end-of-track events, channel 10's programs, music
# after the end, empty songs, a song without FORM XDIR.
check.update({
    "xmi_writer_notes": map_shift(2) + xmi_songs(
        GM_ON + MT32_RESET + b"\xc1\x05\xb1\x07\x64\xe1\x00\x50\x91\x3c\x40\x00\x91\x3e\x40\x14"
        b"\x0a\x91\x3e\x50\x0a\x91\x40\x00\x05\x0a\x92\x30\x40\xc0\x00\xff\x51\x03\x07\xa1\x20"
        b"\x7f\x7f\x02\xff\x2f\x00\x05\x91\x3c\x40\x10",
        b"\xc9\x10\x99\x24\x60\x08\xb0\x74\x02\x30\xb0\x75\x7f\xb0\x72\x01\xff\x06\x03end", timbres=True),
    "xmi_writer_odd": map_given(range(127, -1, -1))
    + iff(b"FORM", b"XMID" + iff(b"EVNT", b"\x10\xe9\x7f\x7f\x90\x7f\x7f\x81\x00\x3c\xf0\x05\x7e\x7f\x09\x01\xf7")),
    "xmi_writer_empty_songs": map_shift(4) + xmi_songs(b"", b"\xb3\x6e\x7f\x93\x40\x20\x01\x20")
    + iff(b"FORM", b"XMID"),
})

for folder, seeds in (("scanner", scanner), ("patch_map", patch_map), ("check", check)):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as out:
            out.write(data)
