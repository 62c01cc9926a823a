#!/usr/bin/env bash
# Times one file of SIZE_MB that is a single line against the same bytes with their line
# breaks, side by side: a long line must cost about what the same text in lines costs. Then
# single words of 5 to 100 MB under --memory 16M: the time must grow with the length, not its
# square (a 100 MB word once took 552 s).
# Usage: bench/long_line_bench.sh [SIZE_MB] (default 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${TALLYWEAVE_COUNT:-$root/build/bin/tallyweave-count}
size_mb=${1:-1000}
[ -d "$here/corpus/prose" ] || "$here/make_corpus.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tallyweave-longline-XXXXXX"); trap 'rm -rf "$work"' EXIT
find "$here/corpus/prose" -type f | LC_ALL=C sort | xargs -d '\n' cat | tr '\r' '\n' > "$work/prose"
: > "$work/lines.txt"
while [ "$(stat -c %s "$work/lines.txt")" -lt $((size_mb * 1000 * 1000)) ]; do
  cat "$work/prose" >> "$work/lines.txt"
done
truncate -s $((size_mb * 1000 * 1000)) "$work/lines.txt"
tr '\n' ' ' < "$work/lines.txt" > "$work/one-line.txt"
printf '%-24s %8s %10s %9s\n' "" "time s" "peak MiB" "ratio"
for name in lines.txt one-line.txt; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$count" --lengths 2,3 "$work/$name" > /dev/null
  read -r t m < "$work/time"
  [ "$name" = lines.txt ] && ref=$t
  printf '%-24s %8.1f %10.1f %8.2fx\n' "$name" "$t" "$(awk -v m="$m" 'BEGIN {print m / 1024}')" \
    "$(awk -v a="$t" -v b="$ref" 'BEGIN {print a / b}')"
done
printf '\n%-24s %8s %10s\n' "one word, --memory 16M" "time s" "peak MiB"
for word_mb in 5 10 20 100; do
  head -c $((word_mb * 1000 * 1000)) /dev/zero | tr '\0' 'w' > "$work/word.txt"
  /usr/bin/time -f '%e %M' -o "$work/time" "$count" --memory 16M --lengths 2 "$work/word.txt" > /dev/null
  read -r t m < "$work/time"
  printf '%-24s %8.1f %10.1f\n' "$word_mb MB" "$t" "$(awk -v m="$m" 'BEGIN {print m / 1024}')"
done
