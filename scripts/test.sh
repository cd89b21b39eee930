#!/usr/bin/env bash
# Installs what the tests need, builds KALVEN and runs every test: the suite,
# the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the fuzzers for a short, fixed time (FUZZ_SECONDS each, default 45).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/install-deps.sh test

echo "== build and test"
cmake -S . -B build -DKALVEN_WERROR=ON >/dev/null
cmake --build build -j "$jobs" >/dev/null
ctest --test-dir build --output-on-failure -j "$jobs"

# This build also takes the scanner's plain search, the one processors
# without SSE2 get; the fuzzers run the SSE2 one under the same sanitizers.
echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DKALVEN_WERROR=ON -DKALVEN_SANITIZE=address,undefined -DKALVEN_PORTABLE_SCAN=ON >/dev/null
cmake --build build-sanitize -j "$jobs" >/dev/null
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzzers"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-45}"
