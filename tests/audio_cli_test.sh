#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check --write-audio end to end: every kind of sound readable by its
# own tools at the length the line says, the songs of an XMI file, a loop's
# passes and fade, the SoundFont missing or not one, sound never over music
# nor music over sound, a folder and its table, signals that leave nothing
# behind, the JSON, and the sound of a song against fluidsynth's own
# rendering of --write-smf's file.
# Usage: audio_cli_test.sh KALVEN-CHECK SOURCE_DIR
set -uo pipefail
check=$1
source_dir=$2
source "$source_dir/tests/cli_common.sh"

font=/usr/share/sounds/sf2/TimGM6mb.sf2
if [ ! -f "$font" ]; then
    echo "the audio form: skipped, $font is not installed (timgm6mb-soundfont)"
    exit 0
fi
"$python" "$source_dir/tests/make_loop_fixtures.py" "$work" || exit 1
"$python" "$source_dir/tests/make_xmi_music.py" "$work/music" >/dev/null || exit 1
cd "$work"
cp "$source_dir/data/patchcnv.txt" .
audio=(--soundfont "$font")

# seconds FILE: its length as libsndfile reads it.
seconds() {
    sndfile-info "$1" 2>/dev/null | sed -n -E 's/^Duration *: *([0-9]+):([0-9]+):([0-9.]+).*/\1 \2 \3/p' |
        awk '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 }'
}
# near A B TOLERANCE: whether two lengths agree.
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && d >= -t) }'; }
# said_seconds: the seconds of sound the first line of out.txt says.
said_seconds() { sed -n -E '1s/.*, ([0-9.]+) s of sound .*/\1/p' out.txt; }
no_temporary() { # FOLDER WHAT
    if find "$1" -name '*.kalven-*' | grep -q .; then
        fail "$2 left a temporary file: $(find "$1" -name '*.kalven-*' | head -3)"
    fi
}

