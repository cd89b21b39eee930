#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the fixtures of kalven-check --write-smf's rendering for a General
MIDI device into a directory: one row a rule of the rendering, each built as
a Standard MIDI file (NAME.mid, the set-up in its first track and the notes
in the others) and as an XMI song with the same set-up (NAME.xmi), with the
map spread.txt (line k holds (7k mod 128) + 1, so that a program mapped by
the wrong line shows).

Usage: make_render_fixtures.py DIRECTORY

Beside them:
  runs.txt       a line a run: its name, the file it writes under out/, the
                 source, then the options;
  expected.json  for each run, what each file written must hold: every note
                 (start and end tick, written channel and key, and the
                 program, bend range, pan, fine tune, volume and reverb a
                 General MIDI device has on that channel at it; "any" where
                 no rule decides, such as the bend range of a channel that
                 bends no more), every pitch bend with its range, the master
                 volumes, the channels written, the counts the JSON gives
                 and words its line says.

What a file must hold is worked out here from the MT-32's own behaviour, the
set-up its messages make moment by moment, as the rules of the rendering say
a General MIDI device is to be told of it.
"""
import json
import math
import pathlib
import struct
import sys

from midi_bytes import vlq

POWER_ON = [0x44, 0x30, 0x5F, 0x4E, 0x29, 0x03, 0x6E, 0x7A]  # parts 1 to 8, program bytes
POWER_ON_PANPOTS = [7, 7, 7, 7, 11, 3, 14, 0]  # 14 fully left, 7 centred
# The General MIDI key of rhythm timbres r01 to r30 (timbre values 64 to 93).
RHYTHM_KEYS = [35, 38, 50, 47, 41, 40, 42, 46, 49, 51, 37, 39, 56, 62, 63,
               64, 65, 66, 60, 61, 67, 68, 54, 75, 70, 72, 71, 69, 73, 44]
ANY = "any"  # no rule decides it
TIMBRE_NAMES = {"Flute 2": 74, "Trumpet 1": 57}  # a timbre's name: the General MIDI program it gives

GM_ON = b"\xf0\x7e\x7f\x09\x01\xf7"
GS_RESET = b"\xf0\x41\x10\x42\x12\x40\x00\x7f\x00\x41\xf7"
XG_ON = b"\xf0\x43\x10\x4c\x00\x00\x7e\x00\xf7"
RESETS = (GM_ON, GS_RESET, XG_ON)
# The controllers the MT-32 receives; 124 to 127 it takes as 123. The loop
# controllers 111, 116 and 117 it ignores, but players of the file follow.
RECEIVED = {1, 6, 7, 10, 11, 64, 100, 101, 121, 123, 124, 125, 126, 127, 111, 116, 117}
XMI_CONTROLLERS = range(110, 121)  # an XMI's own, never rendered as controllers

PATCH_TEMP = 0x03 << 14
TIMBRE_TEMP = 0x04 << 14
ALL_RESET = 0x7F << 14
RHYTHM_SETUP = PATCH_TEMP + (1 << 7) + 0x10
PATCH_MEMORY = 0x05 << 14
SYSTEM = 0x10 << 14
DISPLAY = 0x20 << 14


def map_value(line):
    """The spread map: the General MIDI program (from 1) on map line `line`."""
    return (line * 7) % 128 + 1


def up(x):
    """Half away from zero, as the rules' round() is meant (no fixture sits on a half)."""
    return math.floor(x + 0.5)


def panpot_cc(value):
    """A panpot (0 to 14, 14 left) as General MIDI's CC 10 (0 left)."""
    return up((14 - value) * 127 / 14)


def address(linear):
    return bytes([(linear >> 14) & 0x7F, (linear >> 7) & 0x7F, linear & 0x7F])


def dt1(linear, data, unit=0x10):
    payload = address(linear) + bytes(data)
    return b"\xf0\x41" + bytes([unit]) + b"\x16\x12" + payload + bytes([(128 - sum(payload) % 128) % 128]) + b"\xf7"


def chunk(tag, body):
    return tag + struct.pack(">I", len(body)) + body


def padded(tag, body):
    return chunk(tag, body) + (b"\x00" if len(body) % 2 else b"")


