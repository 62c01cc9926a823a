#!/usr/bin/env bash
# Times tallyweave-count side by side with the ways a user could count phrases instead, in one
# run on the same corpus: reading the files (cat), wc -w, an awk | sort | uniq -c pipeline,
# a Python collections.Counter script, and tallyweave-count on 1 and 2 threads. Prints time,
# MB/s, peak memory and every time as a ratio to tallyweave-count on 2 threads.
# Usage: bench/run_bench.sh [KIND...]   (KIND: prose, html; default both)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${TALLYWEAVE_COUNT:-$root/build/bin/tallyweave-count}
[ -x "$count" ] || { echo "build tallyweave-count first (scripts/build.sh)" >&2; exit 1; }
[ -d "$here/corpus/prose" ] || "$here/make_corpus.sh"
kinds=("$@"); [ ${#kinds[@]} -gt 0 ] || kinds=(prose html)
export LC_ALL=C.UTF-8
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

measure() {  # measure NAME COMMAND: best wall time of $RUNS runs, peak RSS of the best
  local name=$1 cmd=$2 best="" mem="" t m
  for _ in $(seq "${RUNS:-1}"); do
    /usr/bin/time -f '%e %M' -o "$work/time" bash -c "$cmd" > /dev/null 2> "$work/err" || {
      echo "$name failed:"; cat "$work/err"; return 1; }
    read -r t m < "$work/time"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; mem=$m; fi
  done
  printf '%s\t%s\t%s\n' "$name" "$best" "$mem" >> "$work/rows"
}

for kind in "${kinds[@]}"; do
  list="$work/$kind.list"
  find "$here/corpus/$kind" -type f | LC_ALL=C sort > "$list"
  bytes=$(xargs -a "$list" -d '\n' stat -c %s | awk '{s+=$1} END {print s}')
  cat "$list" | xargs -d '\n' cat > /dev/null  # warm the page cache
  for lengths in 2,3 2,3,4,5; do
    : > "$work/rows"
    # The quick commands take the best of five runs: on a shared machine one run can be slowed
    # by more than the differences measured; the slow baselines run once.
    RUNS=5 measure "cat (read only)" "xargs -a '$list' -d '\n' cat"
    RUNS=5 measure "wc -w" "xargs -a '$list' -d '\n' wc -w"
    RUNS=1 measure "awk | sort | uniq -c" \
      "xargs -a '$list' -d '\n' awk -v LENGTHS=$lengths -f '$here/phrases.awk' | LC_ALL=C sort -S 1G | uniq -c | awk '\$1 >= 2' | sort -n -s"
    RUNS=1 measure "python Counter" "/usr/bin/python3 '$here/counter.py' $lengths '$list'"
    RUNS=5 measure "tallyweave-count 1 thread" "'$count' --lengths $lengths --threads 1 @'$list'"
    RUNS=5 measure "tallyweave-count 2 threads" "'$count' --lengths $lengths --threads 2 @'$list'"
    rows=$("$count" --lengths "$lengths" @"$list" | tail -n +2 | wc -l)
    echo
    printf '== %s corpus: %s files, %.1f MB, lengths %s, %s result rows\n' "$kind" "$(wc -l < "$list")" \
      "$(awk -v b="$bytes" 'BEGIN{print b/1e6}')" "$lengths" "$rows"
    awk -F'\t' -v mb="$(awk -v b="$bytes" 'BEGIN{print b/1e6}')" '
      { name[NR]=$1; t[NR]=$2; m[NR]=$3; if ($1 == "tallyweave-count 2 threads") ref=NR }
      END {
        printf "%-28s %8s %9s %10s %12s %12s\n", "", "time s", "MB/s", "peak MiB", "time ratio", "memory ratio"
        for (i = 1; i <= NR; i++)
          printf "%-28s %8.2f %9.1f %10.1f %11.2fx %11.2fx\n", name[i], t[i], (t[i] > 0 ? mb / t[i] : 0), m[i] / 1024, (t[ref] > 0 ? t[i] / t[ref] : 0), m[i] / m[ref]
      }' "$work/rows"
  done
done
