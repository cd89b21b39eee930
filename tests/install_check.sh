#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where, and
# that the manual pages render without complaint.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for file in bin/KALVEN bin/kalven-check share/man/man1/KALVEN.1 share/man/man1/kalven-check.1 share/kalven/patchcnv.txt share/kalven/patchcnv.md \
    share/kalven/example.mid share/kalven/example.xmi; do
    [ -f "$prefix/$file" ] || { echo "FAIL: $file was not installed" >&2; exit 1; }
done
[ -x "$prefix/bin/KALVEN" ] && [ -x "$prefix/bin/kalven-check" ]
if command -v groff >/dev/null; then
    for page in KALVEN.1 kalven-check.1; do
        warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page" 2>&1)
        [ -z "$warnings" ] || { echo "FAIL: the manual page $page: $warnings" >&2; exit 1; }
    done
fi
echo "install layout as expected"
