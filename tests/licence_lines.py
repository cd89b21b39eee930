#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Every source file of ours says its licence in its first line, in its own
comment syntax: after the shebang in a script, after the doctype in a page.

    licence_lines.py SOURCE_DIR

The files are found, not listed, so that a file added later without the line
fails here. Before the tree, the check is tried on a small tree of its own,
a file for each way the line can be missing or misplaced."""
import pathlib
import sys
import tempfile

IDENTIFIER = "SPDX-License-Identifier: GPL-2.0-or-later"
HASH = f"# {IDENTIFIER}"
SLASHES = f"// {IDENTIFIER}"
LINES = {
    ".cpp": SLASHES, ".hpp": SLASHES, ".h": SLASHES, ".js": SLASHES, ".mjs": SLASHES,
    ".css": f"/* {IDENTIFIER} */",
    ".html": f"<!-- {IDENTIFIER} -->",
    ".py": HASH, ".sh": HASH, ".bash": HASH, ".cmake": HASH,
    ".1": f'.\\" {IDENTIFIER}',
}
# What of the tree is ours and source. Bundled and generated files never live
# in these folders; the fuzzers' corpus is data.
FOLDERS = ["src", "tests", "bench", "web", "scripts", "cmake", "doc", "data", ".ci"]
SINGLE = ["CMakeLists.txt"]
SKIPPED = ["tests/fuzz/corpus"]


def wanted_line(path):
    """The line the file must carry, or None when it is no source file."""
    if path.name == "CMakeLists.txt":
        return HASH
    if path.suffix in LINES:
        return LINES[path.suffix]
    if path.suffix == "":
        with open(path, "rb") as file:
            if file.read(2) == b"#!":
                return HASH
    return None


def sources(root):
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            relative = path.relative_to(root).as_posix()
            if path.is_file() and not any(relative.startswith(skip + "/") for skip in SKIPPED) \
                    and "__pycache__" not in path.parts:
                yield path
    for name in SINGLE:
        if (root / name).is_file():
            yield root / name


def problems(root):
    found = []
    for path in sources(root):
        line = wanted_line(path)
        if line is None:
            continue
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        first = 0
        if lines and (lines[0].startswith("#!") or lines[0].lower().startswith("<!doctype")):
            first = 1
        name = path.relative_to(root).as_posix()
        if len(lines) <= first or lines[first] != line:
            found.append(f"{name}: line {first + 1} is not {line!r}")
        elif len(lines) > 1 and lines[1].startswith("#!"):
            found.append(f"{name}: the shebang is not the first line")
    package = root / "web" / "package.json"
    if package.is_file() and '"license": "GPL-2.0-or-later"' not in package.read_text(encoding="utf-8"):
        found.append('web/package.json: no "license": "GPL-2.0-or-later"')
    return found


# name, text, whether the check must name it
CASES = [
    ("src/good.cpp", f"{SLASHES}\n#pragma once\n", False),
    ("src/none.cpp", "#pragma once\n", True),
    ("src/late.hpp", f"// The header.\n{SLASHES}\n", True),
    ("src/other.cpp", "// SPDX-License-Identifier: MIT\n", True),
    ("src/empty.hpp", "", True),
    ("src/wrong_syntax.cpp", f"{HASH}\n", True),
    ("src/CMakeLists.txt", f"{HASH}\nadd_library(x x.cpp)\n", False),
    ("src/notes.txt", "not source\n", False),
    ("scripts/run.sh", f"#!/usr/bin/env bash\n{HASH}\nset -e\n", False),
    ("scripts/before.sh", f"{HASH}\n#!/usr/bin/env bash\n", True),
    ("scripts/bare", f"#!/bin/sh\nexit 0\n", True),
    ("scripts/data.bin", "\x00\x01", False),
    (".ci/run", f"#!/usr/bin/env bash\n{HASH}\n", False),
    ("tests/fuzz/corpus/seed", "#!anything", False),
    ("tests/sourced.sh", "set -e\n", True),
    ("tests/made.py", f'{HASH}\n"""Doc."""\n', False),
    ("web/page.css", f"/* {IDENTIFIER} */\n", False),
    ("web/page2.css", f"{SLASHES}\n", True),
    ("web/index.html", f"<!DOCTYPE html>\n<!-- {IDENTIFIER} -->\n", False),
    ("web/other.html", f"<!DOCTYPE html>\n<html>\n", True),
    ("web/a.mjs", "import x from 'y';\n", True),
    ("web/package.json", '{ "license": "MIT" }\n', True),
    ("doc/tool.1", f'.\\" {IDENTIFIER}\n.TH TOOL 1\n', False),
    ("doc/bare.1", ".TH BARE 1\n", True),
    ("doc/picture.png", "\x89PNG", False),
    ("data/make_examples.py", "#!/usr/bin/env python3\nprint()\n", True),
    ("data/other.py", "print()\n", True),
    ("data/patchcnv.txt", "1\n2\n", False),
    ("data/tool.bash", "complete -F f tool\n", True),
    ("CMakeLists.txt", "project(X)\n", True),
]


def self_test():
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        for name, text, _ in CASES:
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        named = {problem.split(":")[0] for problem in problems(root)}
        wrong = [f"{name}: {'not named' if bad else 'named'}" for name, _, bad in CASES if (name in named) != bad]
        if wrong:
            sys.exit("the check itself is wrong on its own cases:\n  " + "\n  ".join(wrong))


def main():
    self_test()
    root = pathlib.Path(sys.argv[1])
    found = problems(root)
    checked = sum(1 for path in sources(root) if wanted_line(path) is not None)
    if found:
        print(f"{len(found)} of {checked} source files lack the licence line:", file=sys.stderr)
        print("\n".join(found), file=sys.stderr)
        sys.exit(1)
    print(f"{checked} source files, each with {IDENTIFIER}")


main()
