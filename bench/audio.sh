#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times the audio engine against FluidSynth's own command line on one song,
# side by side in the same runs: a game's song of three minutes
# (bench/make_song.py) as kalven-check --write-smf renders it, into a WAV
# file with the same SoundFont, reverb and chorus on in both:
#   the engine (bench/audio_render)   target: within 1.2 times fluidsynth -ni -F OUT.wav SF2 FILE.mid
# and the peak resident memory of both (the engine's bound: the SoundFont's
# size and 64 MiB). The SoundFont is BENCH_SOUNDFONT (default:
# FluidR3_GM.sf2); the files go to BENCH_DIR, the build to BENCH_BUILD_DIR
# (default: build-release).
#   bench/audio.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
rounds=2
source bench/common.sh
font=${BENCH_SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
engine=$build/bench/audio_render
[ -x "$engine" ] || { echo "audio.sh: $engine is not built (FluidSynth or libsndfile missing?)" >&2; exit 1; }
mkdir -p "$BENCH_DIR/audio"
cd "$BENCH_DIR/audio"
cp "$root/data/patchcnv.txt" .
python3 "$root/bench/make_song.py" 180 song.mid
"$check" --force --write-smf song-gm.mid song.mid > /dev/null

for round in $(seq "$rounds"); do
    hyperfine --style basic --shell=none --warmup 1 --runs "$(( (runs + rounds - 1) / rounds ))" \
        --export-json "audio.$round.json" \
        --prepare "rm -f engine.wav" -n engine "$engine $font song-gm.mid engine.wav" \
        --prepare "rm -f fluidsynth.wav" -n fluidsynth "fluidsynth -ni -q -F fluidsynth.wav $font song-gm.mid" \
        >/dev/null 2>hyperfine.log || { cat hyperfine.log; exit 1; }
done
"$engine" "$font" song-gm.mid engine.wav
peak_kib() { { /usr/bin/time -f "%M" "$@" > /dev/null; } 2>&1 | tail -n 1; }
engine_kib=$(peak_kib "$engine" "$font" song-gm.mid engine.wav)
fluid_kib=$(peak_kib fluidsynth -ni -q -F fluidsynth.wav "$font" song-gm.mid)
python3 - "$engine_kib" "$fluid_kib" "$(stat -c %s "$font")" audio.*.json <<'PY'
import json, statistics, sys
engine_kib, fluid_kib, font_size = map(float, sys.argv[1:4])
times = {"engine": [], "fluidsynth": []}
for path in sys.argv[4:]:
    for result in json.load(open(path))["results"]:
        times[result["command"]] += result["times"]
engine, fluid = statistics.median(times["engine"]), statistics.median(times["fluidsynth"])
ratio = engine / fluid
verdict = "ok" if ratio <= 1.2 else "OVER TARGET"
print(f"song     engine {engine*1000:8.0f} ms   fluidsynth {fluid*1000:8.0f} ms   ratio {ratio:5.2f}   target 1.2   {verdict}")
bound = font_size / 1024 + 64 * 1024
verdict = "ok" if engine_kib <= bound else "OVER TARGET"
print(f"memory   engine {engine_kib/1024:.0f} MiB peak, fluidsynth {fluid_kib/1024:.0f} MiB;"
      f" bound {bound/1024:.0f} MiB (SoundFont {font_size/2**20:.0f} MiB + 64 MiB)   {verdict}")
PY
rm -f engine.wav fluidsynth.wav audio.*.json hyperfine.log
