#!/usr/bin/env bash
# Installs from Debian's packages what KALVEN needs, and only what is missing.
#   install-deps.sh build   the compiler and CMake
#   install-deps.sh test    also GoogleTest, clang for the fuzzers and
#                           sanitizers, and the MIDI tools the tests read with
#   install-deps.sh bench   also Google Benchmark, hyperfine and GNU time
#   install-deps.sh windows also mingw-w64 and wine, for the .exe files and
#                           their tests
set -euo pipefail

packages=(cmake make g++ nlohmann-json3-dev dpkg-dev)
case "${1:-build}" in
build) ;;
test) packages+=(googletest libgtest-dev clang libclang-rt-14-dev midicsv python3 python3-mido) ;;
bench) packages+=(libbenchmark-dev hyperfine time python3) ;;
windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest libgtest-dev midicsv python3 python3-mido) ;;
*) echo "usage: $0 build|test|bench|windows" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
