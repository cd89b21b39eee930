#!/usr/bin/env bash
# Makes the Debian package and checks it: what it holds and its metadata
# always; under CI (CI=true) it also installs it with apt-get, converts the
# example music with the installed programs, and removes it again. A machine
# that has kalven installed already is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/KALVEN ./usr/bin/kalven-check ./usr/share/man/man1/KALVEN.1 \
    ./usr/share/man/man1/kalven-check.1 ./usr/share/kalven/patchcnv.txt \
    ./usr/share/kalven/patchcnv.md ./usr/share/kalven/example.mid ./usr/share/kalven/example.xmi; do
    grep -q " $file\$" <<<"$contents" || { echo "FAIL: the package lacks $file" >&2; exit 1; }
done
for field in Package Version Architecture Maintainer Depends Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "FAIL: the package has no $field" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "FAIL: Depends does not name libc6" >&2; exit 1; }

if [ "${CI:-}" != true ]; then
    echo "package: contents and metadata as expected (installing it is left to CI)"
    exit 0
fi
if dpkg-query -W -f='${Status}' kalven 2>/dev/null | grep -q 'install ok installed'; then
    echo "package: kalven is installed on this machine already; not replacing it"
    exit 0
fi

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q kalven >/dev/null' EXIT
work=$(mktemp -d)
cd "$work"
cp /usr/share/kalven/patchcnv.txt /usr/share/kalven/example.mid /usr/share/kalven/example.xmi .
for song in example.mid example.xmi; do
    out=${song%.*}-gm.${song##*.}
    KALVEN "$song" "$out" >account.txt
    grep -q "^Completed! File $out now is a \"GM\" file!" account.txt
    cmp -s "$song" "$out" && { echo "FAIL: $out is not converted" >&2; exit 1; }
    [ "$(stat -c %s "$song")" -eq "$(stat -c %s "$out")" ]
done
for song in example.mid example.xmi; do
    kalven-check --map patchcnv.txt "$song" >check.txt ||
        { echo "FAIL: kalven-check finds $song not exact" >&2; cat check.txt; exit 1; }
    grep -q "^$song: converts exactly" check.txt || { echo "FAIL: kalven-check said:" >&2; cat check.txt; exit 1; }
done
man -w KALVEN >/dev/null && man -w kalven-check >/dev/null
cd "$root"
rm -rf "$work"
echo "package: installed, converted the example music, removed"
