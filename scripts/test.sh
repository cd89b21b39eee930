#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what the tests need, builds KALVEN in every configuration the
# README names and runs every test: the suite once per configuration (g++
# Debug and Release, clang Release; clang Debug is built), the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the runs over a
# collection under ThreadSanitizer, the page in a headless browser, the
# Debian package, the Windows programs (cross-built, run under wine, zipped),
# and the fuzzers for a short, fixed time (FUZZ_SECONDS each, default 45).
# Warnings stop these builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/install-deps.sh test

configure() { # directory, then cmake options
    local dir=$1
    shift
    mkdir -p "$dir" && cmake -S . -B "$dir" -DKALVEN_WERROR=ON -DKALVEN_TESTS=ON "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log"; return 1; }
}

# The configurations build side by side; each build's log is shown only when
# it fails.
echo "== build: g++ Debug and Release, clang Debug and Release, g++ with sanitizers"
# This build also takes the scanner's plain search, the one processors
# without SSE2 get; the fuzzers run the SSE2 one under the same sanitizers.
configure build -DCMAKE_BUILD_TYPE=Debug
configure build-gcc-release -DCMAKE_BUILD_TYPE=Release
CXX=clang++ configure build-clang-debug -DCMAKE_BUILD_TYPE=Debug
CXX=clang++ configure build-clang-release -DCMAKE_BUILD_TYPE=Release
configure build-sanitize -DKALVEN_SANITIZE=address,undefined -DKALVEN_PORTABLE_SCAN=ON
builds=(build build-gcc-release build-clang-debug build-clang-release build-sanitize)
pids=()
for dir in "${builds[@]}"; do
    cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!builds[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "building ${builds[$i]} failed:"
        tail -n 60 "${builds[$i]}/build.log"
        failed=1
    fi
done
[ "$failed" -eq 0 ]

for dir in build build-gcc-release build-clang-release; do
    echo "== tests: $dir"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

echo "== tests: build-sanitize, under AddressSanitizer and UndefinedBehaviorSanitizer"
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== tests: the collection forms' threads under ThreadSanitizer"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DKALVEN_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target KALVEN kalven-check collection_tests >build-tsan/build.log 2>&1 ||
    { tail -n 60 build-tsan/build.log; exit 1; }
# ThreadSanitizer cannot start on some kernels' memory layouts; that is
# said, not taken for a failure of ours.
if build-tsan/kalven-check --version >build-tsan/probe.log 2>&1; then
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(Collection|collection)'
else
    echo "skipped: ThreadSanitizer cannot run on this machine: $(head -n 1 build-tsan/probe.log)"
fi

echo "== the page: built with emscripten, tested in headless Chromium against build-gcc-release's programs"
bash scripts/web.sh
KALVEN_BUILD_DIR=build-gcc-release /usr/bin/python3 tests/web/test_page.py
KALVEN_BUILD_DIR=build-gcc-release /usr/bin/python3 tests/web/test_play.py
KALVEN_BUILD_DIR=build-gcc-release /usr/bin/python3 tests/web/test_timbres.py
KALVEN_BUILD_DIR=build-gcc-release /usr/bin/python3 tests/web/test_words.py
KALVEN_BUILD_DIR=build-gcc-release /usr/bin/python3 tests/web/test_many.py

echo "== the Debian package"
bash scripts/package-test.sh

echo "== Windows: the .exe files cross-built, tested under wine, and their zip"
bash scripts/windows-test.sh build

echo "== fuzzers"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-45}"
