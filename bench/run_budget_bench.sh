#!/usr/bin/env bash
# Times tallyweave-count on large corpora with and without a memory budget, side by side in one
# run, and prints time, MB/s, peak memory, rows, distinct phrases and bytes per distinct
# phrase, with the ratios the budget is held to.
# Usage: bench/run_budget_bench.sh [SIZE_MB...]   (default: 240 1000; also 3000, 10000)
# Sizes of 10000 and more are counted once, at lengths 2..19 under the default budget, with
# the most disk the temporary tallies took.
# Each size's corpus is built once by make_big_corpus.sh. Temporary tallies go to
# $TALLYWEAVE_TEMP (default: bench/results/tmp), which needs several times the corpus size.
# Each case runs $TALLYWEAVE_REPEAT times (default 2) and the fastest run is reported.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${TALLYWEAVE_COUNT:-$root/build/bin/tallyweave-count}
[ -x "$count" ] || { echo "build tallyweave-count first (scripts/build.sh)" >&2; exit 1; }
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(240 1000)
temp=${TALLYWEAVE_TEMP:-$here/results/tmp}
mkdir -p "$temp"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

# Runs of each case; the fastest is reported, since other work on a shared machine only ever
# slows a run down.
repeat=${TALLYWEAVE_REPEAT:-2}

# run NAME ARGS...: the fastest of $repeat timed runs, and the highest peak memory of them;
# the rows go to $work/NAME.rows
run() {
  local name=$1; shift
  local t='' m='' rt rm
  for ((r = 0; r < repeat; ++r)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$count" --progress --temp-dir "$temp" "$@" > "$work/$name.rows" \
      2> "$work/err" || { echo "$name failed:"; cat "$work/err"; return 1; }
    read -r rt rm < "$work/time"
    if [ -z "$t" ] || awk -v a="$rt" -v b="$t" 'BEGIN { exit !(a < b) }'; then t=$rt; fi
    if [ -z "$m" ] || [ "$rm" -gt "$m" ]; then m=$rm; fi
  done
  distinct=$(tr '\r' '\n' < "$work/err" | awk '/distinct phrases/ {print $1}' | tail -n 1)
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$t" "$m" "$(($(wc -l < "$work/$name.rows") - 1))" "$distinct" >> "$work/table"
}

report() {  # report MB: ratios against the first row of the table
  awk -F'\t' -v mb="$1" '
    NR == 1 { ref = $2; refm = $3 }
    { printf "%-28s %7.1f %7.1f %9.1f %10d %11d %8.1f %7.2fx %7.2fx\n", $1, $2, mb / $2, $3 / 1024, $4, $5,
             $3 * 1024 / ($5 > 0 ? $5 : 1), $2 / ref, $3 / refm }
  ' "$work/table"
}

# Many lengths against few on the prose corpus, in the same run.
[ -d "$here/corpus/prose" ] || "$here/make_corpus.sh"
find "$here/corpus/prose" -type f | LC_ALL=C sort > "$work/list"
prose_mb=$(find "$here/corpus/prose" -type f -printf '%s\n' | awk '{s+=$1} END {print s / 1e6}')
cat "$here"/corpus/prose/* > /dev/null
: > "$work/table"
run "lengths 2,3" --lengths 2,3 @"$work/list"
run "lengths 2..19" --lengths 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19 @"$work/list"
run "lengths 2..19, tables" --tally tables --lengths 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19 @"$work/list"
printf '\n== prose corpus: %.0f MB, many lengths against few\n' "$prose_mb"
printf '%-28s %7s %7s %9s %10s %11s %8s %8s %8s\n' "" "time s" "MB/s" "peak MiB" "rows" "distinct" "B/dist." "time" "memory"
report "$prose_mb"

for size in "${sizes[@]}"; do
  corpus=$here/corpus/big-$size
  [ -d "$corpus" ] || "$here/make_big_corpus.sh" "$size"
  find "$corpus" -type f | LC_ALL=C sort > "$work/list"
  bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  mb=$(awk -v b="$bytes" 'BEGIN {print b / 1e6}')
  if [ "$size" -ge 10000 ]; then
    : > "$work/table"
    before=$(du -sm "$temp" | cut -f1)
    (while sleep 2; do du -sm "$temp" 2>/dev/null | cut -f1; done > "$work/disk") &
    watcher=$!
    repeat=1 run "lengths 2..19" --lengths 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19 @"$work/list"
    kill "$watcher"
    disk=$(sort -n "$work/disk" | tail -n 1)
    echo
    printf '== big-%s: %.0f MB, lengths 2..19, default budget\n' "$size" "$mb"
    printf '%-28s %7s %7s %9s %10s %11s %8s\n' "" "time s" "MB/s" "peak MiB" "rows" "distinct" "B/dist."
    report "$mb" | cut -c1-90
    tr '\r' '\n' < "$work/err" | grep 'memory budget' | sed 's/^/  /'
    echo "  temporary tallies took at most $((${disk:-0} - before)) MB of disk"
    continue
  fi
  cat "$corpus"/* > /dev/null
  for lengths in 2,3,4,5; do
    : > "$work/table"
    run "no budget" --lengths $lengths @"$work/list"
    run "--memory 512M" --lengths $lengths --memory 512M @"$work/list"
    run "--memory 512M, 1 thread" --lengths $lengths --memory 512M --threads 1 @"$work/list"
    run "no budget, 1 thread" --lengths $lengths --threads 1 @"$work/list"
    run "no budget, tables" --lengths $lengths --tally tables @"$work/list"
    cmp -s "$work/no budget.rows" "$work/--memory 512M.rows" && same=identical || same=DIFFERENT
    echo
    printf '== big-%s: %.0f MB, lengths %s; rows with and without the budget: %s\n' "$size" "$mb" "$lengths" "$same"
    printf '%-28s %7s %7s %9s %10s %11s %8s %8s %8s\n' "" "time s" "MB/s" "peak MiB" "rows" "distinct" "B/dist." "time" "memory"
    report "$mb"
  done
done
