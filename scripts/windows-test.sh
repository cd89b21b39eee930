#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Windows programs: cross-builds KALVEN.exe, kalven-check.exe and the
# unit tests with mingw-w64, starts wine once, runs the unit tests and, from
# Linux, the end-to-end suite and the command-line tests against the .exe
# files under wine, runs the README's Windows commands in wine's
# cmd, and makes the zip a user downloads and checks what is in it.
# Usage: windows-test.sh [NATIVE_BUILD_DIR]
#   The native build (default: build) supplies the test programs, which start
#   `wine KALVEN.exe` in place of KALVEN; it is built here when missing.
set -euo pipefail
# Debian's wine starts without wine's preloader, so a wine process reserves
# the fixed addresses it needs only once the kernel has laid it out, and the
# kernel puts its heap anywhere in the gigabyte above wine's loader
# (0x7d000000). That gigabyte holds 0x7ffe0000, where every wine process
# maps its shared user data: about one start in 8000 the heap is on that
# page, and the process ends before it runs, with status 1 (under cmd, as a
# command it "can't recognize", errorlevel 9009; wine's own message is one
# that WINEDEBUG=-all silences). Without address randomization the heap
# starts right after the loader, 48 MiB below that page. Every process
# started from here inherits the setting.
if (((0x$(cat /proc/self/personality) & 0x0040000) == 0)); then
    exec setarch "$(uname -m)" --addr-no-randomize bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
source_dir=$PWD
native=$(realpath -m "${1:-build}")
win=build-windows
jobs=$(nproc)

bash scripts/install-deps.sh windows
# The page in the zip is opened in the headless browser the test group brings.
bash scripts/install-deps.sh test

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

quietly() { # log file, then the command; the log is shown only when it fails
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { tail -n 60 "$log"; fail "$* (log: $log)"; }
}

toolchain=$PWD/cmake/toolchain-mingw-w64-x86_64.cmake
# Debian's GoogleTest is built for Linux; the unit tests for Windows get one
# built from its sources.
gtest=$PWD/$win/googletest
if [ ! -f "$gtest/installed/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "-- cross-building GoogleTest from /usr/src/googletest"
    mkdir -p "$gtest"
    quietly "$gtest/configure.log" cmake -S /usr/src/googletest -B "$gtest" --toolchain "$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/installed"
    quietly "$gtest/build.log" cmake --build "$gtest" -j "$jobs"
    quietly "$gtest/install.log" cmake --install "$gtest"
fi

echo "-- cross-building the .exe files and the unit tests"
mkdir -p "$win"
# The unit tests run under wine, and are listed when they run, not when they
# are built.
quietly "$win/configure.log" cmake -S . -B "$win" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKALVEN_WERROR=ON -DKALVEN_TESTS=ON \
    -DGTest_DIR="$gtest/installed/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
quietly "$win/build.log" cmake --build "$win" -j "$jobs"
[ -f "$win/windows_hold_file.exe" ] || fail "the tests' helper windows_hold_file.exe was not built"
# Linked statically, the programs need nothing but what every Windows has.
for program in KALVEN kalven-check; do
    exe=$win/$program.exe
    [ -f "$exe" ] || fail "$exe was not built"
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
    for dll in $dlls; do
        case $dll in
        kernel32.dll | msvcrt.dll | shell32.dll | advapi32.dll | user32.dll) ;;
        *) fail "$exe needs $dll, which a bare Windows does not have" ;;
        esac
    done
done

if [ ! -x "$native/tests/end_to_end_tests" ]; then
    echo "-- building the native test programs in $native"
    mkdir -p "$native"
    quietly "$native/configure.log" cmake -S . -B "$native" -DKALVEN_WERROR=ON -DKALVEN_TESTS=ON
fi
quietly "$native/windows-tests-build.log" cmake --build "$native" -j "$jobs" --target end_to_end_tests KALVEN kalven-check

# A wine of our own, started once: wineboot brings up wine's services, away
# from the tests' pipes (a service started by a test's first program would
# keep that test's standard error open), and the server stays up until the
# end. In a new prefix the first program waits for wine's own
# `wineboot --init`, which sets the prefix up and starts the services; -i
# would run that start again, and its second services.exe would go on
# starting every service a second time while the tests run. mscoree and
# mshtml are left out, so wine asks for neither Mono nor Gecko.
echo "-- starting wine"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kalven-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$work"' EXIT
started=$(date +%s)
wineserver -p
wineboot </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
echo "wine is up after $(($(date +%s) - started)) s"

