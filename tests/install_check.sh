#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the build into a scratch prefix and checks what lands where, and
# that the manual pages render without complaint.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for file in bin/KALVEN bin/kalven-check share/man/man1/KALVEN.1.gz share/man/man1/kalven-check.1.gz share/kalven/patchcnv.txt share/kalven/patchcnv.md \
    share/kalven/example.mid share/kalven/example.xmi share/doc/kalven/copyright share/doc/kalven/changelog.gz \
    share/bash-completion/completions/kalven-check; do
    [ -f "$prefix/$file" ] || { echo "FAIL: $file was not installed" >&2; exit 1; }
done
[ -x "$prefix/bin/KALVEN" ] && [ -x "$prefix/bin/kalven-check" ]
# A first run from a folder of music with no map in it finds the installed
# example map, and says so.
music=$prefix/music
mkdir "$music"
cp "$prefix/share/kalven/example.mid" "$music/"
installed_map=$(realpath "$prefix/share/kalven/patchcnv.txt")
(cd "$music" && "$prefix/bin/kalven-check" example.mid >out.txt 2>err.txt) ||
    { echo "FAIL: the installed kalven-check without a map here: $(cat "$music/err.txt")" >&2; exit 1; }
grep -q '^example.mid: converts exactly' "$music/out.txt" || { echo "FAIL: $(cat "$music/out.txt")" >&2; exit 1; }
[ "$(cat "$music/err.txt")" = "kalven-check: using the installed map $installed_map (no patchcnv.txt in the current folder)" ] ||
    { echo "FAIL: the installed map was not named: $(cat "$music/err.txt")" >&2; exit 1; }
(cd "$music" && "$prefix/bin/kalven-check" --json example.mid >out.txt 2>/dev/null)
grep -qF "\"map\": \"$installed_map\"" "$music/out.txt" || { echo "FAIL: the JSON's map: $(head -5 "$music/out.txt")" >&2; exit 1; }
# The map here comes first, and is not named.
cp "$prefix/share/kalven/patchcnv.txt" "$music/"
(cd "$music" && "$prefix/bin/kalven-check" example.mid >out.txt 2>err.txt) && [ ! -s "$music/err.txt" ] ||
    { echo "FAIL: with the map here: $(cat "$music/err.txt")" >&2; exit 1; }
# With none anywhere the message says where it looked, and --map.
rm "$music/patchcnv.txt" "$prefix/share/kalven/patchcnv.txt"
status=0
(cd "$music" && "$prefix/bin/kalven-check" example.mid >out.txt 2>err.txt) || status=$?
[ "$status" -eq 4 ] || { echo "FAIL: with no map anywhere the status is $status, not 4" >&2; exit 1; }
[ "$(cat "$music/err.txt")" = "kalven-check: cannot open the map patchcnv.txt: there is none in the current folder, nor at $installed_map; --map FILE names the map to use" ] ||
    { echo "FAIL: with no map anywhere: $(cat "$music/err.txt")" >&2; exit 1; }
if command -v groff >/dev/null; then
    for page in KALVEN.1 kalven-check.1; do
        warnings=$(zcat "$prefix/share/man/man1/$page.gz" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || { echo "FAIL: the manual page $page: $warnings" >&2; exit 1; }
    done
fi
# Compressed as Debian's are, and the same as what they were made from.
source_dir=$(dirname "$0")/..
for file in man/man1/KALVEN.1 man/man1/kalven-check.1 doc/kalven/changelog; do
    gzip -l -v "$prefix/share/$file.gz" >/dev/null && [ "$(od -A n -t x1 -j 4 -N 4 "$prefix/share/$file.gz")" = " 00 00 00 00" ] ||
        { echo "FAIL: share/$file.gz has a time stamp or is no gzip file" >&2; exit 1; }
done
for pair in KALVEN.1:doc/KALVEN.1 kalven-check.1:doc/kalven-check.1; do
    zcat "$prefix/share/man/man1/${pair%%:*}.gz" | cmp -s - "$source_dir/${pair#*:}" ||
        { echo "FAIL: the installed ${pair%%:*} is not ${pair#*:}" >&2; exit 1; }
done
zcat "$prefix/share/doc/kalven/changelog.gz" | cmp -s - "$source_dir/doc/changelog" &&
    cmp -s "$prefix/share/doc/kalven/copyright" "$source_dir/doc/copyright" ||
    { echo "FAIL: the installed changelog or copyright is not doc/'s" >&2; exit 1; }
echo "install layout as expected"
