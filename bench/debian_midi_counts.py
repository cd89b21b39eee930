#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs kalven-check --json on every file of the Debian MIDI corpus and counts
what each package's files were written for, their verdicts, the files that
send a GM System On, GS reset or XG System On, and the notes --write-smf
leaves out of the files of each answer. Exits 1 if one of those is not taken
as written for General MIDI, GS or XG, if --write-smf leaves a note out of a
file for General MIDI, GS or XG (likely or not), or if a file could not be
checked.
    debian_midi_counts.py KALVEN-CHECK MAP DIR
"""
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

DEVICES = ["mt32", "gm", "gs", "xg", "unknown"]
# The messages that put a device in its own mode; GM2's counts as General MIDI's.
SYSTEM_ON = ["GM System On", "GM2 System On", "GS reset", "XG System On"]


def corpus(root):
    files = []
    for package in sorted(os.listdir(root)):
        top = os.path.join(root, package)
        if package.startswith(".") or not os.path.isdir(top):
            continue
        for folder, _, names in os.walk(top):
            files += [os.path.join(folder, name) for name in names]
    return sorted(files)


def check(program, map_file, path, out):
    run = subprocess.run([program, "--map", map_file, "--json", "--", path], capture_output=True)
    try:
        result = json.loads(run.stdout)
    except ValueError:
        message = run.stderr.decode(errors="replace").strip().splitlines()
        return {"error": f"exit {run.returncode}: {message[-1] if message else 'no output'}"}
    # What the rendering for General MIDI leaves out.
    written = os.path.join(out, f"{abs(hash(path))}.mid")
    run = subprocess.run([program, "--map", map_file, "--json", "--force", "--write-smf", written, "--", path],
                         capture_output=True)
    try:
        files = json.loads(run.stdout).get("written", [])
        result["left_out"] = sum(sum(f["rendering"]["notes_left_out"].values()) for f in files)
    except (ValueError, KeyError):
        result["left_out"] = None
    return result


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program, map_file, root = sys.argv[1:]
    files = corpus(root)
    with tempfile.TemporaryDirectory() as out, concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda path: check(program, map_file, path, out), files))

    per_package = collections.defaultdict(collections.Counter)
    verdicts = collections.Counter()
    sending = {what: collections.Counter() for what in SYSTEM_ON}
    sending_any = collections.Counter()
    wrong, errors, lost = [], [], []
    left_out = collections.defaultdict(lambda: [0, 0, 0])  # files, with notes left out, notes
    for path, result in zip(files, results):
        name = os.path.relpath(path, root)
        package = name.split(os.sep)[0]
        counts = per_package[package]
        counts["files"] += 1
        if "error" in result:
            counts["error"] += 1
            errors.append((name, result["error"]))
            continue
        device = result.get("written_for", "?")
        counts[device] += 1
        answer = device + (" (likely)" if result.get("written_for_likely") else "")
        notes = result.get("left_out") or 0
        left_out[answer][0] += 1
        left_out[answer][1] += notes > 0
        left_out[answer][2] += notes
        if result.get("left_out") is None:
            errors.append((name, "--write-smf wrote nothing"))
        elif notes and device in ("gm", "gs", "xg"):
            lost.append((name, notes))
        verdicts[result.get("verdict", "?")] += 1
        sent = {m.get("what") for m in result.get("device_messages", [])} & set(SYSTEM_ON)
        for what in sent:
            sending[what][device] += 1
        if sent:
            sending_any[device] += 1
            if device not in ("gm", "gs", "xg"):
                wrong.append((name, result, sorted(sent)))

    columns = DEVICES + (["error"] if errors else [])
    width = max([len(p) for p in per_package] + [len("all packages")])
    print(f"\n{'package':<{width}} {'files':>6} " + " ".join(f"{c:>7}" for c in columns))
    total = collections.Counter()
    for package, counts in sorted(per_package.items()):
        total.update(counts)
        print(f"{package:<{width}} {counts['files']:>6} " + " ".join(f"{counts[c]:>7}" for c in columns))
    print(f"{'all packages':<{width}} {total['files']:>6} " + " ".join(f"{total[c]:>7}" for c in columns))
    print(f"({len(files)} files from {len(per_package)} packages; columns: written_for)")

    print("\nverdicts: " + ", ".join(f"{v} {n}" for v, n in sorted(verdicts.items(), key=lambda i: -i[1])))

    width = len("any of them")
    width = max(width, *(len(w) for w in SYSTEM_ON))
    print(f"\n{'files that send':<{width}} {'files':>6}   written_for: " + " ".join(f"{d:>7}" for d in DEVICES))
    for what, counts in list(sending.items()) + [("any of them", sending_any)]:
        print(f"{what:<{width}} {sum(counts.values()):>6}                " + " ".join(f"{counts[d]:>7}" for d in DEVICES))

    print("\n--write-smf: notes left out, by written_for")
    for answer, (count, with_notes, notes) in sorted(left_out.items()):
        print(f"  {answer:<16} {count:>5} files, {with_notes:>5} with notes left out, {notes:>7} notes")
    for name, notes in lost:
        print(f"\n--write-smf left {notes} notes out of {name}, written for General MIDI, GS or XG")
    for name, message in errors:
        print(f"\nnot checked: {name}: {message}")
    if lost:
        return 1
    if not wrong:
        if errors:
            print(f"\n{len(errors)} files not checked; every other file that sends one of them is written for gm, gs or xg")
            return 1
        print("\nevery file that sends one of them is written for gm, gs or xg")
        return 0
    print(f"\n{len(wrong)} files send one of them but are not written for gm, gs or xg:")
    for name, result, sent in wrong:
        likely = " (likely)" if result.get("written_for_likely") else ""
        print(f"\n{name}: written_for {result.get('written_for')}{likely}; sends {', '.join(sent)}")
        for line in result.get("written_for_evidence", []):
            print(f"    evidence: {line}")
        messages = result.get("device_messages", [])
        for m in messages[:20]:
            print(f"    message: byte {m.get('offset')} track {m.get('track')} tick {m.get('tick')}:"
                  f" {m.get('device')}, {m.get('what')}")
        if len(messages) > 20:
            print(f"    ... {len(messages) - 20} more device messages")
    return 1


if __name__ == "__main__":
    sys.exit(main())
