# SPDX-License-Identifier: GPL-2.0-or-later
# What the command-line test scripts share; sourced, with SOURCE_DIR set.
# Gives a scratch directory $work (removed at the end unless KEEP_WORK is
# set, to look into after a failure), Debian's python in
# $python, fail and expect, and finish, which ends the script with its
# verdict under the name given.
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
failures=0
# Debian's python3, the one python3-mido is installed for.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect STATUS COMMAND...: runs it, output to out.txt and err.txt.
expect() {
    local want=$1
    shift
    "$@" >out.txt 2>err.txt </dev/null
    local got=$?
    [ "$got" -eq "$want" ] || fail "$* exited $got, not $want: $(head -c 300 err.txt)"
}

# finish NAME: "NAME: every check passed", or the count of failures and exit 1.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$1: $failures failures"
        exit 1
    fi
    echo "$1: every check passed"
}
