#!/usr/bin/env bash
# Runs tallyweave-count-mpi under mpirun with 1, 2 and 3 ranks and compares what rank 0 prints
# with what tallyweave-count prints for the same arguments, byte for byte; then a job started
# again over its work folder, and a damaged part in that folder.
# Usage: mpi_test.sh TALLYWEAVE_COUNT TALLYWEAVE_COUNT_MPI SAMPLES_FOLDER
set -euo pipefail
count=$1
mpi=$2
samples=$3

# Open MPI refuses root unless told; CI runs as root. More ranks than cores are fine here.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
# Keep Open MPI to this machine and away from the network.
export OMPI_MCA_btl=self,vader OMPI_MCA_btl_vader_single_copy_mechanism=none

work=$(mktemp -d "${TMPDIR:-/tmp}/tallyweave-mpi-test-XXXXXX")
trap 'umount "$work/small" 2> /dev/null || true; rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A few thousand small files of random words (fixed seed), some with longer lines.
mkdir -p "$work/corpus"
LC_ALL=C awk -v out="$work/corpus" 'BEGIN {
  srand(20261213)
  split("the a of and to in is was he for it with as his on be at by had not are but from or have an they which one you were her all she there would their we him been has when who will more no if out so said what up its about into than them can only other new some could time these two may then do first any my now such like our over man me even most made after also did many before must through back years where much your way well down should because each just those people how too little state good very make world still own see men work long get here between both life being under never day same another know while last might us great old year off come since against go came right used take three", w, " ")
  n = length(w)
  for (f = 0; f < 3000; ++f) {
    path = sprintf("%s/d%02d/f%04d.txt", out, f % 40, f)
    if (f % 40 == f) system("mkdir -p " out sprintf("/d%02d", f))
    lines = 1 + int(rand() * 6)
    text = ""
    for (l = 0; l < lines; ++l) {
      words = 1 + int(rand() * (f % 97 == 0 ? 400 : 14))
      for (i = 0; i < words; ++i) text = text w[1 + int(rand() * 60 * (1 + rand() * 3)) % n] (i + 1 < words ? " " : "\n")
    }
    printf "%s", text > path
    close(path)
  }
}'
printf '%s\n' "$work/corpus" "$samples" "$work/missing-one.txt" "$work/corpus/d03" "$work/missing-two.txt" > "$work/list"

# The lines a count prints on stderr for files it could not read.
problems() { grep -E ': No such file or directory$' "$1" || true; }

cases=(
  "--lengths 2,3"
  "--lengths 1 --min-count 5"
  "--lengths 2,3,4,5 --format json"
  "--lengths 3,3,7 --format csv --memory 1"
)
for args in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set +e; "$count" $args @"$work/list" > "$work/one.out" 2> "$work/one.err"; one=$?; set -e
  [ "$one" -eq 1 ] || fail "tallyweave-count $args: status $one"
  [ -s "$work/one.out" ] || fail "tallyweave-count $args printed no rows"
  for ranks in 1 2 3; do
    # shellcheck disable=SC2086
    set +e; timeout 120 mpirun -np "$ranks" "$mpi" $args @"$work/list" > "$work/mpi.out" 2> "$work/mpi.err"; status=$?; set -e
    [ "$status" -eq "$one" ] || fail "-np $ranks $args: status $status, not $one"
    cmp -s "$work/one.out" "$work/mpi.out" || fail "-np $ranks $args: rows differ"
    [ "$(problems "$work/one.err")" = "$(problems "$work/mpi.err")" ] || fail "-np $ranks $args: problems differ"
  done
done
# Wrong usage: status 2 from the job, as from tallyweave-count.
for args in "--bogus" "--lengths x" "--min-count 1"; do
  set +e
  # shellcheck disable=SC2086
  timeout 120 mpirun -np 2 "$mpi" $args "$work/corpus" > /dev/null 2> "$work/mpi.err"; status=$?
  set -e
  [ "$status" -eq 2 ] || fail "-np 2 $args: status $status, not 2"