# Every kind, by the destination's ending: readable by libsndfile (Opus by
# opusinfo too) at its rate, as long as the line says, and longer than the
# music (the notes ring out).
for kind in wav:44100 flac:44100 ogg:44100 opus:48000 mp3:44100 WAV:44100; do
    ending=${kind%%:*} rate=${kind##*:}
    expect 0 "$check" "${audio[@]}" --write-audio "kinds.$ending" for3.xmi
    [ -s "kinds.$ending" ] || { fail "no kinds.$ending"; continue; }
    grep -q "^Wrote kinds.$ending: song 1 of for3.xmi, [0-9.]* s of sound (2.250 s of music, then its sound dying away), $rate Hz, 8 notes, SoundFont TimGM6mb.sf2 at gain 0.200; .*; a loop from 0.500 to 1.000 s, 3 passes written out\.$" out.txt ||
        fail "the line of kinds.$ending: $(cat out.txt)"
    info=$(sndfile-info "kinds.$ending" 2>&1)
    grep -q -E "^Sample Rate *: $rate$" <<<"$info" && grep -q -E "^Channels *: 2$" <<<"$info" ||
        fail "kinds.$ending as sndfile-info reads it: $info"
    length=$(seconds "kinds.$ending")
    near "$length" "$(said_seconds)" 0.08 || fail "kinds.$ending lasts $length s, the line says $(said_seconds)"
    awk -v l="$length" 'BEGIN { exit !(l > 2.25 && l < 2.25 + 4) }' || fail "kinds.$ending lasts $length s"
done
file kinds.wav | grep -q "16 bit" || fail "the WAV is not 16-bit: $(file kinds.wav)"
opusinfo kinds.opus >opus.txt 2>&1 || fail "opusinfo cannot read kinds.opus: $(cat opus.txt)"
grep -q "Opus" opus.txt || fail "opusinfo: $(cat opus.txt)"
expect 0 "$check" "${audio[@]}" --rate 22050 --write-audio rate.flac for3.xmi
sndfile-info rate.flac | grep -q -E "^Sample Rate *: 22050$" || fail "--rate 22050: $(sndfile-info rate.flac)"
expect 0 "$check" "${audio[@]}" --rate 16000 --write-audio rate.opus for3.xmi
grep -q ", 16000 Hz, " out.txt || fail "--rate 16000 for Opus: $(cat out.txt)"

# Usage errors, before anything is read or written (status 4).
while IFS='|' read -r words args; do
    read -r -a words_args <<<"$args"
    expect 4 "$check" "${words_args[@]}"
    grep -q -F -- "$words" err.txt || fail "$args: $(cat err.txt)"
done <<'ROWS'
kalven-check: x.opus cannot be written at 44100 Hz: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz|--soundfont /usr/share/sounds/sf2/TimGM6mb.sf2 --rate 44100 --write-audio x.opus for3.xmi
kalven-check: x.mp3 cannot be written at 96000 Hz: MP3 takes 8000, 11025|--soundfont /usr/share/sounds/sf2/TimGM6mb.sf2 --rate 96000 --write-audio x.mp3 for3.xmi
kalven-check: not writing x.aac: --write-audio writes the kind of sound its ending names|--soundfont /usr/share/sounds/sf2/TimGM6mb.sf2 --write-audio x.aac for3.xmi
kalven-check: --rate goes with --write-audio|--rate 22050 for3.xmi
kalven-check: --soundfont goes with --write-audio|--soundfont x.sf2 --write-smf x.mid for3.xmi
kalven-check: --fade goes with --write-audio|--fade 2 --write-exact x.xmi for3.xmi
kalven-check: --audio-format goes with --write-audio|--audio-format wav for3.xmi
kalven-check: --audio-format takes wav, flac, ogg, opus or mp3, not aac|--audio-format aac --write-audio x for3.xmi
kalven-check: --rate takes a sample rate in Hz, from 8000 to 96000, not 100|--rate 100 --write-audio x.wav for3.xmi
kalven-check: --fade takes a number of seconds, from 0 to 60, not 61|--fade 61 --write-audio x.wav for3.xmi
kalven-check: --audio-format goes with a folder of sources|--soundfont /usr/share/sounds/sf2/TimGM6mb.sf2 --audio-format wav --write-audio x.wav for3.xmi
kalven-check: --write-smf and --write-audio cannot go together|--write-smf x.mid --write-audio x.wav for3.xmi
kalven-check: --write-audio and --write-exact cannot go together|--write-audio x.wav --write-exact x.xmi for3.xmi
kalven-check: cannot open the SoundFont missing.sf2: it does not exist|--soundfont missing.sf2 --write-audio x.wav for3.xmi
kalven-check: patchcnv.txt is not a SoundFont: --soundfont takes an .sf2 or .sf3 file (the packages fluid-soundfont-gm and timgm6mb-soundfont install one)|--soundfont patchcnv.txt --write-audio x.wav for3.xmi
kalven-check: kinds.wav is not a SoundFont|--soundfont kinds.wav --write-audio x.wav for3.xmi
ROWS
[ ! -e x.wav ] && [ ! -e x.opus ] && [ ! -e x.aac ] || fail "a usage error left a file: $(ls x.* 2>&1)"
no_temporary . "a usage error"
# --song and --loops go with --write-audio as with --write-smf.
expect 0 "$check" "${audio[@]}" --song 2 --loops 1 --write-audio song2.wav music/songs.xmi
grep -q "^Wrote song2.wav: song 2 of music/songs.xmi, " out.txt || fail "--song 2: $(cat out.txt)"

# The default SoundFonts, named on standard error; none of them there is a
# usage error that names the packages (a root in a folder of our own with
# no SoundFont, where the program has its libraries all the same).
if [ -e /usr/share/sounds/sf2/default-GM.sf2 ] || [ -e /usr/share/sounds/sf3/default-GM.sf3 ] ||
    [ -e /usr/share/sounds/sf2/FluidR3_GM.sf2 ] || [ -e "$font" ]; then
    expect 0 "$check" --write-audio default.wav for3.xmi
    grep -q -E "^kalven-check: using the SoundFont /usr/share/sounds/sf[23]/[A-Za-z0-9_-]+\.sf[23] \(none named by --soundfont\)$" err.txt ||
        fail "the default SoundFont is not named: $(cat err.txt)"
fi
if command -v unshare >/dev/null && unshare --mount true 2>/dev/null; then
    mkdir -p empty
    unshare --mount bash -c 'mount --bind "$1" /usr/share/sounds || exit 77; exec "$2" --write-audio nofont.wav for3.xmi' \
        sh "$work/empty" "$check" >out.txt 2>err.txt
    status=$?
fi
if [ "${status:-77}" -eq 77 ]; then
    echo "no SoundFont at all: not tried, this system gives no private mount (unshare --mount)"
else
    [ "$status" -eq 4 ] || fail "no SoundFont: status $status: $(cat err.txt)"
    grep -q "no SoundFont to play the music with: none of /usr/share/sounds/sf2/default-GM.sf2, .* exists; --soundfont FILE names one (.sf2 or .sf3), or install one with the package fluid-soundfont-gm or timgm6mb-soundfont" err.txt ||
        fail "no SoundFont: $(cat err.txt)"
    [ ! -e nofont.wav ] || fail "no SoundFont, and a file was written"
fi

# The songs of an XMI file, NAME-1 and NAME-2, each in its own line.
expect 0 "$check" "${audio[@]}" --write-audio songs.flac music/songs.xmi
[ -s songs-1.flac ] && [ -s songs-2.flac ] && [ ! -e songs.flac ] || fail "the songs of songs.xmi: $(ls songs*)"
[ "$(grep -c '^Wrote songs-[12].flac: song [12] of music/songs.xmi, ' out.txt)" -eq 2 ] ||
    fail "the lines of two songs: $(cat out.txt)"

# A loop of a count plays its own passes (for3's FOR 3), or --loops';
# an endless loop its passes (2.0 s of music with 3, the loop from 0.5 to
# 1.0 s) and then the fade, to the frame; by default 2.
expect 0 "$check" "${audio[@]}" --loops 1 --write-audio once.wav for3.xmi
grep -q "(1.250 s of music, then its sound dying away), .*, 1 pass written out\.$" out.txt ||
    fail "--loops 1 over FOR 3: $(cat out.txt)"
expect 0 "$check" "${audio[@]}" --loops 3 --fade 2 --write-audio endless.wav endless.xmi
grep -q "^Wrote endless.wav: song 1 of endless.xmi, 4.0[0-9]* s of sound (2.000 s of music, then 2 s of fade), " out.txt ||
    fail "the line of an endless loop: $(cat out.txt)"
near "$(seconds endless.wav)" 4.0 0.03 || fail "3 passes and a fade of 2 s last $(seconds endless.wav) s"
expect 0 "$check" "${audio[@]}" --write-audio endless-8.wav endless.xmi
grep -q "(1.500 s of music, then 8 s of fade)" out.txt || fail "the default passes and fade: $(cat out.txt)"
near "$(seconds endless-8.wav)" 9.5 0.03 || fail "2 passes and a fade of 8 s last $(seconds endless-8.wav) s"
# The fade goes over the loop playing on: loud at its start, silent at its end.
"$python" - endless.wav <<'PY' || fail "the fade of endless.wav"
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    rate = w.getframerate()
    samples = array.array("h", w.readframes(w.getnframes()))
def peak(start, end):
    return max((abs(s) for s in samples[int(start * rate) * 2:int(end * rate) * 2]), default=0)
assert peak(2.0, 2.3) > 300, ("quiet where the fade begins", peak(2.0, 2.3))
assert peak(3.9, 4.0) < peak(2.0, 2.3) / 20, ("loud at the fade's end", peak(3.9, 4.0))
PY

# Music that would clip is lowered whole, and the line says by how much.
"$python" - <<'PY' || exit 1
import mido
song = mido.MidiFile(ticks_per_beat=480)
track = mido.MidiTrack()
song.tracks.append(track)
channels = [c for c in range(16) if c != 9]
for c in channels:
    track.append(mido.Message("control_change", channel=c, control=7, value=127))
for c in channels:
    for key in (48, 55, 60, 64, 67, 72):
        track.append(mido.Message("note_on", channel=c, note=key, velocity=127))
track.append(mido.Message("note_off", channel=0, note=48, time=480))
song.save("loud.mid")
PY
expect 0 "$check" "${audio[@]}" --write-audio loud.wav loud.mid
grep -q -E "at gain 0.200, lowered by [0-9]+\.[0-9] dB so as not to clip" out.txt || fail "the loud song: $(cat out.txt)"
"$python" - loud.wav <<'PY' || fail "the loud song clips"
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    samples = array.array("h", w.readframes(w.getnframes()))
top = max(abs(s) for s in samples)
assert 30000 < top <= 32768 and sum(abs(s) >= 32767 for s in samples) <= 2, top
PY

# Sound never over music, nor music over sound, --force or not; the
# destination is left as it was.
cp for3.mid held-smf.flac
cp for3.xmi held-xmi.wav
cp kinds.flac held-sound.flac
cp kinds.flac held-sound.mid
cp kinds.ogg held-ogg.xmi
cp kinds.wav held-wave.mid
cp kinds.mp3 held-mp3.mid
printf 'ID3\x04\x00\x00\x00\x00\x00\x00' >held-id3.mid
sums=$(cksum held*)
for held in held-smf.flac held-xmi.wav; do
    expect 5 "$check" "${audio[@]}" --force --write-audio "$held" for3.xmi
    grep -q "^kalven-check: not writing $held: it holds music, which sound never replaces, --force or not" err.txt ||
        fail "sound over music: $(cat err.txt)"
done
# A music file's name is no kind of sound, and names the wrong way round
# are told as a swap; nothing is written.
expect 4 "$check" "${audio[@]}" --write-audio for3.mid for3.xmi
grep -q "^kalven-check: not writing for3.mid: --write-audio writes the kind of sound its ending names" err.txt ||
    fail "sound named .mid: $(cat err.txt)"
expect 4 "$check" "${audio[@]}" --write-audio for3.xmi swapped.flac
grep -q "^kalven-check: swapped.flac does not exist, and for3.xmi is music: the writing forms take the destination first: --write-audio DESTINATION SOURCE" err.txt ||
    fail "the names swapped: $(cat err.txt)"
for held in held-sound.mid held-ogg.xmi held-wave.mid held-mp3.mid held-id3.mid; do
    expect 5 "$check" --force --write-smf "$held" for3.mid
    grep -q "^kalven-check: not writing $held: it holds sound (audio), which music never replaces, --force or not" err.txt ||
        fail "--write-smf over $held: $(cat err.txt)"
done
expect 5 "$check" --force --write-exact held-sound.flac for3.xmi
grep -q "it holds sound (audio), which music never replaces" err.txt || fail "--write-exact over sound: $(cat err.txt)"
[ "$(cksum held*)" = "$sums" ] || fail "a refused destination changed"
expect 5 "$check" "${audio[@]}" --write-audio held-sound.flac for3.xmi
grep -q "^kalven-check: held-sound.flac exists already; --force replaces it" err.txt || fail "without --force: $(cat err.txt)"
expect 0 "$check" "${audio[@]}" --force --write-audio held-sound.flac for3.xmi
no_temporary . "the refusals"

# The JSON: each file's sound, and what --write-smf's entries hold.
expect 0 "$check" "${audio[@]}" --json --fade 3 --write-audio json.ogg endless.xmi
"$python" - out.txt "$font" <<'PY' || fail "the JSON of --write-audio: $(cat out.txt)"
import json, sys
document = json.load(open(sys.argv[1]))
assert document["source"] == "endless.xmi" and document["format"] == "xmi", document
entry, = document["written"]
assert entry["file"] == "json.ogg" and entry["song"] == 1, entry
assert abs(entry["seconds"] - 4.5) < 0.03 and entry["music_seconds"] == 1.5, entry
assert entry["sample_rate"] == 44100 and entry["soundfont"] == sys.argv[2], entry
assert entry["gain"] == 0.2 and entry["lowered_by_db"] == 0 and entry["ending"] == "faded", entry
assert entry["fade_seconds"] == 3 and entry["notes"] == 3, entry
assert entry["loops"] == [{"start_seconds": 0.5, "end_seconds": 1.0, "passes": 2, "endless": True,
                           "written_out": True}], entry["loops"]
assert "programs_at_start" in entry["rendering"], entry
PY

# A folder: NAME.flac at each source's path, or --audio-format's kind, and
# the table with the files and the hours of sound written.
mkdir -p tree/sub
cp for3.xmi endless.xmi tree/
cp music/songs.xmi tree/sub/
printf 'not music\n' >tree/readme.txt
expect 0 "$check" "${audio[@]}" -j 2 --write-audio out tree
for name in out/for3.flac out/endless.flac out/sub/songs-1.flac out/sub/songs-2.flac; do
    [ -s "$name" ] && sndfile-info "$name" >/dev/null 2>&1 || fail "the folder: no $name"
done
[ "$(find out -type f | wc -l)" -eq 4 ] || fail "the folder wrote: $(find out -type f)"
grep -q '^  written *3$' out.txt && grep -q '^    files made of them *4$' out.txt &&
    grep -q -E '^    of sound \(hours\) +0:00:[0-9]{2}$' out.txt && grep -q '^  skipped (not music) *1$' out.txt ||
    fail "the folder's table: $(cat out.txt)"
expect 0 "$check" "${audio[@]}" --audio-format mp3 --each --write-audio out-mp3 tree/for3.xmi tree/sub
[ -s out-mp3/for3.mp3 ] && [ -s out-mp3/songs-1.mp3 ] && [ -s out-mp3/songs-2.mp3 ] ||
    fail "--audio-format mp3 --each: $(find out-mp3 -type f)"
expect 0 "$check" "${audio[@]}" --json --write-audio out-json tree
tail -n 1 out.txt | "$python" -c 'import json, sys; s = json.load(sys.stdin)["summary"]; assert s["files_written"] == 4 and s["sound_seconds"] > 10, s' ||
    fail "the folder's JSON summary: $(tail -n 1 out.txt)"
no_temporary out "the folder"

# Signals: a long song's rendering, alone or over a folder, ends at SIGINT,
# SIGTERM or SIGHUP with nothing left behind but whole files.
"$python" - <<'PY' || exit 1
import mido
song = mido.MidiFile(ticks_per_beat=480)
track = mido.MidiTrack()
song.tracks.append(track)
for beat in range(480):  # 4 minutes, far longer than the 0.4 s before the signal
    track.append(mido.Message("note_on", channel=1, note=60 + beat % 12, velocity=90))
    track.append(mido.Message("note_off", channel=1, note=60 + beat % 12, time=480))
song.save("long.mid")
PY
mkdir -p long
for i in 1 2 3 4 5 6; do cp long.mid "long/$i.mid"; done
"$python" - "$check" "$font" <<'PY' || fail "signals during a rendering"
import os, shutil, signal, subprocess, sys, time
check, font = sys.argv[1:]
problems = []
cases = [("SIGINT", signal.SIGINT, 130), ("SIGTERM", signal.SIGTERM, 143), ("SIGHUP", signal.SIGHUP, 129)]
for name, number, status in cases:
    for form in ("alone", "folder"):
        out = f"stopped-{form}"
        shutil.rmtree(out, ignore_errors=True)
        if form == "alone":
            os.makedirs(out)
            args = [check, "--soundfont", font, "--write-audio", f"{out}/long.flac", "long.mid"]
        else:
            args = [check, "--soundfont", font, "-j", "2", "--write-audio", out, "long"]
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.4)
        process.send_signal(number)
        try:
            _, err = process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            problems.append(f"{name} {form}: still running 20 s later")
            continue
        if process.returncode != status:
            problems.append(f"{name} {form}: status {process.returncode}, not {status}: {err[-300:]}")
        left = [os.path.join(d, f) for d, _, files in os.walk(out) for f in files]
        for path in left:
            if ".kalven-" in path or not path.endswith(".flac"):
                problems.append(f"{name} {form}: left {path}")
            elif subprocess.run(["sndfile-info", path], capture_output=True).returncode != 0:
                problems.append(f"{name} {form}: {path} is not whole")
        if form == "alone" and left:
            problems.append(f"{name} alone: wrote {left}")