class Fixture:
    """The events of one piece of music, each at a tick of a track (of an SMF)
    and of a song (of an XMI, which merges the tracks)."""

    def __init__(self, name, tracks=2, fmt=1, division=96, songs=1):
        self.name, self.tracks, self.fmt, self.division, self.songs = name, tracks, fmt, division, songs
        self.events = []  # (song, tick, track, seq, kind, data)
        self.setup = []   # the set-up file's messages, sent before each song
        self.offs_as_note_on = False
        self.timb = []  # the first XMI song's TIMB chunk: (patch, bank) from 0

    def _add(self, song, tick, track, kind, data):
        self.events.append((song, tick, track, len(self.events), kind, data))

    # Channels and programs from 1.
    def note(self, tick, channel, key, duration=20, velocity=100, track=1, song=0):
        self._add(song, tick, track, "note", (channel - 1, key, velocity, duration))

    def program(self, tick, channel, program, track=1, song=0):
        self._add(song, tick, track, "channel", bytes([0xC0 | (channel - 1), program - 1]))

    def cc(self, tick, channel, control, value, track=1, song=0):
        self._add(song, tick, track, "channel", bytes([0xB0 | (channel - 1), control, value]))

    def raw(self, tick, data, track=1, song=0, smf_only=False):
        """Any channel message, as its bytes."""
        self._add(song, tick, track, "smf-channel" if smf_only else "channel", bytes(data))

    def packets(self, ticks, message, track=0, song=0):
        """A system-exclusive message split into F0 and F7 packets at `ticks`
        in an SMF (taking effect at the last), whole in an XMI."""
        size = -(-len(message) // len(ticks))
        pieces = [message[i:i + size] for i in range(0, len(message), size)]
        self._add(song, ticks[-1], track, "packets", (bytes(message), list(zip(ticks, pieces))))

    def bend(self, tick, channel, value=0x3000, track=1, song=0):
        self._add(song, tick, track, "channel", bytes([0xE0 | (channel - 1), value & 0x7F, value >> 7]))

    def sysex(self, tick, message, track=0, song=0):
        self._add(song, tick, track, "sysex", bytes(message))

    def mt32(self, tick, linear, data, track=0, song=0):
        self.sysex(tick, dt1(linear, data), track, song)

    def meta(self, tick, kind, data, track=0, song=0, smf_only=False):
        self._add(song, tick, track, "smf-meta" if smf_only else "meta", (kind, bytes(data)))

    # The Standard MIDI file.
    def smf(self):
        tracks = [[] for _ in range(self.tracks)]
        for song, tick, track, seq, kind, data in self.events:
            if song > 0:
                continue  # an XMI's later songs
            if kind == "note":
                channel, key, velocity, duration = data
                tracks[track].append((tick, 1, seq, bytes([0x90 | channel, key, velocity])))
                off = bytes([0x90 | channel, key, 0]) if self.offs_as_note_on else bytes([0x80 | channel, key, 64])
                # A note's end comes before what starts at its tick.
                tracks[track].append((tick + duration, 0, seq, off))
            elif kind in ("meta", "smf-meta"):
                tracks[track].append((tick, 1, seq, bytes([0xFF, data[0]]) + vlq(len(data[1])) + data[1]))
            elif kind == "sysex":
                tracks[track].append((tick, 1, seq, b"\xf0" + vlq(len(data) - 1) + data[1:]))
            elif kind == "packets":
                for i, (at, piece) in enumerate(data[1]):
                    body = piece[1:] if i == 0 else piece
                    tracks[track].append((at, 1, seq, (b"\xf0" if i == 0 else b"\xf7") + vlq(len(body)) + body))
            else:
                tracks[track].append((tick, 1, seq, data))
        body = chunk(b"MThd", struct.pack(">HHH", self.fmt, self.tracks, self.division))
        ends = []
        for events in tracks:
            events.sort()
            out, now, status = bytearray(), 0, None
            for tick, _, _, data in events:
                out += vlq(tick - now)
                now = tick
                if data[0] < 0xF0 and data[0] == status:
                    out += data[1:]  # running status
                else:
                    out += data
                status = data[0] if data[0] < 0xF0 else None
            end = max([now] + [t for t, _, _, _ in events])
            out += vlq(end - now) + b"\xff\x2f\x00"
            ends.append(end)
            body += chunk(b"MTrk", bytes(out))
        return body, ends

    # The XMI: each song's tracks merged in time.
    def xmi(self):
        forms = []
        for song in range(self.songs):
            events = sorted((tick, track, seq, kind, data) for s, tick, track, seq, kind, data in self.events
                            if s == song and kind not in ("smf-meta", "smf-channel"))
            out, now = bytearray(), 0
            for tick, _, _, kind, data in events:
                wait = tick - now
                while wait > 0x7F:
                    out.append(0x7F)
                    wait -= 0x7F
                if wait:
                    out.append(wait)
                now = tick
                if kind == "note":
                    channel, key, velocity, duration = data
                    out += bytes([0x90 | channel, key, velocity]) + vlq(duration)
                elif kind == "meta":
                    out += bytes([0xFF, data[0]]) + vlq(len(data[1])) + data[1]
                elif kind in ("sysex", "packets"):
                    whole = data if kind == "sysex" else data[0]
                    out += b"\xf0" + vlq(len(whole) - 1) + whole[1:]
                else:
                    out += data
            out += b"\xff\x2f\x00"
            timb = b""
            if song == 0 and self.timb:
                timb = padded(b"TIMB", struct.pack("<H", len(self.timb)) + b"".join(bytes(t) for t in self.timb))
            forms.append(padded(b"FORM", b"XMID" + timb + padded(b"EVNT", bytes(out))))
        info = padded(b"FORM", b"XDIR" + padded(b"INFO", struct.pack("<H", self.songs)))
        return info + padded(b"CAT ", b"XMID" + b"".join(forms))


class Part:
    def __init__(self, program):
        self.load(factory_patch(program), program)
        self.level = None   # the CC 7 its output level was written as
        self.pan = None     # the CC 10 its pan was written as
        self.program_known = True
        self.gm = None

    def load(self, patch, program):
        self.program = program
        self.group, self.timbre = patch["group"], patch["timbre"]
        self.key_shift, self.fine_tune, self.bender = patch["key_shift"], patch["fine_tune"], patch["bender"]
        self.reverb = patch["reverb"]
        self.line = line_of(patch, program)
        self.program_known = True
        self.gm = None  # a General MIDI program a timbre's name gave, over the line


def factory_patch(program):
    """Program byte 0 to 127: group A timbre p for the first 64, B for the rest."""
    return {"group": program // 64, "timbre": program % 64, "key_shift": 24, "fine_tune": 50, "bender": 12, "reverb": 1}


def line_of(patch, program):
    """The map line a program change to this patch calls for (lines from 1)."""
    if patch["group"] == 0:
        return patch["timbre"] + 1
    if patch["group"] == 1:
        return 65 + patch["timbre"]
    return program + 1


def counts():
    return {"programs_at_start": 0, "pans_at_start": 0, "pans_mirrored": 0, "notes_transposed": 0, "fine_tunes": 0, "volumes": 0,
            "rhythm_keys_moved": 0, "rhythm_keys_kept": 0, "master_volumes": 0, "reverbs": 0, "notes_folded": 0, "not_received": 0,
            "resets_left_out": 0, "notes_left_out": {"channel_not_received": 0}, "library_timbres": [],
            "as_it_is": False}


class Device:
    """The MT-32 as one song's messages set it up, and what a General MIDI
    device must be told of it."""

    def __init__(self, playing=(), unit=0x10):
        self.playing = set(playing)  # the source channels with notes
        self.unit = unit  # the unit number followed
        self.channels = list(range(1, 10))  # parts 1 to 8 and the rhythm part: 0-based channels, 16 off
        self.memory = [factory_patch(p) for p in range(128)]
        self.parts = [Part(POWER_ON[i]) for i in range(8)]
        self.rhythm_pan = None
        self.rhythm_level = None  # the rhythm channel's CC 7
        self.rhythm_keys = {}
        self.reverb = {}  # written channel: CC 91
        self.level_now = {}  # written channel: the reverb level last written
        self.reverb_channels = set()
        self.counts = counts()
        self.master = []

    def part_of(self, channel):
        """The lowest part that receives the channel: 0 to 7, 8 the rhythm part, None."""
        for part, on in enumerate(self.channels):
            if on == channel:
                return part
        return None

    def written(self, channel):
        rhythm = self.channels[8]
        if rhythm < 16 and rhythm != 9:
            if channel == rhythm:
                return 9
            if channel == 9:
                return rhythm
        return channel

    def received(self):
        return sorted({self.written(c) for c in self.channels if c < 16})

    def mt32(self, message, tick):
        """A DT1 to the MT-32: each byte written where it goes."""
        start = message[5] << 14 | message[6] << 7 | message[7]
        data = message[8:-2]
        if start == ALL_RESET:
            self.all_reset(tick)
            return
        timbres, names = set(), {}
        for i, value in enumerate(data):
            at = start + i
            if PATCH_TEMP <= at < PATCH_TEMP + 16 * 8:
                part, field = divmod(at - PATCH_TEMP, 16)
                self.part_temp(part, field, value, timbres)
            elif RHYTHM_SETUP <= at < RHYTHM_SETUP + 4 * 85:
                key, field = divmod(at - RHYTHM_SETUP, 4)
                if field == 0:
                    self.rhythm_keys[24 + key] = value
            elif PATCH_MEMORY <= at < PATCH_MEMORY + 8 * 128:
                program, field = divmod(at - PATCH_MEMORY, 8)
                name = {0: "group", 1: "timbre", 2: "key_shift", 3: "fine_tune", 4: "bender", 6: "reverb"}.get(field)
                if name:
                    self.memory[program][name] = value
            elif SYSTEM <= at < SYSTEM + 23:
                self.system(at - SYSTEM, value, tick)
            elif TIMBRE_TEMP <= at < TIMBRE_TEMP + 246 * 8:
                part, field = divmod(at - TIMBRE_TEMP, 246)
                if field < 10:
                    names.setdefault(part, {})[field] = value
        # A part's timbre written whole plays what its name says.
        for part, name in names.items():
            if len(name) == 10:
                self.parts[part].gm = TIMBRE_NAMES[bytes(name[i] for i in range(10)).decode().strip()]
        # A part given a timbre straight plays the line it names; a memory
        # timbre the line of the program the part last called up.
        for part in sorted(timbres):
            p = self.parts[part]
            if p.group == 0:
                p.line = p.timbre + 1
            elif p.group == 1:
                p.line = 65 + p.timbre
            elif p.group == 2:
                p.line = p.program + 1
            p.program_known = True

    def part_temp(self, part, field, value, timbres):
        p = self.parts[part]
        deciding = self.channels[part] < 16 and self.part_of(self.channels[part]) == part
        if field in (0, 1):
            setattr(p, "group" if field == 0 else "timbre", value)
            timbres.add(part)
        elif field == 2:
            p.key_shift = value
        elif field == 3:
            if value != p.fine_tune and deciding:
                self.counts["fine_tunes"] += 1
            p.fine_tune = value
        elif field == 4:
            p.bender = value
        elif field == 6 and value <= 1:
            was, p.reverb = p.reverb, value
            if deciding and was != value:
                self.reverb_switch(self.written(self.channels[part]), value)
        elif field == 8:
            p.level = up(value * 127 / 100)
            self.counts["volumes"] += deciding
        elif field == 9:
            p.pan = panpot_cc(value)
            self.counts["pans_mirrored"] += deciding

    def reverb_switch(self, out, on):
        """A part's reverb switch turned: its channel dry, or at the level in force."""
        self.reverb[out] = self.level_now.get(out, 40) if on else 0
        self.reverb_channels.add(out)
        self.counts["reverbs"] += 1

    def system(self, field, value, tick):
        if field == 3:
            for channel in self.received():
                level = up(value * 127 / 7)
                self.level_now[channel] = level
                source = next(c for c in range(16) if self.written(c) == channel)
                part = self.part_of(source)
                dry = part is not None and part < 8 and not self.parts[part].reverb
                self.reverb[channel] = 0 if dry else level
                self.reverb_channels.add(channel)
                self.counts["reverbs"] += 1
        elif 13 <= field < 22:
            self.channels[field - 13] = value
        elif field == 22:
            self.master.append([tick, up(value * 16383 / 100)])
            self.counts["master_volumes"] += 1

    def all_reset(self, tick):
        """The MT-32's all parameters reset: every part as at power-on."""
        self.channels = list(range(1, 10))
        self.memory = [factory_patch(p) for p in range(128)]
        self.rhythm_keys = {}
        for i in range(8):
            self.parts[i] = Part(POWER_ON[i])
        for channel in self.playing:
            part = self.part_of(channel)
            if part is None:
                continue
            self.counts["volumes"] += 1
            if part == 8:
                self.rhythm_level = 127
            else:
                self.parts[part].level = 127
                self.parts[part].pan = panpot_cc(POWER_ON_PANPOTS[part])
                self.counts["pans_mirrored"] += 1
        self.master.append([tick, 16383])
        self.counts["master_volumes"] += 1
        # Reverb back to the start's, on the channels the parts now receive.
        if self.level_now:
            for channel in self.received():
                self.reverb[channel] = 40
                self.reverb_channels.add(channel)
                self.counts["reverbs"] += 1
        self.level_now = {}

    def reset(self):
        """A General MIDI, GS or XG device reset, which the MT-32 ignores: left
        out, and everything stays as it was."""
        self.counts["resets_left_out"] += 1


def render(fixture, song, as_it_is=False, xmi=False, first_parts=None, unit=0x10):
    """What a General MIDI device must be sent for one song (the whole of an
    SMF): the notes with what is in force at each, the bends, the master
    volumes and the counts."""
    events = []
    for s, tick, track, seq, kind, data in fixture.events:
        if s == song and not (xmi and kind == "smf-channel"):
            if kind == "packets":
                kind, data = "sysex", data[0]
            events.append((tick, track, seq, "channel" if kind == "smf-channel" else kind, data))
    events.sort()
    # The ticks at which each channel bends, for "the channel bends after it".
    bends = {}
    for tick, track, seq, kind, data in events:
        if kind == "channel" and data[0] & 0xF0 == 0xE0:
            bends.setdefault(data[0] & 0x0F, []).append((tick, track, seq))
    device = Device({data[0] if kind == "note" else None for _, _, _, kind, data in events} - {None}, unit)
    if first_parts is None:
        first_parts = {}
        render(fixture, song, as_it_is, xmi, first_parts, unit)
        probe = False
    else:
        probe = True
    # A part that plays has its power-on pan at the start.
    for part in set(first_parts.values()):
        if part is not None and part < 8 and not as_it_is:
            device.parts[part].pan = panpot_cc(POWER_ON_PANPOTS[part])
            device.counts["pans_at_start"] += 1
    first_program, noted = {}, set()
    for tick, track, seq, kind, data in events:
        if kind == "channel" and data[0] & 0xF0 == 0xC0:
            first_program.setdefault(data[0] & 0x0F, (tick, track, seq))
    notes, bent, allowed = [], [], set()
    rpn = {}  # each channel's parameter for data entry
    banks = {}  # an XMI's bank changes (CC 114), each channel's last
    pans, volumes = {}, {}  # for a file as it is: its own pans, volumes, programs
    programs = {}
    if not as_it_is:
        for message in fixture.setup:
            device.mt32(message, 0)
    for tick, track, seq, kind, data in events:
        moment = (tick, track, seq)
        if kind == "sysex":
            if data in RESETS and not as_it_is and not (data == GM_ON and tick == 0 and track == 0):
                device.reset()
            elif data[:5] == b"\xf0\x41" + bytes([device.unit]) + b"\x16\x12" and not as_it_is:
                device.mt32(data, tick)
            continue
        if kind not in ("note", "channel"):
            continue
        channel = data[0] if kind == "note" else data[0] & 0x0F
        command = 0x90 if kind == "note" else data[0] & 0xF0
        if as_it_is:
            allowed.add(channel)
            if command == 0xC0:
                programs[channel] = data[1] + 1
            elif command == 0xB0 and data[1] in (7, 10):
                (volumes if data[1] == 7 else pans)[channel] = data[2]
            elif command == 0xE0:
                bent.append([tick, channel, 2])
            elif command == 0x90:
                _, key, velocity, duration = data
                notes.append({"tick": tick, "end": tick + duration, "channel": channel, "key": key,
                              "program": programs.get(channel), "bend": 2, "pan": pans.get(channel), "fine": 0,
                              "volume": volumes.get(channel), "reverb": None})
            continue
        part = device.part_of(channel)
        if probe and command == 0x90:
            first_parts.setdefault(channel, part)
        if part is None:
            if command == 0x90:
                device.counts["notes_left_out"]["channel_not_received"] += 1
                noted.add(channel)
            continue
        rhythm = part == 8
        p = None if rhythm else device.parts[part]
        if command == 0xB0 and xmi and data[1] == 114:
            banks[channel] = data[2]
        if command == 0xC0 and xmi and channel != 9:
            bank = banks.get(channel, 0)
            timbre = {"channel": channel + 1, "bank": bank, "program": data[1] + 1}
            listed = (data[1], bank) in fixture.timb and song == 0
            if (bank or listed) and timbre not in device.counts["library_timbres"]:
                device.counts["library_timbres"].append(timbre)
        if command == 0xB0 and xmi and data[1] in XMI_CONTROLLERS:
            continue
        if command in (0xA0, 0xD0) or (command == 0xB0 and (data[1] not in RECEIVED or (rhythm and data[1] == 10))):
            device.counts["not_received"] += 1
            continue
        if command == 0xB0 and data[1] == 6 and rpn.get(channel) != (0, 0):
            device.counts["not_received"] += 1
            continue
        if command == 0xB0 and data[1] in (101, 100):
            was = rpn.get(channel, (127, 127))
            rpn[channel] = (data[2], was[1]) if data[1] == 101 else (was[0], data[2])
        out = device.written(channel)
        allowed.add(out)
        if command == 0xC0:
            if rhythm:
                continue
            tuned, wet = p.fine_tune, p.reverb
            for i in range(8):
                if device.channels[i] == channel:
                    device.parts[i].load(device.memory[data[1]], data[1])
            device.counts["fine_tunes"] += p.fine_tune != tuned
            if p.reverb != wet:
                device.reverb_switch(out, p.reverb)
        elif command == 0xB0 and data[1] == 10:
            pan = 127 - data[2]
            device.counts["pans_mirrored"] += 1
            if rhythm:
                device.rhythm_pan = pan
            for i in range(8):
                if device.channels[i] == channel:
                    device.parts[i].pan = pan
        elif command == 0xB0 and data[1] == 7 and rhythm:
            device.rhythm_level = data[2]
        elif command == 0xB0 and data[1] == 7:
            for i in range(8):
                if device.channels[i] == channel:
                    device.parts[i].level = data[2]
        elif command == 0xE0:
            if not rhythm:
                bent.append([tick, out, p.bender])
        elif command == 0x90:
            _, key, velocity, duration = data
            # A channel that plays before its first program change is given
            # its part's power-on program.
            if channel not in noted and not rhythm and moment < first_program.get(channel, (1 << 30,)):
                device.counts["programs_at_start"] += 1
            noted.add(channel)
            if rhythm:
                timbre = device.rhythm_keys.get(key)
                written = key
                if timbre is not None and 64 <= timbre < 94:
                    written = RHYTHM_KEYS[timbre - 64]
                    device.counts["rhythm_keys_moved"] += written != key
                elif timbre is not None and velocity > 0:
                    # A memory timbre: no fixture names one after a drum.
                    device.counts["rhythm_keys_kept"] += 1
            else:
                written = key + p.key_shift - 24
                device.counts["notes_transposed"] += written != key
                # The MT-32 plays a key outside 12 to 108 the nearest octave inside.
                folded = written
                while folded < 12:
                    folded += 12
                while folded > 108:
                    folded -= 12
                device.counts["notes_folded"] += folded != written
                written = folded
            bends_later = any(b >= moment for b in bends.get(channel, []))
            if rhythm:
                program, bend, pan, fine, volume = None, ANY, device.rhythm_pan, 0, device.rhythm_level
            else:
                program = p.gm if p.gm is not None else map_value(p.line) if p.program_known else ANY
                bend = p.bender if bends_later else ANY
                pan, fine, volume = p.pan, p.fine_tune - 50, p.level
            notes.append({"tick": tick, "end": tick + duration, "channel": out, "key": written,
                          "program": program, "bend": bend, "pan": pan, "fine": fine, "volume": volume,
                          "reverb": device.reverb.get(out)})
    allowed |= device.reverb_channels
    device.counts["as_it_is"] = as_it_is
    # Whether the rendering writes GM System On itself.
    opens = not any(e[0] == 0 and e[3] == "sysex" and e[4] == GM_ON for e in events)
    return {"opens": opens, "notes": sorted(notes, key=lambda n: (n["tick"], n["channel"], n["key"])),
            "bends": sorted(bent), "master": device.master, "counts": device.counts,
            "channels": sorted(allowed)}


def kept(fixture, song):
    """An XMI song's meta events and system-exclusive messages, in order, each
    at its tick: what its Standard MIDI file keeps (no reset but GM System On
    at tick 0)."""
    events = sorted((tick, track, seq, "sysex" if kind == "packets" else kind, data[0] if kind == "packets" else data)
                    for s, tick, track, seq, kind, data in fixture.events
                    if s == song and kind in ("sysex", "meta", "packets"))
    events = [e for e in events if not (e[3] == "sysex" and e[4] in RESETS and not (e[4] == GM_ON and e[0] == 0))]
    return [[tick, data.hex() if kind == "sysex" else (bytes([0xFF, data[0]]) + data[1]).hex()]
            for tick, _, _, kind, data in events]


# The rows: each is a function that fills a fixture.

def layout(f):
    """Format 1, three tracks, a tempo map, meta events and an MT-32 message
    kept where they are; two channels bend under the factory range."""
    f.tracks = 3
    f.meta(0, 0x03, b"Conductor", smf_only=True)
    f.meta(0, 0x58, b"\x04\x02\x18\x08", smf_only=True)
    f.meta(0, 0x51, b"\x07\xa1\x20", smf_only=True)
    f.mt32(0, DISPLAY, b"Layout")
    f.meta(192, 0x51, b"\x06\x1a\x80", smf_only=True)
    f.meta(192, 0x06, b"B")
    f.meta(600, 0x01, b"end")
    f.meta(0, 0x03, b"Lead", track=1, smf_only=True)
    f.program(0, 2, 5)
    for tick, key, duration in ((10, 60, 40), (60, 64, 40), (120, 67, 80), (300, 72, 100)):
        f.note(tick, 2, key, duration)
    f.bend(130, 2)
    f.meta(0, 0x03, b"Drums", track=2, smf_only=True)
    for tick, key in ((0, 36), (96, 38), (192, 42)):
        f.note(tick, 10, key, 10, track=2)
    f.program(20, 3, 33, track=2)
    f.note(30, 3, 48, 200, track=2)
    f.bend(100, 3, 0x1000, track=2)


def reset(f):
    """Program 5's patch tuned +25 cents with a bend range of 7, part 1's
    level and pan, and pans on channels 3 and 10; then a GM System On, a GS
    reset and an XG System On, which the MT-32 ignores: they are left out,
    and what was in force stays, across a chord that sounds through them."""
    f.mt32(0, PATCH_MEMORY + 8 * 4, [0, 4, 24, 75, 7, 0, 1, 0])
    f.program(5, 2, 5)
    f.program(5, 3, 1)
    f.mt32(10, PATCH_TEMP + 8, [80, 2])
    f.cc(20, 3, 10, 100)
    f.cc(20, 10, 10, 30)
    for base, reset_message in ((40, None), (240, GM_ON), (440, GS_RESET), (640, XG_ON)):
        if reset_message:
            f.sysex(base - 40, reset_message)
        f.note(base, 2, 60)
        f.bend(base + 10, 2)
        f.note(base, 3, 62)
        f.note(base, 10, 36)
    f.note(30, 4, 60, 700)
    f.note(30, 4, 64, 700)


def ignored(f):
    """What the MT-32 does not receive is left out: bank select, effect
    sends, NRPN, another controller, data entry for an RPN but the bender
    range's, channel and key pressure, a pan on the rhythm channel; CC 124
    to 127 become all notes off; the loop controllers stay."""
    f.program(0, 2, 1)
    for control, value in ((0, 1), (32, 2), (91, 100), (93, 90), (99, 1), (98, 8), (6, 10), (71, 30),
                           (101, 0), (100, 1), (6, 70), (38, 5)):
        f.cc(5, 2, control, value)
    f.raw(5, [0xD1, 90])
    f.raw(5, [0xA1, 60, 90])
    f.cc(5, 10, 10, 20)
    f.cc(5, 10, 91, 50)
    f.cc(5, 2, 111, 0, track=1)
    # A FOR with no NEXT and a BREAK: kept and said, no loop to follow.
    f.raw(5, [0xB1, 116, 0], smf_only=True)
    f.raw(5, [0xB1, 117, 20], smf_only=True)
    f.note(10, 2, 60, 60)
    f.raw(20, [0xA1, 60, 40])
    f.note(10, 10, 36)
    f.cc(100, 3, 124, 0)
    f.cc(100, 3, 127, 0)
    f.cc(100, 3, 7, 90)
    f.note(110, 3, 62)


def split(f):
    """MT-32 messages split into an F0 packet and F7 packets, joined into
    whole messages at the last packet: part 1's panpot and level, then
    master volume 70."""
    f.packets([10, 20, 30], dt1(PATCH_TEMP + 8, [80, 2]))
    f.packets([40, 40], dt1(SYSTEM + 22, [70]))
    f.program(0, 2, 1)
    f.note(5, 2, 60)
    f.note(50, 2, 62)


def all_reset(f):
    """An all parameters reset mid-song: programs, channels, pans, levels,
    rhythm keys, master volume and reverb as at power-on."""
    f.program(0, 2, 20)
    f.mt32(0, PATCH_TEMP + 9, [0])
    f.mt32(0, PATCH_TEMP + 4 * 16 + 8, [50])
    f.mt32(0, SYSTEM + 15, [11])
    f.mt32(0, SYSTEM + 22, [60])
    f.mt32(0, SYSTEM + 3, [7])
    f.mt32(0, RHYTHM_SETUP + 4 * (40 - 24), [64 + 8])
    for tick in (10, 210):
        for channel, key in ((2, 60), (4, 62), (6, 64), (10, 40), (12, 65)):
            f.note(tick, channel, key)
    f.mt32(100, ALL_RESET, [0])


def timbre_temp(f):
    """Part 1's timbre written whole in the timbre temporary area plays what
    its name says, until the part's next program change; part 2's name
    written in part changes nothing."""
    f.program(0, 2, 1)
    f.program(0, 3, 1)
    f.note(10, 2, 60)
    f.note(10, 3, 60)
    f.mt32(50, TIMBRE_TEMP, b"Flute 2   " + bytes([0, 0, 0, 0]))
    f.mt32(50, TIMBRE_TEMP + 246, b"Trump")
    f.note(60, 2, 62)
    f.note(60, 3, 62)
    f.program(100, 2, 5)
    f.note(110, 2, 64)


def dry(f):
    """Program 10's patch has its reverb switch off: its channel is dry while
    its part plays it, through a reverb level written meanwhile; part 2's
    switch turned off in the patch temporary area."""
    f.mt32(0, PATCH_MEMORY + 8 * 9, [0, 9, 24, 50, 12, 0, 0, 0])
    f.program(5, 2, 10)
    f.program(5, 3, 1)
    for channel in (2, 3):
        f.note(10, channel, 60)
        f.note(60, channel, 62)
    f.mt32(50, SYSTEM + 3, [5])
    f.program(100, 2, 1)
    f.note(110, 2, 64)
    f.mt32(150, PATCH_TEMP + 16 + 6, [0])
    f.note(160, 3, 64)
    f.program(200, 3, 10)
    f.program(200, 2, 10)
    f.note(210, 2, 65)


def unit(f):
    """MT-32 messages to unit numbers 0x10 and 0x11: only the one
    --device-id names (0x10 without it) is followed, part 1's level from
    it."""
    f.program(0, 2, 1)
    f.note(10, 2, 60)
    f.sysex(50, dt1(PATCH_TEMP + 8, [40], unit=0x10))
    f.sysex(50, dt1(PATCH_TEMP + 8, [80], unit=0x11))
    f.note(60, 2, 62)


def library(f):
    """An XMI's TIMB chunk and bank changes (CC 114) call up timbres of the
    game's library, which the file does not hold: said, channel by channel;
    a program of bank 0 not in the chunk is the MT-32's own. In a Standard
    MIDI file CC 114 is a controller the MT-32 ignores."""
    f.timb = [(5, 0), (9, 3)]
    f.program(0, 2, 6)
    f.cc(0, 3, 114, 2)
    f.program(1, 3, 10)
    f.program(0, 4, 7)
    f.program(2, 4, 6)
    for channel in (2, 3, 4):
        f.note(10, channel, 60)
    f.program(50, 2, 6)
    f.cc(50, 3, 114, 0)
    f.program(51, 3, 11)
    f.note(60, 3, 62)


def power_pans(f):
    """Parts 1 to 8 play: each has its power-on pan from the start, parts 1
    to 4 centred, 5 left of centre, 6 right of it, 7 fully left, 8 fully
    right; a pan the music sends holds from there on."""
    for channel in range(2, 10):
        f.note(10, channel, 50 + channel)
    f.cc(50, 7, 10, 127)
    f.note(60, 7, 70)


def channels(f):
    """No system-exclusive message: channel 1 and 11 to 16 reach no part."""
    f.program(0, 1, 10)
    f.cc(0, 1, 10, 40)
    f.cc(0, 16, 7, 90)
    f.program(0, 2, 20)
    for channel, key in ((1, 60), (2, 62), (10, 36), (11, 64), (12, 65), (13, 66), (14, 67), (15, 68), (16, 69)):
        f.note(10, channel, key)
    f.bend(20, 1)
    f.bend(20, 16)
    f.note(100, 1, 70)


def moved(f):
    """Parts 1 to 8 moved to channels 1 to 8, the rhythm part to 9: channel
    9 is written as 10, channel 10 is received no more, channel 1 plays and
    bends as part 1; later the rhythm part goes back to 10."""
    f.mt32(0, SYSTEM + 13, [0, 1, 2, 3, 4, 5, 6, 7, 8])
    f.program(10, 3, 30)
    f.program(15, 9, 5)
    f.cc(15, 9, 10, 10)
    for channel in range(1, 9):
        f.note(20, channel, 59 + channel, 30)
    f.bend(30, 1)
    f.note(20, 9, 36)
    f.note(20, 10, 38)
    f.mt32(300, SYSTEM + 21, [9])
    f.note(340, 9, 40)
    f.note(340, 10, 42)
    f.note(340, 1, 72)


def shared(f):
    """Part 2 moved onto channel 2 beside part 1: part 1 decides its sound,
    key shift, fine tune and bend range; channel 3 reaches no part."""
    f.mt32(0, SYSTEM + 14, [1])
    f.mt32(0, PATCH_TEMP + 16 + 2, [36, 80, 2])
    f.mt32(50, PATCH_TEMP + 16, [0, 50])
    f.note(10, 2, 60)
    f.bend(20, 2)
    f.note(10, 3, 62)
    f.mt32(100, PATCH_TEMP + 2, [12])
    f.note(150, 2, 60)
    f.bend(160, 2)


def power_on(f):
    """Format 0: channels that play before their first program change get
    their parts' power-on programs; one with a program change first does
    not; none on the rhythm channel."""
    f.tracks, f.fmt = 1, 0
    f.offs_as_note_on = True
    f.mt32(0, DISPLAY, b"Power on", track=0)
    f.note(0, 2, 60, 40, track=0)
    f.note(0, 5, 62, 40, track=0)
    f.program(0, 10, 10, track=0)
    f.note(0, 10, 36, track=0)
    f.program(0, 3, 33, track=0)
    f.note(10, 3, 64, track=0)
    f.note(50, 4, 65, track=0)
    f.program(100, 4, 50, track=0)
    f.note(120, 4, 66, track=0)


def timbre(f):
    """Timbres set straight in the patch temporary area: A 11 plays line 11,
    B 6 line 70, a memory timbre the program's own line; a channel with no
    program change at all plays what its timbre names."""
    for channel in (2, 3):
        f.program(0, channel, 1)
    f.program(0, 4, 100)
    for channel in (2, 3, 4):
        f.note(20, channel, 60)
    f.mt32(100, PATCH_TEMP + 0 * 16, [0, 10])
    f.mt32(100, PATCH_TEMP + 1 * 16, [1, 5])
    f.mt32(100, PATCH_TEMP + 2 * 16, [2, 3])
    f.mt32(100, PATCH_TEMP + 3 * 16, [0, 20])
    for channel in (2, 3, 4, 5):
        f.note(150, channel, 62)


def pan(f):
    """Pan controllers mirrored, the rhythm channel's too, and panpot writes
    in the patch temporary area."""
    f.program(0, 2, 1)
    f.cc(5, 2, 10, 0)
    f.cc(5, 10, 10, 20)
    f.cc(5, 1, 10, 50)
    f.note(10, 2, 60)
    f.note(10, 10, 36)
    f.cc(50, 2, 10, 100)
    f.note(60, 2, 62)
    f.mt32(100, PATCH_TEMP + 9, [3])
    f.mt32(100, PATCH_TEMP + 2 * 16 + 9, [14])
    f.note(150, 2, 64)
    f.note(150, 4, 64)
    f.mt32(200, PATCH_TEMP + 2 * 16 + 9, [10])
    f.mt32(200, PATCH_TEMP + 1 * 16 + 9, [4])
    f.note(250, 4, 65)
    f.note(250, 3, 65)


def bend(f):
    """Bends under the factory range 12, under program 20 given range 2 (and
    timbre A 41) in patch memory, and a range changed mid-song by program
    changes and a patch temporary write."""
    f.mt32(0, PATCH_MEMORY + 8 * 19, [0, 40, 24, 50, 2, 0, 1, 0])
    f.program(5, 2, 1)
    f.note(10, 2, 60, 50)
    f.bend(20, 2)
    f.bend(40, 2, 0x2000)
    f.program(5, 3, 20)
    f.note(10, 3, 62)
    f.bend(20, 3)
    f.program(5, 4, 5)
    f.note(10, 4, 64)
    f.bend(20, 4)
    f.program(100, 4, 20)
    f.note(110, 4, 64)
    f.bend(120, 4)
    f.program(200, 4, 6)
    f.note(210, 4, 64)
    f.bend(220, 4)
    f.mt32(300, PATCH_TEMP + 2 * 16 + 4, [24])
    f.note(310, 4, 64)
    f.bend(320, 4)
    f.program(5, 5, 20)
    f.note(10, 5, 65)
    f.program(5, 6, 1)
    f.note(10, 6, 66)
    f.program(100, 6, 20)
    f.note(110, 6, 66)
    f.bend(120, 6)


def keyshift(f):
    """Program 30 shifted +12 and 31 shifted -24 in patch memory, part 3
    +6 by a patch temporary write: notes pushed out of 12 to 108, and notes
    outside it unshifted on channel 6, are folded into it by octaves; a note
    sounding across a change ends on its own key. An XMI's second song
    starts from the factory set-up: no shift."""
    f.songs = 2
    f.mt32(0, PATCH_MEMORY + 8 * 29, [0, 29, 36, 50, 12, 0, 1, 0])
    f.mt32(0, PATCH_MEMORY + 8 * 30, [0, 30, 0, 50, 12, 0, 1, 0])
    f.program(5, 2, 30)
    for tick, key in ((10, 60), (20, 115), (30, 116), (40, 127)):
        f.note(tick, 2, key, 50)
    f.program(5, 3, 31)
    for tick, key in ((10, 60), (20, 24), (30, 23)):
        f.note(tick, 3, key)
    f.note(10, 10, 40)
    f.program(100, 2, 1)
    f.note(110, 2, 60)
    f.program(5, 4, 1)
    f.mt32(200, PATCH_TEMP + 2 * 16 + 2, [30])
    f.note(210, 4, 60)
    f.note(250, 4, 62, 100)
    f.mt32(300, PATCH_TEMP + 2 * 16 + 2, [24])
    f.note(360, 4, 62)
    for tick, key in ((400, 0), (410, 11), (420, 12), (430, 108), (440, 109), (450, 127)):
        f.note(tick, 6, key)
    # The second song.
    f.program(5, 2, 30, song=1)
    f.note(10, 2, 60, song=1)
    f.program(5, 3, 31, song=1)
    f.note(10, 3, 60, song=1)


def finetune(f):
    """Programs 40 and 41 tuned +25 and -25 cents in patch memory, back to
    none with program 1; part 2 tuned +10 by a patch temporary write; the
    rhythm channel untouched."""
    f.mt32(0, PATCH_MEMORY + 8 * 39, [0, 39, 24, 75, 12, 0, 1, 0])
    f.mt32(0, PATCH_MEMORY + 8 * 40, [0, 40, 24, 25, 12, 0, 1, 0])
    f.program(5, 2, 40)
    f.note(10, 2, 60)
    f.program(100, 2, 41)
    f.note(110, 2, 60)
    f.program(200, 2, 1)
    f.note(210, 2, 60)
    f.program(5, 3, 1)
    f.note(10, 3, 62)
    f.mt32(50, PATCH_TEMP + 16 + 3, [60])
    f.note(110, 3, 62)
    f.note(10, 10, 36)
    f.note(110, 10, 36)


def level(f):
    """Output levels 80, 0 and 100 written in the patch temporary area."""
    for channel in (2, 3, 5):
        f.program(0, channel, 1)
        f.note(10, channel, 60)
    f.mt32(50, PATCH_TEMP + 8, [80])
    f.mt32(50, PATCH_TEMP + 16 + 8, [0])
    f.mt32(50, PATCH_TEMP + 3 * 16 + 8, [100])
    for channel in (2, 3, 5):
        f.note(100, channel, 62)


def rhythm(f):
    """Rhythm keys 40 and 50 pointed at Crash Cym and Tambourine, key 45 at
    a memory timbre; a note sounding across the write ends on its key."""
    for key in (40, 50, 45):
        f.note(10, 10, key)
    f.note(90, 10, 40, 60)
    f.mt32(100, RHYTHM_SETUP + 4 * (40 - 24), [64 + 8])
    f.mt32(100, RHYTHM_SETUP + 4 * (50 - 24), [64 + 22])
    f.mt32(100, RHYTHM_SETUP + 4 * (45 - 24), [5])
    for key in (40, 50, 45, 41):
        f.note(200, 10, key, 10)
    f.program(0, 2, 1)
    f.note(200, 2, 40)


def system(f):
    """Master volume 80 then 100; reverb level 5 on the channels the nine
    parts receive, then part 8 turned off and reverb level 7 on eight."""
    f.mt32(0, SYSTEM + 22, [80])
    f.mt32(100, SYSTEM + 3, [5])
    f.mt32(200, SYSTEM + 22, [100])
    f.mt32(300, SYSTEM + 20, [16])
    f.mt32(400, SYSTEM + 3, [7])
    f.program(1, 2, 1)
    f.program(1, 9, 1)
    for tick in (50, 150, 350, 450):
        f.note(tick, 2, 60)
        f.note(tick, 9, 62)
        f.note(tick, 10, 36)


def gm(f):
    """General MIDI music: GM System On at the start."""
    f.sysex(0, GM_ON)
    f.meta(0, 0x51, b"\x07\xa1\x20", smf_only=True)
    f.program(0, 1, 10)
    f.program(0, 2, 20)
    f.program(0, 10, 1)
    f.cc(0, 2, 10, 30)
    f.note(10, 1, 60)
    f.note(10, 2, 62)
    f.note(10, 10, 36)
    f.bend(20, 2)
    f.cc(50, 2, 10, 90)
    f.note(60, 2, 64)


def gmlike(f):
    """No message to any device, and notes on channels 1 and 12, which no
    factory part receives: likely music for General MIDI."""
    f.program(0, 1, 41)
    f.program(0, 12, 74)
    f.program(0, 2, 33)
    f.cc(0, 12, 10, 20)
    for channel, key in ((1, 60), (12, 72), (2, 36), (10, 38)):
        f.note(10, channel, key)
    f.note(50, 1, 62)
    f.bend(60, 12)
    f.note(70, 12, 74)


def mt32ch1(f):
    """MT-32 messages, and notes on channel 1, which no part receives: they
    are left out, as the MT-32 never played them."""
    f.mt32(0, PATCH_TEMP + 8, [90])
    f.program(0, 2, 5)
    f.note(10, 1, 60)
    f.note(30, 1, 62)
    f.note(10, 2, 64)
    f.note(10, 10, 36)


def gmsetup(f):
    """A GM System On at tick 0, then an MT-32 set-up that moves parts 1 to 8
    to channels 1 to 8: music for the MT-32, channel 9 received no more."""
    f.sysex(0, GM_ON)
    f.mt32(0, SYSTEM + 13, [0, 1, 2, 3, 4, 5, 6, 7, 9])
    f.program(0, 1, 5)
    for channel, key in ((1, 60), (2, 62), (9, 64), (10, 36)):
        f.note(10, channel, key)


def setup(f):
    """Nothing to a device but a GM System On at tick 0, and a set-up file
    (setup.syx) that sets part 1's level and the master volume: with it the
    music is the MT-32's."""
    f.sysex(0, GM_ON)
    f.program(0, 2, 5)
    f.note(10, 2, 60)
    f.note(10, 1, 62)
    f.note(10, 10, 36)
    f.setup = [dt1(PATCH_TEMP + 8, [80]), dt1(SYSTEM + 22, [80])]


ROWS = [layout, reset, ignored, split, all_reset, timbre_temp, dry, unit, library, power_pans, channels, moved,
        shared, power_on, timbre, pan, bend, keyshift, finetune, level, rhythm, system, gm, gmlike, mt32ch1, gmsetup,
        setup]

# Written as they are for General MIDI; each also rendered with --any-device.
AS_IT_IS = ("gm", "channels", "gmlike")
OPTIONS = {"setup": "--setup setup.syx"}

# Words each line says, beyond the counts.
SAYS = {
    "layout": ["bend range 12 on 2 channels"],
    "channels": ["; written as it is, for General MIDI"],
    "any-channels": ["8 notes on channels 1, 11, 12, 13, 14, 15 and 16 left out (no MT-32 part receives them)"],
    "gmlike": ["; written as it is, for General MIDI"],
    "any-gmlike": ["4 notes on channels 1 and 12 left out (no MT-32 part receives them)"],
    "mt32ch1": ["2 notes on channel 1 left out (no MT-32 part receives it)"],
    "gmsetup": ["1 note on channel 9 left out (no MT-32 part receives it)"],
    "setup": ["1 note on channel 1 left out (no MT-32 part receives it)", "1 master volume", "1 part volume"],
    "moved": ["2 notes on channels 9 and 10 left out (no MT-32 part receives them)"],
    "pan": ["6 pans mirrored"],
    "power_pans": ["8 power-on pans set"],
    "library-xmi": ["3 programs calling up a timbre of the game's library, which the file does not hold "
                    "(channel 2 bank 0 program 6, channel 3 bank 2 program 10, channel 4 bank 0 program 6)"],
    "reset": ["3 General MIDI, GS or XG resets left out (the MT-32 ignores them)"],
    "ignored": ["messages the MT-32 does not receive left out"],
    "keyshift": ["notes folded by octaves into 12 to 108"],
    "rhythm": ["memory timbre"],
    "gm": ["; written as it is"],
    "any-gm": ["1 note on channel 1 left out (no MT-32 part receives it)", "2 pans mirrored"],
}


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "spread.txt").write_text("".join(f"{map_value(k)}\n" for k in range(1, 129)))
    runs, expected, setup_messages = [], {}, []
    for row in ROWS:
        name = row.__name__
        f = Fixture(name)
        row(f)
        setup_messages += f.setup
        smf_bytes, ends = f.smf()
        (out / f"{name}.mid").write_bytes(smf_bytes)
        (out / f"{name}.xmi").write_bytes(f.xmi())
        as_it_is = name in AS_IT_IS
        # (prefix, written as it is, options, the unit number followed)
        variants = [("", as_it_is, OPTIONS.get(name, ""), 0x10)] + \
            ([("any-", False, "--any-device", 0x10)] if as_it_is else [])
        if name == "unit":
            variants += [("id17-", False, "--device-id 17", 0x11), ("id11-", False, "--device-id 0x11", 0x11)]
        for prefix, plain, options, number in variants:
            smf_source = f"{name}.mid"
            run = f"{prefix}{name}-smf"
            runs.append(f"{run} {prefix}{name}.mid {smf_source} {options}".rstrip())
            whole = render(f, 0, plain, unit=number)
            expected[run] = {"source": smf_source, "kind": "smf", "format": f.fmt, "tracks": f.tracks,
                             "division": f.division, "ends": ends, "as_it_is": plain,
                             "says": SAYS.get(prefix + name, []),
                             "files": [dict(whole, file=f"out/{prefix}{name}.mid", song=None)]}
            run = f"{prefix}{name}-xmi"
            runs.append(f"{run} {prefix}{name}-xmi.mid {name}.xmi {options}".rstrip())
            files = []
            for song in range(f.songs):
                file = f"out/{prefix}{name}-xmi.mid" if f.songs == 1 else f"out/{prefix}{name}-xmi-{song + 1}.mid"
                files.append(dict(render(f, song, plain, xmi=True, unit=number), file=file, song=song + 1, kept=kept(f, song)))
            expected[run] = {"source": f"{name}.xmi", "kind": "xmi", "as_it_is": plain,
                             "says": SAYS.get(f"{prefix}{name}-xmi", SAYS.get(prefix + name, [])), "files": files}
    # A set-up file of two songs, each giving part 1 another level, for --setup-song.
    setup = Fixture("setup-songs", songs=2)
    setup.mt32(0, PATCH_TEMP + 8, [30])
    setup.mt32(0, PATCH_TEMP + 8, [90], song=1)
    (out / "setup-songs.xmi").write_bytes(setup.xmi())
    (out / "setup-songs.mid").write_bytes(setup.smf()[0])
    (out / "setup.syx").write_bytes(b"".join(setup_messages))
    (out / "runs.txt").write_text("".join(r + "\n" for r in runs))
    (out / "expected.json").write_text(json.dumps(expected, indent=1))


if __name__ == "__main__":
    main()