done
# Every file readable: status 0 from both.
set +e; timeout 120 mpirun -np 2 "$mpi" --lengths 2 "$work/corpus" > "$work/mpi.out" 2> "$work/mpi.err"; status=$?; set -e
[ "$status" -eq 0 ] || fail "-np 2 on readable files: status $status"
"$count" --lengths 2 "$work/corpus" | cmp -s - "$work/mpi.out" || fail "-np 2 on readable files: rows differ"

# The rows written to a file instead of standard output.
timeout 120 mpirun -np 3 "$mpi" --lengths 2,3 --output "$work/rows.out" "$work/corpus" > "$work/mpi.out" \
  2> "$work/mpi.err" || fail "--output: the job failed"
"$count" --lengths 2,3 "$work/corpus" | cmp -s - "$work/rows.out" || fail "--output: rows differ"
[ ! -s "$work/mpi.out" ] || fail "--output: rows also on standard output"

# Rows that cannot be written to --output fail the job (status 3) with the reason; a rows file
# is replaced only by complete rows, so a job that fails leaves an earlier one as it was. The
# full disk is a tmpfs that holds the earlier rows but not a second copy beside them (root
# only). Standard output goes through mpirun, which keeps its write failures to itself.
"$count" --lengths 2,3 "$work/corpus" > "$work/good.out"
small=$work/small
mkdir -p "$small"
if mount -t tmpfs -o size=$(( $(stat -c %s "$work/good.out") * 3 / 2 + 65536 )) tmpfs "$small" 2> /dev/null; then
  mounted=1
else
  mounted=0
  echo "no tmpfs can be mounted here: --output on a full disk not checked"
fi
for ranks in 1 2; do
  cp "$work/good.out" "$work/rows.out"
  set +e
  timeout 120 mpirun -np "$ranks" "$mpi" --lengths 2,3 --output "$work/rows.out" --memory 1 --temp-dir "$work/nowhere" \
    "$work/corpus" > /dev/null 2> /dev/null; status=$?
  set -e
  [ "$status" -eq 3 ] || fail "-np $ranks --output without a temporary folder: status $status, not 3"
  cmp -s "$work/good.out" "$work/rows.out" || fail "-np $ranks: a failed job spoilt the rows file"
  if [ "$mounted" -eq 1 ]; then
    cp "$work/good.out" "$small/rows.out"
    set +e
    timeout 120 mpirun -np "$ranks" "$mpi" --lengths 2,3 --output "$small/rows.out" "$work/corpus" \
      > /dev/null 2> "$work/mpi.err"; status=$?
    set -e
    [ "$status" -eq 3 ] || fail "-np $ranks --output on a full disk: status $status, not 3"
    grep -q "cannot write the rows to $small/rows.out: No space left on device" "$work/mpi.err" ||
      fail "-np $ranks --output on a full disk did not say so: $(cat "$work/mpi.err")"
    cmp -s "$work/good.out" "$small/rows.out" || fail "-np $ranks: a job on a full disk spoilt the rows file"
    [ "$(ls "$small")" = "rows.out" ] || fail "-np $ranks: a job on a full disk left $(ls "$small")"
  fi
done
[ "$mounted" -eq 0 ] || umount "$small"

# A job over a work folder, then the same job again, which takes every share from there. A
# job that fails part-way and is started again is checked by the cluster library's own tests,
# with its ranks as threads.
"$count" --lengths 2,3 "$work/corpus" > "$work/one.out"
for run in "first:8 shares counted, 0" "again:0 shares counted, 8"; do
  name=${run%%:*}
  timeout 120 mpirun -np 2 "$mpi" --progress --lengths 2,3 --work-dir "$work/shares" "$work/corpus" \
    > "$work/mpi.out" 2> "$work/mpi.err" || fail "the $name job over the work folder failed"
  cmp -s "$work/one.out" "$work/mpi.out" || fail "the $name job over the work folder gives other rows"
  grep -q "2 ranks: ${run#*:} taken from the work folder" "$work/mpi.err" ||
    fail "the $name job over the work folder: $(grep ranks: "$work/mpi.err")"
