#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times checking a Standard MIDI file of 1 MiB (bench/make_smf.py) in the
# page, in headless Chromium, against kalven-check at the command line:
#   the command line, as a whole process (hyperfine's median)
#   the page: the check alone (the WebAssembly call, median of RUNS) and
#   from choosing the file to its row showing the verdict (median of 5)
# target: the page's whole time within 3 times the command line's.
# Then the page's sound (bench/web_play.py): the page ready from file:// in
# at most 0.5 s, the sound font not yet read; Play sounding within 1 s of
# the first press; a one-minute song rendered offline in at most 2 s.
# Then a long list (bench/web_many.py): 1,000 of Debian's MIDI files (the
# corpus of bench/debian-midi.sh, copied into folders as often as it takes)
# checked within 10 s and within 50 times kalven-check -j 1's time, a click
# taken within 100 ms meanwhile, at most 10,000 page elements, and Clear
# giving back the empty page's elements and memory.
# The build goes to BENCH_BUILD_DIR (default: build-release), the page to
# build-web/.
#   bench/web.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
source bench/common.sh
bash scripts/web.sh >/dev/null
mkdir -p "$BENCH_DIR/web"
cd "$BENCH_DIR/web"
cp "$root/data/patchcnv.txt" .
python3 "$root/bench/make_smf.py" 1M one.mid
hyperfine --style basic --shell=none --warmup 3 --runs "$runs" --export-json cli.json \
    -n kalven-check "sh -c '$check one.mid > /dev/null'" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log; exit 1; }
/usr/bin/python3 "$root/bench/web_page.py" "$root/build-web/index.html" "$PWD/one.mid" "$runs" cli.json
# The page's sound: ready with nothing of it read, Play sounding after the
# first press, and a one-minute song rendered offline (bench/make_song.py).
python3 "$root/bench/make_song.py" 60 minute.mid
/usr/bin/python3 "$root/bench/web_play.py" "$root/build-web/index.html" "$PWD/minute.mid" 5
# A thousand of Debian's files in folders of a hundred.
bash "$root/bench/debian-midi.sh" "$BENCH_DIR/corpus" >/dev/null
mapfile -t corpus < <(find "$BENCH_DIR/corpus" -type f | sort)
rm -rf many
for k in $(seq 0 999); do
    mkdir -p "many/$((k / 100))"
    source=${corpus[k % ${#corpus[@]}]}
    cp "$source" "many/$((k / 100))/$k-$(basename "$source")"
done
# Its status says what it found, not whether it ran.
cli=$(python3 -c 'import subprocess, sys, time
start = time.perf_counter()
subprocess.run([sys.argv[1], "-j", "1", "many"], stdout=subprocess.DEVNULL)
print(time.perf_counter() - start)' "$check")
/usr/bin/python3 "$root/bench/web_many.py" "$root/build-web/index.html" "$PWD/many" "$cli"
