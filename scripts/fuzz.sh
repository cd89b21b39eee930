#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting
# from the seeds in tests/fuzz/corpus. What a run finds new is kept in
# build-fuzz/corpus, so a longer run goes on from there; a failing input is
# written to build-fuzz/ and ends the run with an error.
#   fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh test
CXX=clang++ cmake -S . -B build-fuzz -DKALVEN_WERROR=ON -DKALVEN_TESTS=OFF -DKALVEN_FUZZ=ON \
    -DKALVEN_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
targets=(scanner patch_map check)
for target in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target"
    echo "fuzzing the $target for $seconds s"
    ./build-fuzz/tests/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=4096 \
        -artifact_prefix=build-fuzz/ -print_final_stats=1 \
        "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" 2>"build-fuzz/$target.log" || {
        tail -n 40 "build-fuzz/$target.log"
        exit 1
    }
    grep -E '^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|cov:' "build-fuzz/$target.log" | tail -n 2
done
echo "fuzzers: ${#targets[@]} passed, 0 failed"
