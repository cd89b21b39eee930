#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times kalven-check, the parse and the check together, on Standard MIDI
# files whose structure is true throughout (bench/make_smf.py):
#   typical.mid  50 KB    checking it, as a whole process      target: within 1.2 times KALVEN's conversion of it
#   regular.mid 128 MiB   eight tracks of notes in running status among controllers, bends, program changes,
#                         text and system-exclusive messages: checking it against KALVEN's conversion of it,
#                         side by side in one run              target: within 5 times
#                         and its peak resident memory         target: at most 1.2 bytes a byte of file
#   64 MiB and 256 MiB    the time grows with the file          target: linear (256 MiB within 1.25 times 4 times 64 MiB)
#   256 MiB               peak resident memory                 target: at most 2 bytes a byte of file
# and --write-smf, the rendering for a General MIDI device, on an XMI file of 1 MiB, songs of about
# 3 KiB (bench/make_xmi.py), and on a regular Standard MIDI file of 16 MiB:
#   as a whole process, against checking the same file      target: within 2 times the check
#   peak resident memory (the XMI's beyond that of a one-song file)  target: at most 4 bytes a byte of file
# The files go to BENCH_DIR/check (BENCH_DIR by default a directory in /dev/shm), the build to
# BENCH_BUILD_DIR (default: build-release).
#   bench/check.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
source bench/common.sh
mkdir -p "$BENCH_DIR/check"
cd "$BENCH_DIR/check"
cp "$root/data/patchcnv.txt" .
python3 "$root/bench/make_smf.py" 50K typical.mid
python3 "$root/bench/make_smf.py" --regular 128M regular.mid
python3 "$root/bench/make_smf.py" 64M medium.mid
python3 "$root/bench/make_smf.py" 256M large.mid
python3 "$root/bench/make_xmi.py" 1M big.xmi
python3 "$root/bench/make_xmi.py" 1K tiny.xmi
python3 "$root/bench/make_smf.py" --regular 16M render.mid

echo "kalven-check: medians of $runs runs each (console to /dev/null, files in $PWD)"
hyperfine --style basic --shell=none --warmup 3 --runs "$runs" --export-json typical-check.json -i \
    --prepare "rm -f typical.out" -n KALVEN "sh -c '$kalven typical.mid typical.out > /dev/null'" \
    -n kalven-check "sh -c '$check typical.mid > /dev/null'" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log; exit 1; }
python3 - typical-check.json <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ratio = results["kalven-check"] / results["KALVEN"]
verdict = "ok" if ratio <= 1.2 else "OVER TARGET"
print(f"typical  kalven-check {results['kalven-check']*1000:8.2f} ms   KALVEN {results['KALVEN']*1000:8.2f} ms"
      f"   ratio {ratio:5.2f}   target 1.2   {verdict}")
PY

# The regular file: both programs in one hyperfine run, so that the
# machine's other work weighs on both alike.
hyperfine --style basic --shell=none --warmup 2 --runs "$runs" --export-json regular-check.json -i \
    --prepare "rm -f regular.out" -n KALVEN "sh -c '$kalven regular.mid regular.out > /dev/null'" \
    -n kalven-check "sh -c '$check regular.mid > /dev/null'" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log; exit 1; }
rm -f regular.out
regular_kib=$({ /usr/bin/time -f "%M" "$check" regular.mid > /dev/null; } 2>&1 | tail -n 1)
python3 - regular-check.json "$regular_kib" "$(stat -c %s regular.mid)" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
kib, size = float(sys.argv[2]), float(sys.argv[3])
ratio = results["kalven-check"] / results["KALVEN"]
verdict = "ok" if ratio <= 5 else "OVER TARGET"
print(f"regular  kalven-check {results['kalven-check']*1000:8.2f} ms   KALVEN {results['KALVEN']*1000:8.2f} ms"
      f"   ratio {ratio:5.2f}   target 5   {verdict}   ({size / results['kalven-check'] / 1e6:.0f} MB/s)")
per_byte = kib * 1024 / size
verdict = "ok" if per_byte <= 1.2 else "OVER TARGET"
print(f"memory   {kib/1024:.0f} MiB peak on {size/2**20:.0f} MiB: {per_byte:.2f} bytes a byte   target 1.2   {verdict}")
PY

