#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the fixtures of memory timbres chosen by their names into a
directory: music that uploads a timbre and calls it up by a patch
(patch), by a write to the patch temporary area (temp) and by the rhythm
set-up (rhythm), a name that says nothing (nothing), a timbre uploaded twice
under two names (twice), each as NAME.mid and NAME.xmi; music with no
set-up (plain.mid, plain.xmi of two songs) and its set-up apart, as
setup.syx and as setup-in.mid, a set-up of a part's pan, volume, timbre
and fine tune (setup-part.syx), and two bad set-up files; a timbre map
(timbres.txt) that gives "Flute 2" another program, and a bad one.

Usage: make_timbre_fixtures.py DIRECTORY
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from make_render_fixtures import Fixture, dt1, PATCH_TEMP, RHYTHM_SETUP, PATCH_MEMORY  # noqa: E402

TIMBRE_MEMORY = 0x08 << 14


def upload(timbre, name):
    """Memory timbre `timbre` (from 1) under `name`, with a common part of its own."""
    return dt1(TIMBRE_MEMORY + 256 * (timbre - 1), name.ljust(10).encode() + bytes([0, 0, 15, 0]))


def to_memory(program, timbre):
    """Patch `program` (from 1) pointed at memory timbre `timbre` (from 1)."""
    return dt1(PATCH_MEMORY + 8 * (program - 1), [2, timbre - 1, 24, 50, 12, 0, 1, 0])


def patch(f):
    f.sysex(0, upload(1, "Flute 2"))
    f.sysex(0, to_memory(1, 1))
    f.program(10, 2, 1)
    f.note(20, 2, 60)


def temp(f):
    f.sysex(0, upload(2, "Str Ens 2"))
    f.sysex(5, dt1(PATCH_TEMP, [2, 1]))  # part 1 plays memory timbre 2
    f.note(20, 2, 60)


def rhythm(f):
    f.sysex(0, upload(3, "Kick 1"))
    f.sysex(0, dt1(RHYTHM_SETUP + 4 * (40 - 24), [2]))  # key 40 plays memory timbre 3
    f.note(20, 10, 40)


def nothing(f):
    f.sysex(0, upload(1, "Custom 12"))
    f.sysex(0, to_memory(1, 1))
    f.program(10, 2, 1)
    f.note(20, 2, 60)


def twice(f):
    f.sysex(0, upload(1, "Flute 2"))
    f.sysex(0, to_memory(1, 1))
    f.program(10, 2, 1)
    f.note(20, 2, 60)
    f.sysex(30, upload(1, "Trumpet 1"))
    f.program(40, 2, 1)
    f.note(50, 2, 62)


def plain(f):
    for song in range(f.songs):
        f.program(10, 2, 1, song=song)
        f.note(20, 2, 60, song=song)


SETUP = upload(1, "Flute 2") + to_memory(1, 1)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for make in (patch, temp, rhythm, nothing, twice):
        f = Fixture(make.__name__)
        make(f)
        (out / f"{make.__name__}.mid").write_bytes(f.smf()[0])
        (out / f"{make.__name__}.xmi").write_bytes(f.xmi())
    f = Fixture("plain")
    plain(f)
    (out / "plain.mid").write_bytes(f.smf()[0])
    f = Fixture("plain", songs=2)
    plain(f)
    (out / "plain.xmi").write_bytes(f.xmi())
    (out / "setup.syx").write_bytes(SETUP)
    f = Fixture("setup-in")
    f.sysex(0, upload(1, "Flute 2"))
    f.sysex(0, to_memory(1, 1))
    (out / "setup-in.mid").write_bytes(f.smf()[0])
    # The first part panned hard right (the MT-32's 0) at level 50, and a fine tune.
    (out / "setup-part.syx").write_bytes(dt1(PATCH_TEMP, [0, 5, 24, 75]) + dt1(PATCH_TEMP + 8, [50, 0]))
    (out / "not-setup.syx").write_bytes(b"hello, MT-32")
    (out / "cut-setup.syx").write_bytes(SETUP + b"\x00\x01")
    (out / "timbres.txt").write_text('# the game\'s flute is a trumpet\n"Flute 2" = 57  # GM 57\n')
    (out / "bad-timbres.txt").write_text("Flute 2 = 57\n\nFlute 1 = 200\n")


if __name__ == "__main__":
    main()
