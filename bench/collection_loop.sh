#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a user's shell loop does over a collection, for bench/collection.sh:
# one kalven-check process a file of LIST, its report and status dropped.
#   bench/collection_loop.sh KALVEN-CHECK LIST
check=$1
while IFS= read -r f; do
    "$check" "$f" >/dev/null
done <"$2"
