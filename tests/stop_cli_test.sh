#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# kalven-check stopped on purpose, end to end: FIFOs where files were
# expected, SIGINT, SIGTERM and SIGHUP in the middle of a write, a limit on
# file sizes, names at the system's limit, a copy longer than its source and
# names a terminal would take for commands. Nothing may hang, no temporary
# file may stay, and what the counts say is what is on the disk.
#   stop_cli_test.sh kalven-check SOURCE_DIR
check=$1
SOURCE_DIR=$2
source "$SOURCE_DIR/tests/cli_common.sh"
cd "$work"

python3 "$SOURCE_DIR/tests/make_check_fixtures.py" fixtures >/dev/null
cp fixtures/plus-one.txt map.txt
cp "$SOURCE_DIR/data/example.mid" example.mid

# run STATUS COMMAND...: as expect, with ten seconds to finish.
run() {
    local want=$1
    shift
    expect "$want" timeout 10 "$@"
}

no_temporary() { # FOLDER WHAT
    if find "$1" -name '*.kalven-*' | grep -q .; then
        fail "$2 left a temporary file: $(find "$1" -name '*.kalven-*' | head -3)"
    fi
}

# FIFOs: --each and a folder skip them, named or listed, without opening
# them to wait; the one-file form reads one, as it reads any pipe.
mkdir -p fifo/tree
mkfifo fifo/song.mid fifo/tree/song.mid
cp example.mid fifo/tree/real.mid
run 0 "$check" --map map.txt --each fifo/song.mid
grep -q '^  skipped (not music) *1$' out.txt || fail "--each of a FIFO: $(cat out.txt err.txt)"
run 0 "$check" --map map.txt --each --write-exact runs/fifo fifo/song.mid fifo/tree
grep -q '^  written *1$' out.txt && grep -q '^  skipped (not music) *2$' out.txt ||
    fail "--write-exact of a folder with a FIFO: $(cat out.txt err.txt)"
[ ! -e runs/fifo/song.mid ] || fail "a copy was written of a FIFO"
cat example.mid >fifo/song.mid &
run 0 "$check" --map map.txt fifo/song.mid
wait
grep -q '^fifo/song.mid: converts exactly' out.txt || fail "a FIFO named alone: $(cat out.txt err.txt)"

# Many names of one small file: work enough to be stopped in.
$python - example.mid many <<'PY'
import os, shutil, sys
os.makedirs(sys.argv[2])
first = os.path.join(sys.argv[2], "first.mid")
shutil.copyfile(sys.argv[1], first)
for i in range(50):
    folder = os.path.join(sys.argv[2], str(i))
    os.mkdir(folder)
    for j in range(200 if i else 199):
        os.link(first, os.path.join(folder, f"{j}.mid"))
PY