# One run of each large file for its time and its peak memory; the check
# exits 1 on these files (a length byte the pass takes for an event), so the
# status is not the measure here.
measure() { # file -> "seconds KiB"
    { /usr/bin/time -f "%e %M" "$check" "$1" > /dev/null; } 2>&1 | tail -n 1
}
read -r medium_seconds medium_kib < <(measure medium.mid)
read -r large_seconds large_kib < <(measure large.mid)
medium_size=$(stat -c %s medium.mid)
large_size=$(stat -c %s large.mid)
python3 - "$medium_seconds" "$medium_size" "$large_seconds" "$large_size" "$large_kib" <<'PY'
import sys
medium_s, medium_size, large_s, large_size, large_kib = map(float, sys.argv[1:])
growth = (large_s / medium_s) / (large_size / medium_size)
verdict = "ok" if growth <= 1.25 else "OVER TARGET"
print(f"large    {large_s:.2f} s for {large_size/2**20:.0f} MiB, {medium_s:.2f} s for {medium_size/2**20:.0f} MiB:"
      f" {growth:.2f} times linear   target 1.25   {verdict}")
per_byte = large_kib * 1024 / large_size
verdict = "ok" if per_byte <= 2 else "OVER TARGET"
print(f"memory   {large_kib/1024:.0f} MiB peak on {large_size/2**20:.0f} MiB: {per_byte:.2f} bytes a byte"
      f"   target 2   {verdict}")
PY

# Writing every song of an XMI file against checking it; each song is its
# own file, out-1.mid and on.
hyperfine --style basic --shell=none --warmup 3 --runs "$runs" --export-json xmi-write.json -i \
    -n check "sh -c '$check big.xmi > /dev/null'" \
    -n write-smf "sh -c '$check --force --write-smf out.mid big.xmi > /dev/null'" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log; exit 1; }
peak_kib() { # arguments of kalven-check -> KiB
    { /usr/bin/time -f "%M" "$check" "$@" > /dev/null; } 2>&1 | tail -n 1
}
big_kib=$(peak_kib --force --write-smf out.mid big.xmi)
tiny_kib=$(peak_kib --force --write-smf tiny.mid tiny.xmi)
python3 - xmi-write.json "$big_kib" "$tiny_kib" "$(stat -c %s big.xmi)" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
big_kib, tiny_kib, size = map(float, sys.argv[2:])
ratio = results["write-smf"] / results["check"]
verdict = "ok" if ratio <= 2 else "OVER TARGET"
print(f"xmi      --write-smf {results['write-smf']*1000:8.2f} ms   check {results['check']*1000:8.2f} ms"
      f"   ratio {ratio:5.2f}   target 2   {verdict}")
per_byte = (big_kib - tiny_kib) * 1024 / size
verdict = "ok" if per_byte <= 4 else "OVER TARGET"
print(f"memory   --write-smf {big_kib/1024:.1f} MiB peak on {size/2**20:.0f} MiB, {tiny_kib/1024:.1f} MiB on one song:"
      f" {per_byte:.2f} bytes a byte   target 4   {verdict}")
PY

# Rendering a Standard MIDI file against checking it.
hyperfine --style basic --shell=none --warmup 2 --runs "$runs" --export-json smf-write.json -i \
    -n check "sh -c '$check render.mid > /dev/null'" \
    -n write-smf "sh -c '$check --force --write-smf render-gm.mid render.mid > /dev/null'" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log; exit 1; }
render_kib=$(peak_kib --force --write-smf render-gm.mid render.mid)
python3 - smf-write.json "$render_kib" "$(stat -c %s render.mid)" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
kib, size = map(float, sys.argv[2:])
ratio = results["write-smf"] / results["check"]
verdict = "ok" if ratio <= 2 else "OVER TARGET"
print(f"smf      --write-smf {results['write-smf']*1000:8.2f} ms   check {results['check']*1000:8.2f} ms"
      f"   ratio {ratio:5.2f}   target 2   {verdict}")
per_byte = kib * 1024 / size
verdict = "ok" if per_byte <= 4 else "OVER TARGET"
print(f"memory   --write-smf {kib/1024:.1f} MiB peak on {size/2**20:.0f} MiB: {per_byte:.2f} bytes a byte   target 4   {verdict}")
PY
rm -f render-gm.mid
