#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes music for the tests of kalven-check's reading of system-exclusive
messages into a directory: files for General MIDI, GS and XG, files that set
up the MT-32's patches, and beside them spread.txt, a map whose every line
holds another program (line k holds (7k mod 128) + 1), so that a program
mapped by the wrong line shows.

Usage: make_device_fixtures.py DIRECTORY

expected.json tells, for each file: what it was written for and whether
from its channels alone; kalven-check's exit status for it; each system-
exclusive message (offset of its F0, maker, device, and for the MT-32 its
address, area and whether its checksum is right); the programs the file
re-points; and each program change (offset of its program byte, the
program from 1, the map line that the MT-32 set-up in force then calls
for, and the offset of the message that decided it, if any). A field of
null in a message is anything but true.
"""
import json
import pathlib
import struct
import sys

from midi_bytes import vlq

GROUPS = {"A": 0, "B": 1, "memory": 2, "rhythm": 3}


def map_value(line):
    return (line * 7) % 128 + 1


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def roland_sum(payload):
    return (128 - sum(payload) % 128) % 128


def address(linear):
    """Three address bytes of seven bits each."""
    return bytes([(linear >> 14) & 0x7F, (linear >> 7) & 0x7F, linear & 0x7F])


def linear(a1, a2, a3):
    return a1 << 14 | a2 << 7 | a3


def dt1(addr, data, checksum=None):
    """An MT-32 data set, F0 to F7, to device 10."""
    payload = bytes(addr) + bytes(data)
    ss = roland_sum(payload) if checksum is None else checksum
    return b"\xf0\x41\x10\x16\x12" + payload + bytes([ss]) + b"\xf7"


def patch_address(program, at=0):
    return address(linear(0x05, 0, 0) + (program - 1) * 8 + at)


def patch_entry(group, timbre):
    """Group, timbre from 0, key shift none, fine tune none, bender 12,
    assign mode 0, reverb on, unused."""
    return bytes([GROUPS[group], timbre, 24, 50, 12, 0, 1, 0])


GM_ON = b"\xf0\x7e\x7f\x09\x01\xf7"
GM2_ON = b"\xf0\x7e\x7f\x09\x03\xf7"
GS_RESET = b"\xf0\x41\x10\x42\x12\x40\x00\x7f\x00\x41\xf7"
XG_ON = b"\xf0\x43\x10\x4c\x00\x00\x7e\x00\xf7"
MT32_RESET = dt1(address(linear(0x7F, 0, 0)), b"\x00")


class Music:
    """The events of one SMF track or one XMI song, and what the file's
    reader should find in them, by offset within the events."""

    def __init__(self, xmi=False):
        self.xmi = xmi
        self.data = bytearray()
        self.programs = []  # (offset of the program byte, program, channel, line, label)
        self.messages = []  # (offset of F0, expected fields)
        self.labels = {}

    def wait(self, ticks):
        """An XMI interval: bytes below 0x80 that add up."""
        assert self.xmi
        while ticks > 0x7F:
            self.data.append(0x7F)
            ticks -= 0x7F
        if ticks:
            self.data.append(ticks)

    def _delta(self, ticks):
        # An SMF event always has its delta time; an XMI one only a wait.
        if self.xmi:
            self.wait(ticks)
        else:
            self.data += vlq(ticks)

    def raw(self, data, label=None, ticks=0):
        """Bytes as they stand; a label names the span they take."""
        self._delta(ticks)
        if label:
            self.labels[label] = (len(self.data), len(self.data) + len(data))
        self.data += data

    def note(self, channel, ticks=0):
        self._delta(ticks)
        self.data += bytes([0x90 | (channel - 1), 60, 100])
        if self.xmi:
            self.data += vlq(10)
        else:
            self.data += bytes([0, 0x80 | (channel - 1), 60, 0])

    def program(self, channel, program, line=None, set_up_by=None, ticks=0):
        """A program change, channel and program from 1; `line` the map line
        the MT-32 calls for then (the program's own by default)."""
        self._delta(ticks)
        self.data.append(0xC0 | (channel - 1))
        self.programs.append((len(self.data), program, channel, line or program, set_up_by))
        self.data.append(program - 1)

    def sysex(self, message, label=None, ticks=0, **fields):
        """A whole F0 ... F7 message as one event."""
        assert message[0] == 0xF0
        self._delta(ticks)
        self._record(message, label, fields)
        self.data += b"\xf0" + vlq(len(message) - 1) + message[1:]

    def packets(self, message, cuts, label=None, ticks=0, **fields):
        """One message sent as an F0 packet and F7 packets, cut at `cuts`."""
        self._delta(ticks)
        self._record(message, label, fields)
        pieces = [message[a:b] for a, b in zip([0] + cuts, cuts + [len(message)])]
        self.data += b"\xf0" + vlq(len(pieces[0]) - 1) + pieces[0][1:]
        for piece in pieces[1:]:
            self.data += vlq(0) + b"\xf7" + vlq(len(piece)) + piece

    def _record(self, message, label, fields):
        at = len(self.data)
        if label:
            self.labels[label] = at
        if "maker" not in fields:
            fields["maker"] = f"{message[1]:02X}" if len(message) > 2 else None
        if fields.get("device") == "mt32" and "address" not in fields:
            fields["address"] = message[5:8].hex().upper()
        self.messages.append((at, fields))

    def events(self):
        return bytes(self.data) + (b"\xff\x2f\x00" if self.xmi else b"\x00\xff\x2f\x00")


def resolve(music, base, labels):
    """The offsets within the file, given where the events begin."""
    programs = []
    for offset, program, channel, line, label in music.programs:
        entry = {"offset": base + offset, "program": program, "channel": channel, "line": line,
                 "set_up_by": labels[label] if label else None}
        if isinstance(entry["set_up_by"], tuple):
            # A span: the message may be taken to begin anywhere in it.
            entry["set_up_by"], entry["set_up_by_end"] = entry["set_up_by"]
        programs.append(entry)
    messages = [dict(fields, offset=base + offset) for offset, fields in music.messages]
    return programs, messages


def smf(*tracks, division=96):
    header = chunk(b"MThd", struct.pack(">HHH", 1 if len(tracks) > 1 else 0, len(tracks), division))
    data, at, bases = bytearray(header), len(header), []
    for track in tracks:
        body = track.events()
        bases.append(at + 8)
        data += chunk(b"MTrk", body)
        at = len(data)
    return bytes(data), bases


def xmi(*songs):
    info = chunk(b"FORM", b"XDIR" + chunk(b"INFO", struct.pack("<H", len(songs))))
    body, bases = bytearray(b"XMID"), []
    start = len(info) + 8  # the CAT chunk's body
    for song in songs:
        events = song.events()
        form = b"XMID" + chunk(b"TIMB", b"\x00\x00")
        # FORM, its length, its body to the EVNT chunk's header.
        bases.append(start + len(body) + 8 + len(form) + 8)
        form += chunk(b"EVNT", events)
        if len(form) % 2:
            form += b"\x00"
        body += chunk(b"FORM", form)
    return info + chunk(b"CAT ", bytes(body)), bases


def fixture(data_bases, tracks, written_for, likely=False, status=0, setup=(), refuses=None,
            check_messages=True):
    data, bases = data_bases
    labels = {}
    for track, base in zip(tracks, bases):
        for k, v in track.labels.items():
            labels[k] = (base + v[0], base + v[1]) if isinstance(v, tuple) else base + v
    programs, messages = [], []
    for number, (track, base) in enumerate(zip(tracks, bases), 1):
        p, m = resolve(track, base, labels)
        key = "song" if track.xmi else "track"
        for entry in p + m:
            entry[key] = number
        programs += p
        messages += m
    entries = []
    for program, group, timbre, name, label in setup or ():
        entry = {"program": program, "group": group, "timbre": timbre, "from_offset": labels[label]}
        if name is not None:
            entry["name"] = name
        entries.append(entry)
    return data, {
        "written_for": written_for,
        "written_for_likely": likely,
        "status": status,
        "refuses": (written_for != "mt32" and not likely) if refuses is None else refuses,
        "programs": programs,
        "device_messages": sorted(messages, key=lambda m: m["offset"]) if check_messages else None,
        "patch_setup": None if setup is None else entries,  # None: not checked
    }


MT32 = {"device": "mt32", "maker": "41"}


def other_device(message, device):
    music = Music()
    music.sysex(message, device=device)
    music.program(1, 5)
    music.note(1)
    music.note(1, ticks=48)
    return fixture(smf(music), [music], device)


def repoint(checksum=None, reset=False):
    """Programs 5 and 6 to A 20 and B 3 in one message, 70's timbre number
    alone to 11 (group B kept), 100 to A 1; program 9 untouched. A program
    change before the set-up keeps its own line."""
    ok = checksum is None
    music = Music()
    music.program(2, 5, ticks=0)
    music.note(2)
    music.sysex(dt1(patch_address(5), patch_entry("A", 19) + patch_entry("B", 2), checksum), "both",
                ticks=10, checksum_ok=ok, area="patch", **MT32)
    music.sysex(dt1(patch_address(70, at=1), b"\x0a"), "70", area="patch", checksum_ok=True, **MT32)
    music.sysex(dt1(patch_address(100), patch_entry("A", 0)), "100", area="patch", checksum_ok=True, **MT32)
    if reset:
        music.sysex(dt1(address(linear(0x7F, 0, 0)), b"\x00", checksum=0x33), area="reset", checksum_ok=False, **MT32)
    followed = lambda line, label: (line, label) if ok else (None, None)
    music.program(2, 5, *followed(20, "both"), ticks=10)
    music.program(3, 6, *followed(67, "both"))
    music.program(4, 70, 75, "70")
    music.program(5, 100, 1, "100")
    music.program(6, 9)
    music.program(10, 5)  # the rhythm part
    music.note(2, ticks=48)
    if reset:
        music.sysex(MT32_RESET, "reset", ticks=10, area="reset", checksum_ok=True, **MT32)
        music.program(2, 5, 5, "reset", ticks=10)
        music.program(4, 70, 70, "reset")
        music.program(5, 100, 100, "reset")
        music.note(2, ticks=48)
    setup = [(70, "B", 11, None, "70"), (100, "A", 1, None, "100")]
    if ok:
        setup = [(5, "A", 20, None, "both"), (6, "B", 3, None, "both")] + setup
    return fixture(smf(music), [music], "mt32", status=1, setup=None if reset else setup)


def memory_timbre():
    """Timbre memory 2 uploaded as "Spacebells"; program 5 pointed at it,
    program 6 at a rhythm timbre: both keep their own lines."""
    music = Music()
    timbre = b"Spacebells" + bytes(range(236))
    timbre = bytes(b & 0x7F for b in timbre)
    music.sysex(dt1(address(linear(0x08, 0, 0) + 256), timbre), "timbre", area="timbre", checksum_ok=True, **MT32)
    music.sysex(dt1(patch_address(5), patch_entry("memory", 1) + patch_entry("rhythm", 9)), "patch",
                area="patch", checksum_ok=True, **MT32)
    music.program(2, 5, 5, "patch")
    music.program(3, 6, 6, "patch")
    music.note(2, ticks=48)
    return fixture(smf(music), [music], "mt32", status=0,
                   setup=[(5, "memory", 2, "Spacebells", "patch"), (6, "rhythm", 10, None, "patch")])


def part_temp():
    """The first part's sound set straight in the patch temporary area: a
    program change calls up the patch again, by its own line."""
    music = Music()
    music.sysex(dt1(address(linear(0x03, 0, 0)), patch_entry("A", 29) + bytes([100, 64]) + bytes(6)),
                area="patch-temp", checksum_ok=True, **MT32)
    music.note(2)
    music.program(2, 7, ticks=48)
    music.note(2)
    return fixture(smf(music), [music], "mt32", status=0, setup=[])


def rhythm_moved():
    """Parts 4 to 8 left on channels 5 to 9, the rhythm part moved to 11:
    a re-pointed program is followed on channel 2, not on channel 11."""
    music = Music()
    music.sysex(dt1(patch_address(5), patch_entry("A", 19)), "patch", area="patch", checksum_ok=True, **MT32)
    music.sysex(dt1(address(linear(0x10, 0, 0x10)), bytes([4, 5, 6, 7, 8, 10])), area="system",
                checksum_ok=True, **MT32)
    music.program(2, 5, 20, "patch")
    music.program(11, 5)
    music.note(11)
    return fixture(smf(music), [music], "mt32", status=1, setup=[(5, "A", 20, None, "patch")])


def split_packets():
    music = Music()
    message = dt1(patch_address(17), patch_entry("B", 40) + patch_entry("A", 63))
    music.packets(message, [7, 12], "patch", area="patch", checksum_ok=True, **MT32)
    music.program(2, 17, 105, "patch")
    music.program(2, 18, 64, "patch", ticks=20)
    music.note(2)
    return fixture(smf(music), [music], "mt32", status=1,
                   setup=[(17, "B", 41, None, "patch"), (18, "A", 64, None, "patch")])


def entries():
    """A write from the middle of program 5's entry into program 6's, and
    one to the last patch."""
    music = Music()
    music.sysex(dt1(patch_address(5, at=1), bytes([9, 24, 50, 12, 0, 1, 0, 1, 4])), "straddle", area="patch",
                checksum_ok=True, **MT32)
    music.sysex(dt1(patch_address(128), patch_entry("A", 0)), "last", area="patch", checksum_ok=True, **MT32)
    music.program(2, 5, 10, "straddle")
    music.program(3, 6, 69, "straddle")
    music.program(4, 128, 1, "last")
    music.note(2, ticks=48)
    return fixture(smf(music), [music], "mt32", status=1,
                   setup=[(5, "A", 10, None, "straddle"), (6, "B", 5, None, "straddle"), (128, "A", 1, None, "last")])


def escaped():
    """A whole message sent as an F7 escape, which reaches the MT-32 as
    any other."""
    music = Music()
    message = dt1(patch_address(5), patch_entry("A", 19))
    music.raw(b"\xf7" + vlq(len(message)) + message, "escaped")
    music.program(2, 5, 20, "escaped")
    music.note(2, ticks=48)
    return fixture(smf(music), [music], "mt32", status=1, setup=None, check_messages=False)


def packed():
    """Two whole messages in one F0 event: the MT-32 receives both."""
    music = Music()
    both = dt1(patch_address(6), patch_entry("B", 2)) + dt1(patch_address(7), patch_entry("A", 39))
    music.raw(b"\xf0" + vlq(len(both) - 1) + both[1:], "packed")
    music.program(3, 6, 67, "packed")
    music.program(4, 7, 40, "packed")
    music.note(3, ticks=48)
    return fixture(smf(music), [music], "mt32", status=1, setup=None, check_messages=False)


def two_tracks():
    """The set-up in the first track at tick 20; the second track's program
    changes at ticks 0 and 40 come before and after it."""
    first, second = Music(), Music()
    first.sysex(dt1(patch_address(12), patch_entry("B", 63)), "patch", ticks=20, area="patch",
                checksum_ok=True, **MT32)
    second.program(3, 12, ticks=0)
    second.program(3, 12, 128, "patch", ticks=40)
    second.note(3)
    return fixture(smf(first, second), [first, second], "mt32", status=1, setup=[(12, "B", 64, None, "patch")])


def areas():
    """One message to each area, and a request that writes nothing."""
    music = Music()
    cases = [
        ((0x03, 0x00, 0x00), bytes(16), "patch-temp"),
        ((0x03, 0x01, 0x10), bytes([40, 100, 7, 1]), "rhythm-temp"),
        ((0x04, 0x00, 0x00), b"Fiddle    ", "timbre-temp"),
        ((0x05, 0x00, 0x00), patch_entry("A", 0), "patch"),
        ((0x08, 0x00, 0x00), b"Whistle   ", "timbre"),
        ((0x10, 0x00, 0x16), b"\x64", "system"),
        ((0x20, 0x00, 0x00), b" Insert Coin  ", "display"),
        ((0x7F, 0x00, 0x00), b"\x00", "reset"),
    ]
    for addr, data, area in cases:
        music.sysex(dt1(addr, data), area=area, checksum_ok=True, **MT32)
    request = b"\x05\x00\x20" + b"\x00\x00\x08"
    music.sysex(b"\xf0\x41\x10\x16\x11" + request + bytes([roland_sum(request)]) + b"\xf7", device="mt32",
                maker="41", address="050020", checksum_ok=True)
    music.program(2, 5)
    music.note(2, ticks=48)
    return fixture(smf(music), [music], "mt32", status=0, setup=None)


def malformed():
    """Messages of the right length whose content falls short, or carries
    a status byte; none sets anything. A good one after them still does."""
    music = Music()
    short = [
        b"\xf0\x41\x10\x16\x12\x05\x00\x21\x13\xf7",  # data, no checksum
        b"\xf0\x41\x10\x16\x12\x05\x00\x20\xf7",  # an address alone
        b"\xf0\x41\x10\x16\x12\x05\x00\xf7",  # two address bytes
        b"\xf0\x41\x10\x16\xf7",  # no command
        b"\xf0\x41\xf7",  # a maker alone
        b"\xf0\xf7",  # nothing
    ]
    for message in short:
        # None: anything but true.
        if len(message) > 6:
            whole = message[5:8].hex().upper() if len(message) > 8 else None
            music.sysex(message, checksum_ok=None, address=whole, **MT32)
        else:
            music.sysex(message)
    status_inside = dt1(patch_address(5), b"\x01\x93")
    music.sysex(status_inside, **MT32)
    music.sysex(dt1(patch_address(6), patch_entry("A", 29)), "good", area="patch", checksum_ok=True, **MT32)
    music.program(2, 5)
    music.program(2, 6, 30, "good")
    music.note(2, ticks=48)
    return fixture(smf(music), [music], "mt32", status=1, setup=[(6, "A", 30, None, "good")])


def gm_and_mt32():
    """GM System On at tick 0 and then an MT-32 set-up: the reset only clears
    the way, the set-up says the music is the MT-32's."""
    music = Music()
    music.sysex(GM_ON, device="gm")
    music.sysex(dt1(patch_address(5), patch_entry("A", 19)), "patch", area="patch", checksum_ok=True, **MT32)
    # The copy plays as an MT-32 set up so would.
    music.program(2, 5, 20, "patch")
    music.note(2, ticks=48)
    return fixture(smf(music), [music], "mt32", status=1, setup=[(5, "A", 20, None, "patch")])


def likely_gm():
    music = Music()
    music.program(1, 5)
    music.note(1)
    music.note(1, ticks=48)
    return fixture(smf(music), [music], "gm", likely=True, refuses=False)


def xmi_songs():
    """The first song re-points program 5; the second plays it again from
    the factory set-up."""
    one, two = Music(xmi=True), Music(xmi=True)
    one.sysex(dt1(patch_address(5), patch_entry("A", 19)), "patch", area="patch", checksum_ok=True, **MT32)
    one.program(2, 5, 20, "patch")
    one.note(2)
    one.wait(30)
    two.program(2, 5)
    two.note(2)
    two.wait(30)
    return fixture(xmi(one, two), [one, two], "mt32", status=1, setup=[(5, "A", 20, None, "patch")])


def gs_xmi():
    song = Music(xmi=True)
    song.sysex(GS_RESET, device="gs")
    song.program(2, 5)
    song.note(2)
    song.wait(30)
    return fixture(xmi(song), [song], "gs")


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    fixtures = {
        "gm.mid": other_device(GM_ON, "gm"),
        "gm2.mid": other_device(GM2_ON, "gm"),
        "gs.mid": other_device(GS_RESET, "gs"),
        "xg.mid": other_device(XG_ON, "xg"),
        "gs.xmi": gs_xmi(),
        "likely-gm.mid": likely_gm(),
        "repoint.mid": repoint(),
        "bad-checksum.mid": repoint(checksum=0x11),
        "reset.mid": repoint(reset=True),
        "memory-timbre.mid": memory_timbre(),
        "part-temp.mid": part_temp(),
        "rhythm-moved.mid": rhythm_moved(),
        "packets.mid": split_packets(),
        "two-tracks.mid": two_tracks(),
        "entries.mid": entries(),
        "escaped.mid": escaped(),
        "packed.mid": packed(),
        "areas.mid": areas(),
        "malformed.mid": malformed(),
        "gm-and-mt32.mid": gm_and_mt32(),
        "songs.xmi": xmi_songs(),
    }
    expected = {}
    for name, (data, facts) in fixtures.items():
        (out / name).write_bytes(data)
        for program in facts["programs"]:
            assert data[program["offset"]] == program["program"] - 1, (name, program)
        for message in facts["device_messages"] or ():
            assert data[message["offset"]] == 0xF0, (name, message)
        expected[name] = facts
    (out / "spread.txt").write_text("".join(f"{map_value(k)}\n" for k in range(1, 129)))
    # Line 7 holds 0; line 12 is six characters with its line feed.
    lines = [f"{map_value(k)}\n" for k in range(1, 129)]
    lines[6], lines[11] = "0\n", "12   \n"
    (out / "doubtful-map.txt").write_text("".join(lines))
    (out / "expected.json").write_text(json.dumps(expected, indent=1))


if __name__ == "__main__":
    main()
