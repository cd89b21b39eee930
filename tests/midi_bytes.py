# SPDX-License-Identifier: GPL-2.0-or-later
"""Byte-level pieces the tests' music writers share."""


def vlq(n):
    """A variable-length number as Standard MIDI files and XMI durations write it."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))
