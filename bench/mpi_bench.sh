#!/usr/bin/env bash
# Times tallyweave-count-mpi with 1 and 2 ranks against tallyweave-count on a large corpus, side
# by side in one run: time, MB/s, peak memory of each rank, bytes exchanged between ranks per
# byte read, and what shipping one key per phrase position would have cost instead.
# Usage: bench/mpi_bench.sh [SIZE_MB] [LENGTHS]   (default: 1000 2,3,4,5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
count=${TALLYWEAVE_COUNT:-$root/build/bin/tallyweave-count}
mpi=${TALLYWEAVE_COUNT_MPI:-$root/build/bin/tallyweave-count-mpi}
[ -x "$mpi" ] || { echo "build tallyweave-count-mpi first (scripts/build.sh with Open MPI)" >&2; exit 1; }
size=${1:-1000}
lengths=${2:-2,3,4,5}
corpus=$here/corpus/big-$size
[ -d "$corpus" ] || "$here/make_big_corpus.sh" "$size"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
export OMPI_MCA_btl=self,vader
# mpirun binds each rank to one core by default; a rank's own threads need the others.
export OMPI_MCA_hwloc_base_binding_policy=none
export TMPDIR=${TALLYWEAVE_TEMP:-$here/results/tmp}
mkdir -p "$TMPDIR"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

find "$corpus" -type f | LC_ALL=C sort > "$work/list"
bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
mb=$(awk -v b="$bytes" 'BEGIN {print b / 1e6}')
words=$(cat "$corpus"/* | wc -w)

# Each process is timed on its own: a rank's peak memory is its own.
cat > "$work/timed" << 'EOF'
#!/usr/bin/env bash
exec /usr/bin/time -f '%e %M' -o "$TIMES.${OMPI_COMM_WORLD_RANK:-0}" "$@"
EOF
chmod +x "$work/timed"

: > "$work/table"
# run NAME RANKS COMMAND...: RANKS 0 runs tallyweave-count without mpirun.
run() {
  local name=$1 ranks=$2; shift 2
  rm -f "$work"/times.*
  export TIMES=$work/times
  local start end
  start=$(date +%s.%N)
  if [ "$ranks" -eq 0 ]; then
    "$work/timed" "$@" > "$work/$name.rows" 2> "$work/err" || { cat "$work/err"; return 1; }
  else
    mpirun -np "$ranks" "$work/timed" "$@" > "$work/$name.rows" 2> "$work/err" || { cat "$work/err"; return 1; }
  fi
  end=$(date +%s.%N)
  local peaks exchanged
  peaks=$(cat "$work"/times.* | awk '{printf "%s%.0f", (NR > 1 ? "/" : ""), $2 / 1024}')
  exchanged=$(tr '\r' '\n' < "$work/err" | awk '/MB exchanged/ {for (i = 1; i <= NF; ++i) if ($(i + 1) == "MB" && $(i + 2) == "exchanged") print $i}')
  printf '%s\t%s\t%s\t%s\n' "$name" "$(awk -v s="$start" -v e="$end" 'BEGIN {print e - s}')" "$peaks" \
    "${exchanged:-0}" >> "$work/table"
}

cat "$corpus"/* > /dev/null
run "tallyweave-count" 0 "$count" --progress --lengths "$lengths" @"$work/list"
run "tallyweave-count, 1 thread" 0 "$count" --progress --threads 1 --lengths "$lengths" @"$work/list"
# mpirun forwards standard output through itself, slowly for large outputs: rank 0 writes its
# rows to a file instead (--output), as tallyweave-count's go to one through the shell.
run "mpi -np 1" 1 "$mpi" --progress --lengths "$lengths" --output "$work/mpi -np 1.rows" @"$work/list"
run "mpi -np 2, 1 thread each" 2 "$mpi" --progress --threads 1 --lengths "$lengths" \
  --output "$work/mpi -np 2, 1 thread each.rows" @"$work/list"
run "mpi -np 2, 2 threads each" 2 "$mpi" --progress --lengths "$lengths" \
  --output "$work/mpi -np 2, 2 threads each.rows" @"$work/list"
run "mpi -np 2, standard output" 2 "$mpi" --progress --threads 1 --lengths "$lengths" @"$work/list"
for name in "mpi -np 1" "mpi -np 2, 1 thread each" "mpi -np 2, 2 threads each" "mpi -np 2, standard output"; do
  cmp -s "$work/tallyweave-count.rows" "$work/$name.rows" || echo "ROWS DIFFER: $name"
done

# One key per phrase position instead of a tally: every position of every length shipped as
# its word ids (4 bytes a word) and a count (8 bytes), the share that leaves a rank of 2.
key_bytes=$(awk -v w="$words" -v l="$lengths" 'BEGIN {
  n = split(l, a, ","); s = 0; for (i = 1; i <= n; ++i) s += w * (4 * a[i] + 8); print s / 2 }')
printf '\n== big-%s: %.0f MB, %d words, lengths %s; rows of every run identical unless said above\n' \
  "$size" "$mb" "$words" "$lengths"
printf '%-28s %7s %7s %13s %12s %12s %7s\n' "" "time s" "MB/s" "peak MiB" "exchanged MB" "B/B read" "speed"
awk -F'\t' -v mb="$mb" '
  NR == 1 { ref = $2 }
  { printf "%-28s %7.1f %7.1f %13s %12.1f %12.3f %6.2fx\n", $1, $2, mb / $2, $3, $4, $4 / mb, ref / $2 }
' "$work/table"
printf 'one key per position (ids + count) between 2 ranks would ship %.0f MB, %.2f bytes per byte read\n' \
  "$(awk -v k="$key_bytes" 'BEGIN {print k / 1e6}')" "$(awk -v k="$key_bytes" -v b="$bytes" 'BEGIN {print k / b}')"