echo "-- the unit tests as .exe files"
quietly "$win/ctest.log" ctest --test-dir "$win" --output-on-failure -j "$jobs"
grep "tests passed" "$win/ctest.log"

echo "-- the end-to-end suite against wine KALVEN.exe"
KALVEN_TEST_PROGRAM_DIR=$PWD/$win KALVEN_TEST_LAUNCHER=wine "$native/tests/end_to_end_tests" --gtest_brief=1

# The scripts that take a program by its path get one that starts the .exe.
mkdir -p "$work/bin"
for program in KALVEN kalven-check; do
    printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$PWD/$win/$program.exe" >"$work/bin/$program"
    chmod +x "$work/bin/$program"
done
echo "-- the example music, converted by KALVEN.exe and read by midicsv"
bash tests/example_music_tools.sh "$work/bin/KALVEN" "$source_dir"
echo "-- kalven-check.exe from the command line"
bash tests/check_cli_test.sh "$work/bin/KALVEN" "$work/bin/kalven-check" "$source_dir"
echo "-- kalven-check.exe --write-smf, byte for byte the Linux program's"
bash tests/write_smf_test.sh "$work/bin/kalven-check" "$source_dir" "$native/kalven-check"

echo "-- kalven-check.exe over a collection, against the Linux program"
bash tests/collection_windows_test.sh "$work/bin/kalven-check" "$source_dir" "$native/kalven-check"
echo "-- kalven-check.exe and a new user's slips"
bash tests/slips_cli_test.sh "$work/bin/kalven-check" "$source_dir"

