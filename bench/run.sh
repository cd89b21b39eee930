#!/usr/bin/env bash
# Times KALVEN against cat on generated music, in the same run:
#   sparse.mid  256 MiB, few events        target: within 1.2 times cat
#   dense.xmi    16 MiB, random bytes       target: within 3 times cat, every console line written
#   typical.mid  50 KB                      target: within 1.5 times cat, as a whole process
# and the peak resident memory of KALVEN on the largest file (target: under
# 4 MiB), then the scanner alone from memory to memory (Google Benchmark).
# The files go to BENCH_DIR (default: a directory in /dev/shm, so that the
# disk does not drown the difference; set BENCH_DIR to measure on a disk).
#   bench/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-20}
bash scripts/install-deps.sh bench
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKALVEN_TESTS=OFF -DKALVEN_BENCH=ON >/dev/null
cmake --build build-release -j "$(nproc)" >/dev/null
kalven=$root/build-release/KALVEN

if [ -z "${BENCH_DIR:-}" ]; then
    base=/tmp
    [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
    BENCH_DIR=$(mktemp -d "$base/kalven-bench.XXXXXX")
    trap 'rm -rf "$BENCH_DIR"' EXIT
fi
cd "$BENCH_DIR"
cp "$root/data/patchcnv.txt" .
python3 "$root/bench/make_music.py" sparse smf 256M sparse.mid
python3 "$root/bench/make_music.py" dense xmi 16M dense.xmi
python3 "$root/bench/make_music.py" sparse smf 50K typical.mid

compare() { # name source target-ratio
    local name=$1 source=$2 target=$3
    # Both commands run under the same small shell, which does the redirection
    # for cat; hyperfine then subtracts nothing.
    hyperfine --style basic --shell=none --warmup 3 --runs "$runs" --export-json "$name.json" \
        --prepare "rm -f $name.out" -n KALVEN "sh -c '$kalven $source $name.out > /dev/null'" \
        --prepare "rm -f $name.out" -n cat "sh -c 'cat $source > $name.out'" >/dev/null
    python3 - "$name" "$name.json" "$target" <<'PY'
import json, sys
name, path, target = sys.argv[1], sys.argv[2], float(sys.argv[3])
results = {r["command"]: r for r in json.load(open(path))["results"]}
kalven, cat = results["KALVEN"]["median"], results["cat"]["median"]
ratio = kalven / cat
verdict = "ok" if ratio <= target else "OVER TARGET"
print(f"{name:8} KALVEN {kalven*1000:9.2f} ms   cat {cat*1000:9.2f} ms   ratio {ratio:5.2f}   target {target}   {verdict}")
PY
}

echo "medians of $runs runs each (console to /dev/null, files in $BENCH_DIR)"
compare sparse sparse.mid 1.2
compare dense dense.xmi 3
compare typical typical.mid 1.5

rm -f peak.out
peak=$( { /usr/bin/time -v "$kalven" sparse.mid peak.out > /dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
verdict=ok
[ "$peak" -lt 4096 ] || verdict="OVER TARGET"
echo "peak resident memory of KALVEN on sparse.mid: $peak KiB   target < 4096 KiB   $verdict"
lines=$("$kalven" dense.xmi dense-lines.out | wc -l)
echo "console lines for dense.xmi: $lines"

echo
"$root/build-release/bench/scan_benchmark" --benchmark_counters_tabular=true
