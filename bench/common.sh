# SPDX-License-Identifier: GPL-2.0-or-later
# What the benchmarks share; sourced from the project's root. Builds the
# release programs in BENCH_BUILD_DIR (default: build-release) and sets
# root, build, kalven and check; makes BENCH_DIR, unless it is set, a new
# directory in /dev/shm (in /tmp where there is none). Directories added to
# `scratch` are removed when the script ends.
bash scripts/install-deps.sh bench
root=$PWD
build=$(realpath -m "${BENCH_BUILD_DIR:-build-release}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALVEN_TESTS=OFF -DKALVEN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
kalven=$build/KALVEN
check=$build/kalven-check

scratch=()
trap 'rm -rf "${scratch[@]}"' EXIT
if [ -z "${BENCH_DIR:-}" ]; then
    base=/tmp
    [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
    BENCH_DIR=$(mktemp -d "$base/kalven-bench.XXXXXX")
    scratch+=("$BENCH_DIR")
fi
