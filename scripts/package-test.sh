#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the Debian package and checks it: what it holds and its metadata,
# and the page opened from it in headless Chromium, always; under CI (CI=true) it also installs it with apt-get, converts the
# example music with the installed programs, and removes it again. A machine
# that has kalven installed already is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The page is opened in the headless browser the test group brings.
bash scripts/install-deps.sh test
deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/KALVEN ./usr/bin/kalven-check ./usr/share/man/man1/KALVEN.1.gz \
    ./usr/share/man/man1/kalven-check.1.gz ./usr/share/kalven/patchcnv.txt \
    ./usr/share/kalven/patchcnv.md ./usr/share/kalven/example.mid ./usr/share/kalven/example.xmi \
    ./usr/share/kalven/page/index.html ./usr/share/doc/kalven/copyright ./usr/share/doc/kalven/changelog.gz \
    ./usr/share/bash-completion/completions/kalven-check; do
    grep -q " $file\$" <<<"$contents" || { echo "FAIL: the package lacks $file" >&2; exit 1; }
done
# The page whole, as scripts/web.sh built it, whatever files it holds.
packaged=$(sed -n 's|.* \./usr/share/kalven/page/\(.*[^/]\)$|\1|p' <<<"$contents" | sort)
built=$(cd build-web && find . -type f | sed 's|^\./||' | sort)
[ "$packaged" = "$built" ] || { echo "FAIL: the package's page is not build-web/:" >&2; diff <(echo "$packaged") <(echo "$built") >&2; exit 1; }
for field in Package Version Architecture Maintainer Depends Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "FAIL: the package has no $field" >&2; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "FAIL: Depends does not name libc6" >&2; exit 1; }
# --write-audio plays through FluidSynth and writes through libsndfile.
for library in libfluidsynth3 libsndfile1; do
    dpkg-deb -f "$deb" Depends | grep -q "$library" || { echo "FAIL: Depends does not name $library" >&2; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "fluidsynth | timidity, fluid-soundfont-gm" ] ||
    { echo "FAIL: Recommends is '$(dpkg-deb -f "$deb" Recommends)'" >&2; exit 1; }

# Debian's own check of a package: no error and no warning. The package needs
# no override; one, if it came, would carry its reason in the package.
lintian_report=$(lintian --fail-on error,warning "$deb" 2>&1) && ! grep -q '^[EW]: ' <<<"$lintian_report" ||
    { echo "FAIL: lintian on $deb:" >&2; echo "$lintian_report" >&2; exit 1; }
echo "package: lintian finds no error and no warning"

unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
# The copyright, the changelog and the manual pages as the sources have them,
# the programs stripped.
cmp -s doc/copyright "$unpacked/usr/share/doc/kalven/copyright" || { echo "FAIL: the package's copyright is not doc/copyright" >&2; exit 1; }
zcat "$unpacked/usr/share/doc/kalven/changelog.gz" | cmp -s - doc/changelog || { echo "FAIL: the package's changelog is not doc/changelog" >&2; exit 1; }
[ "$(dpkg-parsechangelog -l doc/changelog -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
    { echo "FAIL: doc/changelog's last entry is not for version $(dpkg-deb -f "$deb" Version)" >&2; exit 1; }
for page in KALVEN.1 kalven-check.1; do
    zcat "$unpacked/usr/share/man/man1/$page.gz" | cmp -s - "doc/$page" || { echo "FAIL: the package's $page is not doc/$page" >&2; exit 1; }
done
for program in KALVEN kalven-check; do
    file "$unpacked/usr/bin/$program" | grep -q ', stripped' || { echo "FAIL: $program is not stripped: $(file "$unpacked/usr/bin/$program")" >&2; exit 1; }
done
# Every file of the page is ours (from web/, or built from our sources by
# scripts/web.sh) or has its paragraph in the copyright.
for file in $(cd "$unpacked/usr/share/kalven/page" && find . -maxdepth 1 -type f | sed 's|^\./||'); do
    case $file in
    kalven.js | page-data.js) continue ;;
    esac
    [ -f "web/$file" ] && continue
    grep -qx "Files: page/$file" doc/copyright ||
        { echo "FAIL: the page's $file is neither from web/ nor named by doc/copyright" >&2; exit 1; }
done
cmp -s doc/copyright "$unpacked/usr/share/kalven/page/licences/copyright.txt" ||
    { echo "FAIL: the page's licences/copyright.txt is not doc/copyright" >&2; exit 1; }
# Each licence the page's foot links to is there, JSZip's among them.
links=$(grep -o 'href="licences/[^"]*"' web/index.html | sed 's/^href="//; s/"$//')
grep -qx licences/jszip.txt <<<"$links" || { echo "FAIL: the page does not link JSZip's licence" >&2; exit 1; }
for link in $links; do
    [ -s "$unpacked/usr/share/kalven/page/$link" ] || { echo "FAIL: the page links $link, which it lacks" >&2; exit 1; }
done
echo "package: copyright, changelog.gz and manual pages as doc/ has them, programs stripped, the page's parts named"

# The package's programs, unpacked where they are, find its map from any
# folder of music that has none, and name it.
mkdir "$unpacked/music"
cp "$unpacked/usr/share/kalven/example.mid" "$unpacked/music/"
(cd "$unpacked/music" && "$unpacked/usr/bin/kalven-check" example.mid >out.txt 2>err.txt) ||
    { echo "FAIL: the package's kalven-check without a map here: $(cat "$unpacked/music/err.txt")" >&2; exit 1; }
grep -q '^example.mid: converts exactly' "$unpacked/music/out.txt" &&
    [ "$(cat "$unpacked/music/err.txt")" = "kalven-check: using the installed map $(realpath "$unpacked/usr/share/kalven/patchcnv.txt") (no patchcnv.txt in the current folder)" ] ||
    { echo "FAIL: the package's map: $(cat "$unpacked/music/out.txt" "$unpacked/music/err.txt" | head -5)" >&2; exit 1; }
# The page opens from where the package puts it, in a browser and nothing else.
KALVEN_PAGE="$unpacked/usr/share/kalven/page/index.html" /usr/bin/python3 tests/web/test_page.py Opens 2>"$unpacked/page.log" ||
    { cat "$unpacked/page.log" >&2; echo "FAIL: the package's page" >&2; exit 1; }
echo "package: the page opens from the package's /usr/share/kalven/page/index.html"
rm -rf "$unpacked"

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
cp /usr/share/kalven/example.mid /usr/share/kalven/example.xmi .
# A first run, with no map here: the package's own.
kalven-check example.mid >check.txt 2>map.txt || { echo "FAIL: kalven-check with no map here" >&2; cat map.txt; exit 1; }
[ "$(cat map.txt)" = "kalven-check: using the installed map /usr/share/kalven/patchcnv.txt (no patchcnv.txt in the current folder)" ] ||
    { echo "FAIL: the installed map was not named: $(cat map.txt)" >&2; exit 1; }
cp /usr/share/kalven/patchcnv.txt .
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
# The completion bash-completion loads for kalven-check, as the package installs it.
bash -c 'source /usr/share/bash-completion/completions/kalven-check && complete -p kalven-check' >/dev/null ||
    { echo "FAIL: the installed bash completion" >&2; exit 1; }
cd "$root"
KALVEN_PAGE=/usr/share/kalven/page/index.html /usr/bin/python3 tests/web/test_page.py Opens 2>"$work/page.log" ||
    { cat "$work/page.log" >&2; echo "FAIL: the installed page" >&2; exit 1; }
rm -rf "$work"
echo "package: installed, converted the example music, opened the page, removed"