if problems:
    sys.exit("\n".join(problems))
PY

# The sound of a song is fluidsynth's own rendering of what --write-smf
# writes, with the same SoundFont, reverb and chorus off (a set-up that sets
# the MT-32's reverb level to 0) and the master volume at its power-on 100.
if command -v fluidsynth >/dev/null; then
    printf '\xf0\x41\x10\x16\x12\x10\x00\x03\x00\x6d\xf7' >dry.syx
    expect 0 "$check" --setup dry.syx --loops 3 --write-smf same.mid for3.xmi
    expect 0 "$check" "${audio[@]}" --setup dry.syx --write-audio same.wav for3.xmi
    fluidsynth -ni -q -F reference.wav -r 44100 -R 0 -C 0 -g 0.2 "$font" same.mid >/dev/null 2>&1 ||
        fail "fluidsynth could not render same.mid"
    "$python" - same.wav reference.wav <<'PY' || fail "the sound is not fluidsynth's own"
import array, math, sys, wave
def read(name):
    with wave.open(name) as w:
        assert w.getframerate() == 44100 and w.getnchannels() == 2 and w.getsampwidth() == 2, name
        return array.array("h", w.readframes(w.getnframes()))
ours, theirs = read(sys.argv[1]), read(sys.argv[2])
n = min(len(ours), len(theirs))
assert n > 44100 * 2 * 1.5, n
signal = sum(s * s for s in theirs[:n])
noise = sum((a - b) ** 2 for a, b in zip(ours[:n], theirs[:n]))
assert signal > 0
db = 10 * math.log10(noise / signal) if noise else -200
print(f"against fluidsynth: {db:.1f} dB")
assert db < -40, db
PY
else
    echo "against fluidsynth: skipped, the fluidsynth program is not installed"
fi

finish "the audio form"