echo "-- the zip, the page in it"
# The page as scripts/web.sh builds it; built already, it is only assembled again.
quietly "$win/web.log" bash scripts/web.sh
(cd "$win" && quietly cpack.log cpack)
zip=$win/KALVEN-$(sed -n 's/^project(KALVEN VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows-x86_64.zip
[ -f "$zip" ] || fail "cpack made no $zip"
folder=$(basename "$zip" .zip)
listed=$(/usr/bin/python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
expected=$( (printf "$folder/%s\n" KALVEN.exe README.md example.mid example.xmi kalven-check.exe patchcnv.md patchcnv.txt \
    copyright.txt LICENSE.txt LGPL-2.1.txt
    (cd doc && ls *.md) | sed "s|^|$folder/doc/|"
    (cd build-web && find . -type f) | sed "s|^\./|$folder/page/|") | sort)
[ "$listed" = "$expected" ] || fail "the zip holds:
$listed
and not:
$expected"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/unzipped"
for file in patchcnv.txt patchcnv.md example.mid example.xmi; do
    cmp -s "data/$file" "$work/unzipped/$folder/$file" || fail "$file in the zip is not data/$file"
done
cmp -s README.md "$work/unzipped/$folder/README.md" || fail "README.md in the zip is not the README"
# The licences beside the programs: the copyright of every part, and the
# full texts it refers to.
for pair in copyright.txt:doc/copyright LICENSE.txt:LICENSE LGPL-2.1.txt:/usr/share/common-licenses/LGPL-2.1; do
    cmp -s "${pair#*:}" "$work/unzipped/$folder/${pair%%:*}" || fail "${pair%%:*} in the zip is not ${pair#*:}"
done
grep -q 'LICENSE\.txt' "$work/unzipped/$folder/copyright.txt" && grep -q 'LGPL-2\.1\.txt' "$work/unzipped/$folder/copyright.txt" ||
    fail "the zip's copyright.txt does not name LICENSE.txt and LGPL-2.1.txt"
for page in doc/*.md; do
    cmp -s "$page" "$work/unzipped/$folder/$page" || fail "$page in the zip is not the source's $page"
done
grep -q 'doc/windows\.md' "$work/unzipped/$folder/README.md" || fail "the zip's README does not link doc/windows.md"
grep -q 'page\\index\.html' "$work/unzipped/$folder/doc/windows.md" || fail "the zip's doc/windows.md does not name page\\index.html"
diff -r build-web "$work/unzipped/$folder/page" >/dev/null || fail "page\\ in the zip is not build-web/"
echo "-- the page, opened from the unzipped folder"
KALVEN_PAGE="$work/unzipped/$folder/page/index.html" quietly "$work/page.log" /usr/bin/python3 tests/web/test_page.py Opens

# From a folder of music with no map in it, kalven-check.exe finds the map
# beside it, and names it.
echo "-- kalven-check.exe from another folder finds the map beside it"
mkdir "$work/music"
cp data/example.mid "$work/music/"
(cd "$work/music" && wine "$work/unzipped/$folder/kalven-check.exe" example.mid >out.txt 2>err.txt </dev/null) ||
    fail "kalven-check.exe with no map here: $(cat "$work/music/err.txt")"
grep -q '^example.mid: converts exactly' "$work/music/out.txt" || fail "kalven-check.exe: $(head -3 "$work/music/out.txt")"
tr -d '\r' <"$work/music/err.txt" | grep -qx "kalven-check: using the installed map .*$folder.patchcnv.txt (no patchcnv.txt in the current folder)" ||
    fail "kalven-check.exe did not name the map beside it: $(cat "$work/music/err.txt")"
rm "$work/unzipped/$folder/patchcnv.txt"
status=0
(cd "$work/music" && wine "$work/unzipped/$folder/kalven-check.exe" example.mid >out.txt 2>err.txt </dev/null) || status=$?
[ "$status" -eq 4 ] || fail "kalven-check.exe with no map anywhere exited $status, not 4"
tr -d '\r' <"$work/music/err.txt" | grep -qx "kalven-check: cannot open the map patchcnv.txt: there is none in the current folder, nor at .*$folder.patchcnv.txt; --map FILE names the map to use" ||
    fail "kalven-check.exe with no map anywhere: $(cat "$work/music/err.txt")"
cp data/patchcnv.txt "$work/unzipped/$folder/"

# The README's Windows commands, in wine's cmd (a digit before > would be
# taken for a handle, hence the redirection in front), in the unzipped folder; the
# copies must be those that KALVEN on Linux makes.
echo "-- the README's commands in cmd, in the unzipped folder"
cd "$work/unzipped/$folder"
printf '%s\r\n' '@echo off' \
    'KALVEN.exe example.mid example-gm.mid > first.txt' \
    '> statuses.txt echo %ERRORLEVEL%' \
    'KALVEN.exe > nul' \
    '>> statuses.txt echo %ERRORLEVEL%' \
    'KALVEN.exe example.mid example.mid > nul' \
    '>> statuses.txt echo %ERRORLEVEL%' \
    'KALVEN.exe "no such.mid" out.mid > nul' \
    '>> statuses.txt echo %ERRORLEVEL%' \
    'KALVEN.exe example.mid example-gm.mid < nul > nul' \
    '>> statuses.txt echo %ERRORLEVEL%' \
    'copy example.mid "my song 100%%.mid" > nul' \
    'mkdir gm' \
    'for %%f in (*.mid) do KALVEN.exe "%%f" "gm\%%f" > nul' \
    '>> statuses.txt echo %ERRORLEVEL%' >readme.bat
wine cmd /c readme.bat </dev/null
statuses=$(tr -d '\r' <statuses.txt | tr '\n' ' ')
[ "$statuses" = "0 -1 -6 -2 1 0 " ] || fail "%ERRORLEVEL% in cmd gave $statuses, not 0 -1 -6 -2 1 0"
linux=$work/linux
mkdir -p "$linux"
cp "$source_dir/data/patchcnv.txt" "$source_dir/data/example.mid" "$linux/"
(cd "$linux" && "$native/KALVEN" example.mid example-gm.mid >first.txt) ||
    fail "KALVEN on Linux did not convert the example"
cmp -s first.txt "$linux/first.txt" || fail "KALVEN.exe told a cmd file other words than KALVEN on Linux"
# (gm\example-gm.mid is a copy of the copy.)
for copy in example-gm.mid gm/example.mid "gm/my song 100%.mid"; do
    cmp -s "$copy" "$linux/example-gm.mid" || fail "$copy is not the copy that KALVEN on Linux makes"
done
[ "$(ls gm | wc -l)" -eq 3 ] || fail "the batch loop made $(ls gm | tr '\n' ' ') in gm"
echo "Windows programs: every check passed (${SECONDS} s)"
