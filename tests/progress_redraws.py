# SPDX-License-Identifier: GPL-2.0-or-later
"""The progress line through a pseudo-terminal: kalven-check over a folder
of thousands of small files redraws it at most ten times a second, however
quickly the files go, and its bar keeps one width for the whole run.

Usage: progress_redraws.py KALVEN_CHECK SOURCE_DIR [FILES]
"""
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios

check, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
columns = 80


def run_at_terminal(args, cwd):
    """Runs it with standard error at a terminal `columns` wide, standard
    output to a file; returns the terminal's bytes, the seconds and the status."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    with open(os.path.join(cwd, "out.txt"), "wb") as out:
        began = time.monotonic()
        process = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
        os.close(slave)
        seen = bytearray()
        while True:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                block = os.read(master, 65536)
            except OSError:  # the other end closed
                break
            if not block:
                break
            seen += block
        status = process.wait()
        seconds = time.monotonic() - began
    os.close(master)
    return bytes(seen), seconds, status


failures = []
work = tempfile.mkdtemp()
try:
    music = open(os.path.join(source_dir, "data", "example.mid"), "rb").read()
    for i in range(count):
        folder = os.path.join(work, "music", f"{i // 500:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"song{i:05d}.mid"), "wb") as song:
            song.write(music)
    shutil.copy(os.path.join(source_dir, "data", "patchcnv.txt"), work)
    for jobs in ("1", "4"):
        seen, seconds, status = run_at_terminal([check, "-j", jobs, "music"], work)
        if status != 0:
            failures.append(f"-j {jobs}: exit {status}: {seen[-300:]!r}")
            continue
        text = seen.decode("utf-8", "replace").replace("\r\n", "\n")
        drawn = [part for part in text.split("\r") if " files, " in part]
        # The first draw comes at once; after it one a tenth of a second.
        allowed = 1 + int(seconds * 10) + 1
        print(f"-j {jobs}: {count} files in {seconds:.2f} s, {len(drawn)} redraws, "
              f"{len(seen)} bytes to the terminal (at most {allowed} redraws allowed)")
        if not drawn:
            failures.append(f"-j {jobs}: no progress line was drawn: {text[:300]!r}")
        if len(drawn) > allowed:
            failures.append(f"-j {jobs}: {len(drawn)} redraws in {seconds:.2f} s, more than {allowed}")
        bars = {len(m.group(1)) for m in (re.match(r"\[([#.]*)\] ", part) for part in drawn) if m}
        if len(bars) != 1 or any(not part.startswith("[") for part in drawn):
            failures.append(f"-j {jobs}: the bar's widths were {sorted(bars)}: {drawn[:3]!r}")
        if any(len(part.rstrip(" ")) > columns - 1 for part in drawn):
            failures.append(f"-j {jobs}: a line wider than the terminal")
finally:
    shutil.rmtree(work)

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
if failures:
    sys.exit(1)
print("progress redraws: every check passed")
