#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times kalven-check over a whole collection against the shell loop that
# checks it one process a file, on FILES typical music files of about 50 KB
# in a folder tree (bench/make_collection.py: a hundred files a folder, one
# in ten XMI), in two places, a disk (files in its page cache) and memory:
#   --json FOLDER, every core            target: at least 20 times the loop's files a second
#   --json -j 1 FOLDER                   target: at least twice the loop's, and 8,000 files a second
#   --write-exact OUTDIR FOLDER          the same two targets, OUTDIR emptied before each run
#   peak resident memory of both forms with every core   target: below 64 MiB
# then the same, figures only, over Debian's MIDI files if build-corpus/midi
# holds them (bench/debian-midi.sh makes it), their copies written to memory.
# The disk's files go to BENCH_DISK_DIR/collection (default: a directory in
# the build tree), the memory's to BENCH_DIR/collection (default: a directory
# in /dev/shm, or in /tmp where there is none). The build goes to
# BENCH_BUILD_DIR (default: build-release).
#   bench/collection.sh [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-10000}
source bench/common.sh
if [ -z "${BENCH_DISK_DIR:-}" ]; then
    BENCH_DISK_DIR=$(mktemp -d "$build/bench-disk.XXXXXX")
    scratch+=("$BENCH_DISK_DIR")
fi
cores=$(nproc)

# The writing forms write every file, also those whose own messages say they
# are for General MIDI: a refused file would be work not done.
write=(--any-device --write-exact)

# The loop and the folder forms all exit non-zero when a file does not
# convert exactly, so hyperfine ignores the status; what each form did is
# checked from its own summary and the files it wrote instead.
time_runs() { # name runs prepare command -> name.json
    local name=$1 runs=$2 prepare=$3 command=$4 warmup=1
    [ "$runs" -gt 1 ] || warmup=0
    hyperfine --style basic --shell=none -i --runs "$runs" --warmup "$warmup" --prepare "$prepare" \
        --export-json "$name.json" -n "$name" "$command" >/dev/null 2>hyperfine.log || { cat hyperfine.log; exit 1; }
}

peak_kib() { # output arguments of kalven-check -> KiB
    local output=$1
    shift
    /usr/bin/time -f %M -o peak.txt "$check" "$@" >"$output" || true
    tail -n 1 peak.txt
}

# Times the loop and the four forms over FOLDER, checks what they did, and
# prints a line each; with "targets", each line's verdict.
measure() { # label folder outdir runs targets|figures
    local label=$1 folder=$2 outdir=$3 runs=$4 verdicts=$5 loop_runs check_kib write_kib written music
    find "$folder" -type f | sort >"$label.list"
    check_kib=$(peak_kib "$label.jsonl" --json "$folder")
    music=$(python3 - "$label.jsonl" <<'PY'
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
summary = lines[-1]["summary"]
music = summary["files"] - summary["skipped"]
rows = sum(1 for line in lines[:-1] if "source" in line)
if rows != music or summary["failed"]:
    sys.exit(f"{sys.argv[1]}: {rows} lines for {music} music files, {summary['failed']} failed")
print(music)
PY
    )
    rm -rf "$outdir"
    write_kib=$(peak_kib /dev/null "${write[@]}" "$outdir" "$folder")
    written=$(find "$outdir" -type f | wc -l)
    [ "$written" -eq "$music" ] || { echo "--write-exact wrote $written files of $music" >&2; exit 1; }

    # One run of the loop over thousands of files is long enough to be steady.
    loop_runs=$(( music >= 1000 ? 1 : runs ))
    echo "  $music music files (of $(wc -l <"$label.list") files) in $(realpath "$folder");" \
        "the loop: $( [ "$loop_runs" -eq 1 ] && echo "one run" || echo "median of $loop_runs runs"), each form: median of $runs runs"
    time_runs "$label-loop" "$loop_runs" true "bash $root/bench/collection_loop.sh $check $label.list"
    time_runs "$label-check" "$runs" true "$check --json $folder"
    time_runs "$label-check-j1" "$runs" true "$check --json -j 1 $folder"
    time_runs "$label-write" "$runs" "rm -rf $outdir" "$check ${write[*]} $outdir $folder"
    time_runs "$label-write-j1" "$runs" "rm -rf $outdir" "$check -j 1 ${write[*]} $outdir $folder"
    rm -rf "$outdir"
    python3 - "$label" "$music" "$verdicts" "$check_kib" "$write_kib" <<'PY'
import json, sys
label, music, verdicts = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "targets"
check_kib, write_kib = map(float, sys.argv[4:6])
def median(name):
    return json.load(open(f"{label}-{name}.json"))["results"][0]["median"]
loop = median("loop")
print(f"  {'loop of kalven-check FILE':27} {loop:8.3f} s {music / loop:8.0f} files a second")
for name, title, target in (("check", "--json, every core", 20), ("check-j1", "--json -j 1", 2),
                            ("write", "--write-exact, every core", 20), ("write-j1", "--write-exact -j 1", 2)):
    seconds = median(name)
    ratio = loop / seconds
    line = f"  {title:27} {seconds:8.3f} s {music / seconds:8.0f} files a second {ratio:6.1f} times the loop"
    if verdicts:
        line += f"   target {target:2}   {'ok' if ratio >= target else 'OVER TARGET'}"
        if name == "check-j1":
            line += f", 8000 files a second   {'ok' if music / seconds >= 8000 else 'OVER TARGET'}"
    print(line)
for title, kib in (("--json", check_kib), ("--write-exact", write_kib)):
    line = f"  {'peak memory, ' + title:27} {kib / 1024:8.1f} MiB"
    if verdicts:
        line += f"   target < 64 MiB   {'ok' if kib < 64 * 1024 else 'OVER TARGET'}"
    print(line)
PY
    if [ "$verdicts" = targets ] && [ "$music" -ne "$files" ]; then
        echo "$folder: $music music files checked of $files made" >&2
        exit 1
    fi
}

table() { # label directory
    local label=$1 dir=$2/collection
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    cp "$root/data/patchcnv.txt" .
    python3 "$root/bench/make_collection.py" "$files" music
    echo "$label:"
    measure typical music exact 3 targets
    echo
}

echo "kalven-check over a collection on a machine of $cores cores (every core: $cores threads; console to /dev/null)"
echo
table "on the disk" "$BENCH_DISK_DIR"
table "in memory" "$BENCH_DIR"

corpus=$root/build-corpus/midi
if [ -d "$corpus" ]; then
    echo "Debian's MIDI files (the loop also over the files that are not music):"
    measure debian "$corpus" debian-exact 10 figures
fi