done
# A damaged part is found and its share counted again.
part=$(ls "$work/shares"/*-part-1-of-2.tally | head -n 1)
printf 'X' | dd of="$part" bs=1 seek=60 conv=notrunc 2> /dev/null
timeout 120 mpirun -np 2 "$mpi" --progress --lengths 2,3 --work-dir "$work/shares" "$work/corpus" \
  > "$work/mpi.out" 2> "$work/mpi.err" || fail "the job over a damaged part failed"
cmp -s "$work/one.out" "$work/mpi.out" || fail "the job over a damaged part gives other rows"
grep -q "2 ranks: 1 shares counted, 7 taken from the work folder" "$work/mpi.err" ||
  fail "the damaged part was not counted again: $(grep ranks: "$work/mpi.err")"

# A file rewritten with its size and modification time put back (touch -r) is counted again.
changed=$work/corpus/d05/f0005.txt
cp -p "$changed" "$work/before"
sed 's/^\([a-z]\)/Q/' "$work/before" > "$changed"
touch -r "$work/before" "$changed"
[ "$(stat -c %s "$changed")" = "$(stat -c %s "$work/before")" ] || fail "the rewritten file changed its size"
timeout 120 mpirun -np 2 "$mpi" --progress --lengths 2,3 --work-dir "$work/shares" "$work/corpus" \
  > "$work/mpi.out" 2> "$work/mpi.err" || fail "the job over a rewritten file failed"
"$count" --lengths 2,3 "$work/corpus" | cmp -s - "$work/mpi.out" || fail "the job over a rewritten file gives other rows"
grep -q "2 ranks: 1 shares counted, 7 taken from the work folder" "$work/mpi.err" ||
  fail "the share of the rewritten file was not counted again: $(grep ranks: "$work/mpi.err")"

# A job with another number of ranks cannot use the shares there: it names them with their
# size and removes them once it has its rows.
timeout 120 mpirun -np 3 "$mpi" --lengths 2,3 --work-dir "$work/shares" "$work/corpus" \
  > "$work/mpi.out" 2> "$work/mpi.err" || fail "the job with 3 ranks over the work folder failed"
"$count" --lengths 2,3 "$work/corpus" | cmp -s - "$work/mpi.out" || fail "the job with 3 ranks gives other rows"
grep -Eq "^tallyweave-count-mpi: $work/shares: [0-9]+ files of shares this job cannot use .*, [0-9]+\.[0-9] MB, removed when the job completes$" \
  "$work/mpi.err" || fail "the shares of 2 ranks were not named: $(cat "$work/mpi.err")"
[ -z "$(ls "$work/shares" | grep -- '-of-8-' || true)" ] || fail "the shares of 2 ranks are still there"
[ "$(ls "$work/shares" | grep -c -- '-of-12-.*\.manifest$' || true)" -eq 12 ] || fail "the shares of 3 ranks are not all there"

# A second job on a work folder in use refuses at once, naming the folder and the holder.
echo "otherhost process 4242" > "$work/shares/.tallyweave-lock"
flock --no-fork -x "$work/shares/.tallyweave-lock" sleep 120 &
holder=$!
sleep 0.2
set +e
timeout 60 mpirun -np 2 "$mpi" --lengths 2,3 --work-dir "$work/shares" "$work/corpus" > "$work/mpi.out" 2> "$work/mpi.err"
status=$?
set -e
kill "$holder"; wait "$holder" 2> /dev/null || true
[ "$status" -eq 3 ] || fail "a job on a work folder in use ended with status $status, not 3"
grep -q "^tallyweave-count-mpi: $work/shares: in use by another job (otherhost process 4242)$" "$work/mpi.err" ||
  fail "a job on a work folder in use did not say so: $(cat "$work/mpi.err")"
[ ! -s "$work/mpi.out" ] || fail "a job on a work folder in use printed rows"

# A rank that can't work ends the whole job with a message, never a hang.
set +e
timeout 120 mpirun -np 3 "$mpi" --temp-dir "$work/nowhere" "$work/corpus" > "$work/mpi.out" 2> "$work/mpi.err"
status=$?
set -e
[ "$status" -eq 3 ] || fail "a job without its temporary folder ended with status $status, not 3"
grep -q "rank [0-9] of 3: $work/nowhere: No such file or directory" "$work/mpi.err" ||
  fail "a job without its temporary folder did not say why"
# No rank leaves temporary files behind after a finished job.
leftovers=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'tallyweave-*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "$leftovers temporary folders left behind"

[ "$failures" -eq 0 ] || exit 1
echo "all MPI checks passed"
