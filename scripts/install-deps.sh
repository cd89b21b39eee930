#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs from Debian's packages what KALVEN needs, and only what is missing,
# then makes sure that every program the group's steps call is there.
#   install-deps.sh build   the compilers, CMake, what cpack needs for the
#                           Debian package (dpkg-dev, file), FluidSynth
#                           and libsndfile for the audio engine, and the
#                           small TimGM6mb SoundFont it plays the example with
#   install-deps.sh test    also GoogleTest, clang for the fuzzers and
#                           sanitizers, the MIDI tools the tests read with, and
#                           two synthesizers with a General MIDI sound font
#                           that play what the tests write, the TimGM6mb
#                           sound font and the tools that read the audio
#                           engine's kinds (sndfile-info, opusinfo), and
#                           lintian for the Debian package
#   install-deps.sh bench   also Google Benchmark, hyperfine, GNU time, and
#                           FluidSynth with a sound font for bench/audio.sh
#   install-deps.sh windows also mingw-w64 and wine, for the .exe files and
#                           their tests
#   install-deps.sh web     also emscripten, esbuild, JSZip, npm and the
#                           TimGM6mb sound font, for the page
#                           (scripts/web.sh); the test group brings the
#                           headless browser its tests drive
set -euo pipefail

# Each program a step calls, and the package that brings it.
build_programs=(cmake:cmake make:make g++:g++ dpkg-shlibdeps:dpkg-dev dpkg-deb:dpkg file:file)
test_programs=(clang++:clang midicsv:midicsv python3:python3 man:man-db timidity:timidity fluidsynth:fluidsynth
               sndfile-info:sndfile-programs opusinfo:opus-tools
               chromium:chromium chromedriver:chromium-driver lintian:lintian)
bench_programs=(hyperfine:hyperfine /usr/bin/time:time python3:python3 fluidsynth:fluidsynth)
windows_programs=(x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64
                  wine:wine wineserver:wine midicsv:midicsv python3:python3)
web_programs=(emcc:emscripten node:nodejs esbuild:esbuild npm:npm)

packages=(cmake make g++ nlohmann-json3-dev dpkg-dev file libfluidsynth-dev libsndfile1-dev timgm6mb-soundfont)
programs=("${build_programs[@]}")
case "${1:-build}" in
build) ;;
test)
    packages+=(googletest libgtest-dev clang libclang-rt-14-dev midicsv python3 python3-mido man-db
               timidity fluidsynth fluid-soundfont-gm timgm6mb-soundfont sndfile-programs opus-tools
               chromium chromium-driver python3-selenium lintian)
    programs+=("${test_programs[@]}")
    ;;
bench)
    packages+=(libbenchmark-dev hyperfine time python3 fluidsynth fluid-soundfont-gm)
    programs+=("${bench_programs[@]}")
    ;;
windows)
    packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest libgtest-dev midicsv python3 python3-mido)
    programs+=("${windows_programs[@]}")
    ;;
web)
    packages+=(emscripten node-acorn esbuild node-jszip)
    packages+=(timgm6mb-soundfont)
    command -v npm >/dev/null || packages+=(npm)
    programs+=("${web_programs[@]}")
    ;;
*) echo "usage: $0 build|test|bench|windows|web" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A package can be installed and still lack a program (a removed
# alternative, a program taken off by hand): say which, and what brings it,
# here rather than deep inside a build.
lacking=0
for entry in "${programs[@]}"; do
    program=${entry%%:*}
    package=${entry#*:}
    if ! command -v "$program" >/dev/null; then
        echo "install-deps.sh: the program $program is missing; it comes with the Debian package $package (apt-get install $package)" >&2
        lacking=1
    fi
done
exit $lacking
