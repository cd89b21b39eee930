#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times KALVEN against cat on generated music, in the same run, in two places:
# a disk (files in its page cache) and memory (/dev/shm):
#   sparse.mid  256 MiB, few events        target: within 1.1 times cat
#   dense.xmi    16 MiB, random bytes       target: within 2 times cat, every console line written
#   typical.mid  50 KB                      target: within 1.0 times cat, as a whole process
# then the peak resident memory of KALVEN on the largest file (target: under
# 4 MiB), the scanner alone from memory to memory (Google Benchmark), and
# kalven-check (bench/check.sh, and over a collection bench/collection.sh).
# The disk's files go to BENCH_DISK_DIR (default: a directory in the build
# tree), the memory's to BENCH_DIR (default: a directory in /dev/shm, or in
# /tmp where there is none). The build goes to BENCH_BUILD_DIR (default:
# build-release).
#   bench/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-20}
rounds=4
runs_per_round=$(( (runs + rounds - 1) / rounds ))
source bench/common.sh
if [ -z "${BENCH_DISK_DIR:-}" ]; then
    BENCH_DISK_DIR=$(mktemp -d "$build/bench-disk.XXXXXX")
    scratch+=("$BENCH_DISK_DIR")
fi

make_music() { # directory
    cp "$root/data/patchcnv.txt" "$1"
    python3 "$root/bench/make_music.py" sparse smf 256M "$1/sparse.mid"
    python3 "$root/bench/make_music.py" dense xmi 16M "$1/dense.xmi"
    python3 "$root/bench/make_music.py" sparse smf 50K "$1/typical.mid"
}

compare() { # name source target-ratio
    local name=$1 source=$2 target=$3 round
    # Both commands run under the same small shell, which does the redirection
    # for cat; hyperfine then subtracts nothing. A shared machine speeds up
    # and slows down from one second to the next, so the runs go in rounds
    # that take turns, and the medians are those of all rounds together.
    for round in $(seq "$rounds"); do
        hyperfine --style basic --shell=none --warmup 1 --runs "$runs_per_round" --export-json "$name.$round.json" \
            --prepare "rm -f $name.out" -n KALVEN "sh -c '$kalven $source $name.out > /dev/null'" \
            --prepare "rm -f $name.out" -n cat "sh -c 'cat $source > $name.out'" >/dev/null 2>"$name.log" ||
            { cat "$name.log"; exit 1; }
    done
    python3 - "$name" "$target" "$name".*.json <<'PY'
import json, statistics, sys
name, target, paths = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
times = {"KALVEN": [], "cat": []}
for path in paths:
    for result in json.load(open(path))["results"]:
        times[result["command"]] += result["times"]
kalven, cat = statistics.median(times["KALVEN"]), statistics.median(times["cat"])
ratio = kalven / cat
verdict = "ok" if ratio <= target else "OVER TARGET"
print(f"{name:8} KALVEN {kalven*1000:9.2f} ms   cat {cat*1000:9.2f} ms   ratio {ratio:5.2f}   target {target}   {verdict}")
PY
    rm -f "$name.out" "$name".*.json "$name.log"
}

table() { # label directory
    local label=$1 dir=$2
    make_music "$dir"
    cd "$dir"
    echo "$label: medians of $((rounds * runs_per_round)) runs each in $rounds rounds (console to /dev/null, files in $dir)"
    compare sparse sparse.mid 1.1
    compare dense dense.xmi 2
    compare typical typical.mid 1.0
    echo
}

table "on the disk" "$BENCH_DISK_DIR"
table "in memory" "$BENCH_DIR"

cd "$BENCH_DISK_DIR"
rm -f peak.out
peak=$( { /usr/bin/time -v "$kalven" sparse.mid peak.out > /dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
rm -f peak.out
verdict=ok
[ "$peak" -lt 4096 ] || verdict="OVER TARGET"
echo "peak resident memory of KALVEN on sparse.mid: $peak KiB   target < 4096 KiB   $verdict"
lines=$("$kalven" dense.xmi dense-lines.out | wc -l)
rm -f dense-lines.out
echo "console lines for dense.xmi: $lines"

echo
"$build/bench/scan_benchmark" --benchmark_counters_tabular=true

echo
BENCH_BUILD_DIR=$build BENCH_DIR=$BENCH_DIR bash "$root/bench/check.sh" "$runs"

echo
BENCH_BUILD_DIR=$build BENCH_DIR=$BENCH_DIR BENCH_DISK_DIR=$BENCH_DISK_DIR bash "$root/bench/collection.sh"
