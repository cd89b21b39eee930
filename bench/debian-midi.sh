#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes a corpus of real Standard MIDI files, those that Debian 12's packages
# ship, for the benchmarks and for trying kalven-check on real music:
#   bench/debian-midi.sh [DIR] [--report]
# Downloads the packages below (never installs them) into DEBIAN_MIDI_CACHE
# (default: build-corpus/debs) and takes out of each only its MIDI files, known
# by their first bytes, into DIR/PACKAGE/path/in/package (DIR by default
# build-corpus/midi); a gzipped one is stored unpacked, a RIFF MIDI file is
# counted and left out. A second run reuses both. With --report, runs
# kalven-check --json on every file (KALVEN_CHECK, or build-release/kalven-check,
# built if missing) and prints what each package's files were written for;
# exits 1 if a file that sends GM System On, GS reset or XG System On is not
# taken as written for General MIDI, GS or XG, or if a file could not be checked.
set -euo pipefail
shopt -s inherit_errexit

# Each holds at least one MIDI file in bookworm.
packages=(
    ardour-data csound-doc csoundqt-examples freedink-data fretsonfire-songs-muldjord
    fretsonfire-songs-sectoid mma nyquist octave-audio openttd-openmsx pd-cyclone pianobooster
    planetblupi-music-midi playmidi python3-pyo simutrans-data solfege texlive-music timidity
    yoshimi-data
)

dir='' report=false
for arg in "$@"; do
    case $arg in
    --report) report=true ;;
    -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "debian-midi.sh: unknown option $arg" >&2; exit 2 ;;
    *)
        [ -z "$dir" ] || { echo "usage: bench/debian-midi.sh [DIR] [--report]" >&2; exit 2; }
        dir=$(realpath -m "$arg")
        ;;
    esac
done
cd "$(dirname "$0")/.."
root=$PWD
dir=${dir:-$root/build-corpus/midi}
cache=$(realpath -m "${DEBIAN_MIDI_CACHE:-build-corpus/debs}")
stamps=$dir/.debian-midi
mkdir -p "$cache" "$stamps"

as_root=()
apt_options=()
if [ "$(id -u)" -eq 0 ]; then
    # apt's download user cannot write into most work trees; root writes anyway,
    # so say so and spare the warning.
    apt_options=(-o APT::Sandbox::User=root)
else
    as_root=(sudo)
fi

cached_deb() { # package -> its .deb in the cache, if there is one
    local debs=("$cache/$1"_*.deb)
    [ -e "${debs[0]}" ] && printf '%s\n' "${debs[-1]}"
}

missing=()
for package in "${packages[@]}"; do
    [ -n "$(cached_deb "$package")" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ -z "$(apt-cache show --no-all-versions "${missing[0]}" 2>/dev/null)" ]; then
        "${as_root[@]}" apt-get update -q >/dev/null
    fi
    echo "downloading ${#missing[@]} packages into $cache"
    if ! (cd "$cache" && apt-get download -q "${apt_options[@]}" "${missing[@]}" >/dev/null); then
        # One unknown name fails the whole call: take the others one by one.
        for package in "${missing[@]}"; do
            [ -n "$(cached_deb "$package")" ] && continue
            (cd "$cache" && apt-get download -q "${apt_options[@]}" "$package" >/dev/null) ||
                echo "debian-midi.sh: cannot download $package; going on without it" >&2
        done
    fi
fi

magic() { # file -> its first 12 bytes in hex, unpacked first if gzipped
    local hex
    hex=$(od -An -tx1 -N12 -v "$1")
    hex=${hex//[$' \n']/}
    if [ "${hex:0:4}" = 1f8b ]; then
        hex=$(gzip -dc "$1" 2>/dev/null | od -An -tx1 -N12 -v) || true
        hex=gz${hex//[$' \n']/}
    fi
    printf '%s\n' "$hex"
}

extract() { # package deb: its MIDI files into dir/package; prints "files riff"
    local package=$1 deb=$2 tmp files=0 riff=0 file hex name gz
    tmp=$(mktemp -d)
    dpkg-deb -x "$deb" "$tmp"
    rm -rf "${dir:?}/$package"
    mkdir -p "$dir/$package"
    while IFS= read -r -d '' file; do
        hex=$(magic "$file")
        gz=false
        [ "${hex:0:2}" = gz ] && { gz=true; hex=${hex:2}; }
        if [ "${hex:0:8}" = 52494646 ] && [ "${hex:16:8}" = 524d4944 ]; then
            riff=$((riff + 1))
            continue
        fi
        [ "${hex:0:8}" = 4d546864 ] || continue
        name=$dir/$package/${file#"$tmp"/}
        mkdir -p "$(dirname "$name")"
        if $gz; then
            name=${name%.gz}
            gzip -dc "$file" >"$name"
        else
            cp "$file" "$name"
        fi
        files=$((files + 1))
    done < <(find "$tmp" -type f -size +13c -print0)
    rm -rf "$tmp"
    printf '%s %s\n' "$files" "$riff"
}

total=0 used=0 riff_total=0
for package in "${packages[@]}"; do
    deb=$(cached_deb "$package") || continue
    stamp=$stamps/$package
    if [ -f "$stamp" ] && [ "$(sed -n 1p "$stamp")" = "$(basename "$deb")" ] && [ -d "$dir/$package" ]; then
        read -r files riff < <(sed -n 2p "$stamp")
    else
        counts=$(extract "$package" "$deb")
        read -r files riff <<<"$counts"
        printf '%s\n%s %s\n' "$(basename "$deb")" "$files" "$riff" >"$stamp"
    fi
    printf '  %-28s %4d MIDI files%s\n' "$package" "$files" "$([ "$riff" -eq 0 ] || echo ", $riff RIFF MIDI files left out")"
    total=$((total + files))
    riff_total=$((riff_total + riff))
    [ "$files" -eq 0 ] || used=$((used + 1))
done
echo "$total MIDI files from $used packages in $dir ($riff_total RIFF MIDI files left out)"

$report || exit 0
check=${KALVEN_CHECK:-}
if [ -z "$check" ]; then
    check=$root/build-release/kalven-check
    if [ ! -x "$check" ]; then
        cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKALVEN_TESTS=OFF >/dev/null
        cmake --build build-release -j "$(nproc)" >/dev/null
    fi
fi
exec python3 "$root/bench/debian_midi_counts.py" "$check" "$root/data/patchcnv.txt" "$dir"
