# SPDX-License-Identifier: GPL-2.0-or-later
"""Byte-level pieces the tests' music writers share."""
import struct


def vlq(n):
    """A variable-length number as Standard MIDI files and XMI durations write it."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def iff_chunk(tag, body):
    """An IFF chunk as XMI holds it: its length big-endian, padded to even."""
    data = tag + struct.pack(">I", len(body)) + body
    return data + (b"\x00" if len(body) % 2 else b"")


def interval(ticks):
    """A delay as XMI writes it: bytes below 0x80 that add up."""
    out = b""
    while ticks > 0x7F:
        out += b"\x7f"
        ticks -= 0x7F
    return out + (bytes([ticks]) if ticks else b"")
