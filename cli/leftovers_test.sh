#!/usr/bin/env bash
# Folders left behind by killed runs: a count that finds, in its temporary folder, folders of
# runs that ended without cleaning up (their lock is free) removes them and says so in one
# line with the space freed; folders of runs still going, and folders not ours, stay. A run
# stopped by SIGTERM removes its own folder.
# Usage: leftovers_test.sh TALLYWEAVE_COUNT
set -euo pipefail
count=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/tallyweave-leftovers-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
temp=$work/temp
mkdir -p "$temp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

LC_ALL=C awk 'BEGIN { srand(11); for (l = 0; l < 150000; ++l) { line = ""
  for (i = 0; i < 8; ++i) line = line "w" int(rand() * 100000) " "; print line } }' > "$work/text.txt"
printf 'a b a b\n' > "$work/small.txt"

# Starts a long count in the background that writes its tally out; returns once it has.
start_long_count() {
  "$count" --lengths 2,3,4,5,6 --memory 9M --temp-dir "$temp" "$work/text.txt" "$work/text.txt" "$work/text.txt" \
    > /dev/null 2> "$work/long.err" &
  long=$!
  for _ in $(seq 1 1000); do
    find "$temp" -name '*.tally' 2> /dev/null | grep -q . && return 0
    sleep 0.01
  done
  fail "the long count wrote no tally"
}

# A folder not made by a run (no lock file) is never touched.
mkdir -p "$temp/tallyweave-mine"
echo keep > "$temp/tallyweave-mine/file"

# A killed count leaves its folder; the next count removes it and says so.
start_long_count
kill -KILL "$long"; wait "$long" 2> /dev/null || true
left=$(find "$temp" -mindepth 1 -maxdepth 1 -name 'tallyweave-*' ! -name tallyweave-mine)
[ -n "$left" ] || fail "the killed count left nothing to find"
"$count" --lengths 2 --temp-dir "$temp" "$work/small.txt" > /dev/null 2> "$work/err" || fail "the next count failed"
grep -Eq "^tallyweave-count: removed 1 folder that runs which did not end left in $temp, freeing [0-9]+\.[0-9] MB$" \
  "$work/err" || fail "the next count did not say what it removed: $(cat "$work/err")"
[ "$(wc -l < "$work/err")" -eq 1 ] || fail "more than one line: $(cat "$work/err")"
[ ! -e "$left" ] || fail "the killed count's folder is still there"
[ -f "$temp/tallyweave-mine/file" ] || fail "a folder without a lock was removed"

# A count still going keeps its folder; stopped by SIGTERM it removes it.
start_long_count
"$count" --lengths 2 --temp-dir "$temp" "$work/small.txt" > /dev/null 2> "$work/err" || fail "a count beside a live one failed"
[ ! -s "$work/err" ] || fail "a count beside a live one said: $(cat "$work/err")"
[ -n "$(find "$temp" -name '*.tally')" ] || fail "the live count's folder was removed"
kill -TERM "$long"
set +e; wait "$long"; status=$?; set -e
[ "$status" -eq 143 ] || fail "the count stopped by SIGTERM ended with $status"
[ "$(ls "$temp")" = "tallyweave-mine" ] || fail "the stopped count left $(ls "$temp")"

[ "$failures" -eq 0 ] || exit 1
echo "all left-over checks passed"
