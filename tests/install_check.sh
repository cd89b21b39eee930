#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where, and
# that the manual page renders without complaint.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for file in bin/KALVEN share/man/man1/KALVEN.1 share/kalven/patchcnv.txt share/kalven/patchcnv.md \
    share/kalven/example.mid share/kalven/example.xmi; do
    [ -f "$prefix/$file" ] || { echo "FAIL: $file was not installed" >&2; exit 1; }
done
[ -x "$prefix/bin/KALVEN" ]
if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/KALVEN.1" 2>&1)
    [ -z "$warnings" ] || { echo "FAIL: the manual page: $warnings" >&2; exit 1; }
fi
echo "install layout as expected"
