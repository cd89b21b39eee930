#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs the examples of the README and the doc/ pages.

A block is an example when the line before it (a fenced block, or one
indented by four spaces) is `<!-- example -->`, or `<!-- example status N -->`
for commands that end with status N. Its commands are its lines that begin
with `$ `; the lines after a command, up to the next, are what it prints,
and each must be a line of its output (standard output and error together),
except lines in parentheses and `...`, which stand for what is left out.
The commands of a block run one after the other, in a scratch folder of their
own holding the example music and the map (example.mid, example.xmi,
patchcnv.txt) and a game folder of the same two files (game/title.mid,
game/intro.xmi), with the built programs first on PATH and no input.

Usage: doc_examples_test.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example(?: status (\d+))? -->$")


def blocks(path):
    """(line number, expected status, [(command, [shown lines])]) for each example of a page."""
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line.strip())
        if not marker:
            continue
        status = int(marker.group(1) or 0)
        body = []
        rest = lines[number + 1:]
        if rest and rest[0].startswith("```"):
            for text in rest[1:]:
                if text.startswith("```"):
                    break
                body.append(text)
        else:
            for text in rest:
                if text.strip() and not text.startswith("    "):
                    break
                body.append(text[4:])
        commands = []
        for text in body:
            if text.startswith("$ "):
                commands.append((text[2:], []))
            elif commands and text.strip() and not text.startswith("(") and text.strip() != "...":
                commands[-1][1].append(text)
        found.append((number + 1, status, commands))
    return found


def scratch(source_dir, under):
    folder = tempfile.mkdtemp(dir=under)
    data = os.path.join(source_dir, "data")
    for name in ("example.mid", "example.xmi", "patchcnv.txt"):
        shutil.copy(os.path.join(data, name), folder)
    os.mkdir(os.path.join(folder, "game"))
    shutil.copy(os.path.join(data, "example.mid"), os.path.join(folder, "game", "title.mid"))
    shutil.copy(os.path.join(data, "example.xmi"), os.path.join(folder, "game", "intro.xmi"))
    return folder


def shown_in(shown, output):
    """Whether a shown line is a line of the output; the last line may be
    one without a line end, shown with the shell's prompt after it."""
    lines = output.split("\n")
    if shown in lines:
        return True
    return not output.endswith("\n") and shown == lines[-1] + "$"


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    pages = [os.path.join(source_dir, "README.md")]
    doc = os.path.join(source_dir, "doc")
    pages += sorted(os.path.join(doc, name) for name in os.listdir(doc) if name.endswith(".md"))
    env = dict(os.environ, PATH=os.path.abspath(build_dir) + os.pathsep + os.environ["PATH"], LC_ALL="C.UTF-8")
    failures = 0
    ran = 0
    work = tempfile.mkdtemp()
    try:
        for page in pages:
            name = os.path.relpath(page, source_dir)
            for line, status, commands in blocks(page):
                if not commands:
                    print(f"FAIL: {name}:{line}: an example without a command")
                    failures += 1
                    continue
                cwd = scratch(source_dir, work)
                where = os.path.join(work, "cwd.txt")
                for command, shown in commands:
                    # A command may change the folder for the ones after it.
                    script = f'{command}\nstatus=$?\npwd > "{where}"\nexit $status\n'
                    run = subprocess.run(["bash", "-c", script], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                         capture_output=True, text=True, timeout=120)
                    ran += 1
                    output = run.stdout + run.stderr
                    if run.returncode != status:
                        print(f"FAIL: {name}:{line}: `{command}` exited {run.returncode}, not {status}:\n{output[:600]}")
                        failures += 1
                    for text in shown:
                        if not shown_in(text, output):
                            print(f"FAIL: {name}:{line}: `{command}` did not print\n  {text}\nit printed:\n{output[:1500]}")
                            failures += 1
                    cwd = open(where, encoding="utf-8").read().rstrip("\n")
    finally:
        shutil.rmtree(work)
    if ran == 0:
        print("FAIL: no example found")
        failures += 1
    if failures:
        print(f"doc examples: {failures} failures")
        return 1
    print(f"doc examples: every check passed ({ran} commands)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