# A file put in place of a FIFO after the folder was listed: the standard
# output is a pipe read only once it is swapped, so the run cannot be past
# it. It is skipped; should the run wait on it all the same, SIGINT must end
# it within a second.
cp -al many swapped
$python - "$check" map.txt swapped <<'PY' || fail "a FIFO swapped in after the listing"
import os, re, signal, subprocess, sys
check, map_file, folder = sys.argv[1:]
process = subprocess.Popen([check, "--map", map_file, "-j", "4", folder], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
first = os.read(process.stdout.fileno(), 1) # communicate reads on past Python's buffer
last = os.path.join(folder, "9", "199.mid")
os.remove(last)
os.mkfifo(last)
try:
    out, err = process.communicate(timeout=30)
except subprocess.TimeoutExpired:
    process.send_signal(signal.SIGINT)
    try:
        process.communicate(timeout=1)
        sys.exit("the run waited on the FIFO; SIGINT ended it")
    except subprocess.TimeoutExpired:
        process.kill()
        sys.exit("the run waited on the FIFO, and SIGINT could not end it")
assert process.returncode == 0, (process.returncode, err[-300:])
text = (first + out).decode()
assert "swapped/9/199.mid" not in text, "the FIFO got a line"
assert re.search(r"^  skipped \(not music\) +1$", text, re.M), text[-600:]
PY

# Signals in a folder's writing: SIGINT through a terminal as Ctrl-C sends
# it, SIGTERM and SIGHUP as a service manager and a closed terminal do, at
# several moments. Each ends the run with 128 and the signal, the table so
# far, no temporary file, and every file on the disk counted.
$python - "$check" map.txt many <<'PY' || fail "signals in a folder's writing"
import fcntl, os, pty, re, shutil, signal, subprocess, sys, termios, time
check, map_file, folder = sys.argv[1:]
problems = []
for name, number in (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
    for delay in (0.0, 0.05, 0.3):
        what = f"{name} after {delay} s"
        outdir = "runs/signalled"
        shutil.rmtree(outdir, ignore_errors=True)
        main, side = pty.openpty()
        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        process = subprocess.Popen([check, "--map", map_file, "-j", "4", "--write-exact", outdir, folder],
                                   stdin=side, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=own_terminal)
        os.close(side)
        first = os.read(process.stdout.fileno(), 1) # under way: the first line is out
        time.sleep(delay)
        if number == signal.SIGINT:
            os.write(main, b"\x03") # Ctrl-C at the terminal
        else:
            process.send_signal(number)
        try:
            out, err = process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            problems.append(f"{what}: did not end")
            continue
        os.close(main)
        out = (first + out).decode()
        err = err.decode()
        if process.returncode != 128 + number:
            problems.append(f"{what}: status {process.returncode}: {err[-200:]}")
        if not re.search(r"^kalven-check: interrupted after \d+ files of 10000$", err, re.M):
            problems.append(f"{what}: {err[-200:]}")
        found = [os.path.join(d, f) for d, _, fs in os.walk(outdir) for f in fs]
        if any(".kalven-" in f for f in found):
            problems.append(f"{what}: a temporary file was left")
        written = re.search(r"^  written +(\d+)$", out, re.M)
        if not written:
            problems.append(f"{what}: no table")
        elif int(written.group(1)) != len(found):
            problems.append(f"{what}: the table counts {written.group(1)} written, the disk holds {len(found)}")
        lines = out.count(": the exact copy of ")
        if lines != len(found):
            problems.append(f"{what}: {lines} files reported, {len(found)} on the disk")
sys.exit("\n".join(problems) or None)
PY

# Signals in the one-file forms: while the source is awaited on a pipe, and
# in the writing of a 10,000-song XMI file and of a 100 MB exact copy.
# A signal that comes once all is written leaves the run done; one before
# leaves nothing.
python3 "$SOURCE_DIR/bench/make_xmi.py" 30M songs.xmi
python3 "$SOURCE_DIR/bench/make_smf.py" 100M big.mid
mkfifo awaited.mid
$python - "$check" map.txt <<'PY' || fail "signals in a one-file writing form"
import os, re, shutil, signal, subprocess, sys, time
check, map_file = sys.argv[1:]
problems = []
stopped = {}
def one(what, args, number, delay, feed=None):
    shutil.rmtree("one", ignore_errors=True)
    os.mkdir("one")
    process = subprocess.Popen([check, "--map", map_file] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    held = feed() if feed else None
    time.sleep(delay)
    process.send_signal(number)
    if held:
        held.close()
    try:
        out, err = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        problems.append(f"{what}: did not end")
        return
    err = err.decode()
    found = os.listdir("one")
    if any(".kalven-" in f for f in found):
        problems.append(f"{what}: a temporary file was left: {found[:3]}")
    if process.returncode == 128 + number:
        stopped[what.split(",")[0]] = True
        said = re.search(r"^kalven-check: interrupted; (\d+) files? (was|were) written, nothing left behind$", err, re.M)
        if not said:
            problems.append(f"{what}: {err[-200:]}")
        elif int(said.group(1)) != len(found):
            problems.append(f"{what}: says {said.group(1)} written, the disk holds {len(found)}")
        elif found and out.decode().count("Wrote ") != len(found):
            problems.append(f"{what}: the files in place are not all reported")
    elif process.returncode == 0:
        if not found:
            problems.append(f"{what}: status 0 and nothing written")
    else:
        problems.append(f"{what}: status {process.returncode}: {err[-200:]}")

# The pipe stays open until the signal is sent: the run is still waiting.
def half_a_file():
    pipe = open("awaited.mid", "wb", buffering=0)
    pipe.write(b"MThd\0\0\0\6")
    time.sleep(0.3)
    return pipe

for name, number in (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
    one(f"a pipe awaited, {name}", ["--write-exact", "one/awaited.mid", "awaited.mid"], number, 0.3)
    one(f"a pipe half read, {name}", ["--write-exact", "one/awaited.mid", "awaited.mid"], number, 0, half_a_file)
    for delay in (0.05, 0.5):
        one(f"--write-smf, {name} after {delay} s", ["--write-smf", "one/song.mid", "songs.xmi"], number, delay)
        one(f"--write-exact, {name} after {delay} s", ["--write-exact", "one/big.mid", "big.mid"], number, delay)
for what in ("a pipe awaited", "a pipe half read", "--write-smf", "--write-exact"):
    if what not in stopped:
        problems.append(f"{what}: no signal came before the end")
sys.exit("\n".join(problems) or None)
PY

# A limit on file sizes fails the write as a full disk does, with no signal
# to end the run, and nothing left behind.
mkdir -p limited
(ulimit -f 1000; exec timeout 10 "$check" --map map.txt --write-exact limited/big.mid big.mid >out.txt 2>err.txt)
status=$?
[ "$status" -eq 5 ] || fail "ulimit -f, one file: status $status"
grep -q '^kalven-check: writing limited/big.mid failed (File too large); nothing was left behind$' err.txt ||
    fail "ulimit -f, one file: $(cat err.txt)"
mkdir -p limited-tree/a && cp example.mid limited-tree/a/first.mid && cp big.mid limited-tree/b.mid
(ulimit -f 1000; exec timeout 10 "$check" --map map.txt -j 1 --write-exact limited/tree limited-tree >out.txt 2>err.txt)
status=$?
[ "$status" -eq 5 ] || fail "ulimit -f, a folder: status $status"
grep -q '^kalven-check: stopped: writing limited/tree/b.mid failed (File too large); nothing was left behind; 1 file was written before it$' err.txt ||
    fail "ulimit -f, a folder: $(cat err.txt)"
no_temporary limited "ulimit -f"
rm -f big.mid songs.xmi

# Names of 240 to 255 bytes: a temporary name beside them still fits.
mkdir -p long/src long/one
for length in $(seq 240 255); do
    name=$(printf "%0$((length - 4))d.mid" 0 | tr 0 n)
    cp example.mid "long/src/$name"
    run 0 "$check" --map map.txt --write-exact "long/one/$name" example.mid
    [ -f "long/one/$name" ] || fail "a name of $length bytes was not written: $(cat err.txt)"
done
# A name of 250 bytes with a two-byte letter where a cut would split it.
name=$(printf '%0238dé.mid' 0 | tr 0 n)
run 0 "$check" --map map.txt --write-exact "long/one/$name" example.mid
[ -f "long/one/$name" ] || fail "a long name with a letter of two bytes: $(cat err.txt)"
for form in exact smf; do
    run 0 "$check" --map map.txt -j 8 "--write-$form" "long/$form" long/src
    [ "$(find "long/$form" -type f | wc -l)" -eq 16 ] || fail "--write-$form of long names: $(find "long/$form" | wc -l) files"
    grep -q '^  written *16$' out.txt || fail "--write-$form of long names: $(tail -12 out.txt)"
done
no_temporary long "long names"

# A name too long in a folder's run fails that file alone: every other
# file keeps its line and its count, and is on the disk, every run.
# Its songs' names are past the limit: "-1.mid" makes 256 bytes of 254.
mkdir -p failing
for i in $(seq -w 0 199); do cp example.mid "failing/a$i.mid"; cp example.mid "failing/z$i.mid"; done
long_xmi=$(printf '%0250d.xmi' 0 | tr 0 m)
python3 "$SOURCE_DIR/tests/make_device_fixtures.py" devices >/dev/null
cp devices/songs.xmi "failing/$long_xmi"
for attempt in 1 2 3; do
    rm -rf runs/failing
    run 5 "$check" --map map.txt -j 8 --any-device --write-smf runs/failing failing
    on_disk=$(find runs/failing -type f | wc -l)
    [ "$on_disk" -eq 400 ] || fail "a name too long (try $attempt): $on_disk on the disk: $(cat err.txt)"
    grep -q 'stopped' err.txt && fail "a name too long stopped the run (try $attempt): $(cat err.txt)"
    grep -q "^not writing runs/failing/m*-1.mid: its name is longer than its file system takes" out.txt ||
        fail "the line of a name too long (try $attempt): $(grep "^$long_xmi" out.txt)"
    for i in $(seq -w 0 199); do
        grep -q "^Wrote runs/failing/a$i.mid: " out.txt && grep -q "^Wrote runs/failing/z$i.mid: " out.txt ||
            { fail "a$i.mid or z$i.mid lost its line (try $attempt)"; break; }
        [ -f "runs/failing/a$i.mid" ] && [ -f "runs/failing/z$i.mid" ] ||
            { fail "a$i.mid or z$i.mid was not written (try $attempt)"; break; }
    done
    [ "$(grep -c '^Wrote ' out.txt)" -eq "$on_disk" ] || fail "lines and the disk differ (try $attempt)"
    grep -q '^  failed to read or write *1$' out.txt || fail "the name too long's count (try $attempt): $(cat out.txt | tail -12)"
    no_temporary runs/failing "a failing file"
done

# The verify form reads a copy no further than a byte past its source, and
# no read holds more than the bound and a block.
cp example.mid longer.mid
head -c 100000 /dev/zero >>longer.mid
size=$(wc -c <example.mid)
run 2 "$check" --map map.txt example.mid longer.mid
grep -q "the copy is $((size + 100000)) bytes long, the source $size" out.txt || fail "a longer copy: $(cat out.txt)"
$python - "$check" map.txt <<'PY' || fail "a copy from /dev/zero"
import resource, subprocess, sys
check, map_file = sys.argv[1:]
run = subprocess.run([check, "--map", map_file, "--max-size", "64M", "example.mid", "/dev/zero"],
                     capture_output=True, timeout=60)
assert run.returncode == 5 and b"/dev/zero: too large to check: more than 67108864 bytes" in run.stderr, run
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
# AddressSanitizer keeps freed memory aside and shadows all of it, so a
# sanitized build's peak says nothing of what the program holds.
if b"__asan_init" in open(check, "rb").read():
    print("the peak of /dev/zero as a copy is not measured: the program is built with AddressSanitizer")
else:
    assert peak < 96 * 1024 * 1024, f"{peak} bytes held for a bound of 64 MiB"
PY

# Names that hold a line feed, a tab, a backslash and an escape sequence:
# text lines show them escaped, the JSON as they are.
mkdir -p odd
cp example.mid "odd/new
line.mid"
cp example.mid "odd/$(printf '\033[31mred\tback\\slash').mid"
run 0 "$check" --map map.txt odd
grep -qF 'new\nline.mid: converts exactly' out.txt || fail "a line feed in a name: $(cat out.txt)"
grep -qF '\x1B[31mred\tback\\slash.mid: converts exactly' out.txt || fail "an escape in a name: $(cat out.txt)"
[ "$(grep -c ': converts exactly' out.txt)" -eq 2 ] && ! grep -q $'\033' out.txt || fail "a name split or raw: $(cat out.txt)"
run 0 "$check" --map map.txt --json odd
$python - <<'PY' || fail "the JSON of odd names"
import json
names = sorted(json.loads(line)["source"] for line in open("out.txt") if '"source"' in line)
assert names == ["\x1b[31mred\tback\\slash.mid", "new\nline.mid"], names
PY
run 0 "$check" --map map.txt --write-exact "runs/odd
copy.mid" "odd/new
line.mid"
grep -qF 'Wrote runs/odd\ncopy.mid: the exact copy of odd/new\nline.mid' out.txt || fail "a written name: $(cat out.txt)"
run 5 "$check" --map map.txt "odd/$(printf '\033')missing.mid"
grep -qF 'cannot read odd/\x1Bmissing.mid: No such file or directory' err.txt || fail "a failure's name: $(cat err.txt)"

finish stop_command_line
