#!/usr/bin/env bash
# Counts onto a disk that fills (a small tmpfs): the run fails with status 3, names the folder
# that was being written and leaves no part of a file behind. Needs root for the mount; exits
# 77 (skipped) where no tmpfs can be mounted.
# Usage: full_disk_test.sh TALLYWEAVE_COUNT [TALLYWEAVE_COUNT_MPI]
set -euo pipefail
count=$1
mpi=${2:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tallyweave-disk-test-XXXXXX")
small=$work/small
mkdir -p "$small" "$work/tmp"
if ! mount -t tmpfs -o size=1M tmpfs "$small" 2> /dev/null; then
  rm -rf "$work"
  echo "no tmpfs can be mounted here"
  exit 77
fi
trap 'umount "$small" 2> /dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# About 3 MB of text whose tally is larger than the disk.
LC_ALL=C awk 'BEGIN { srand(7); for (l = 0; l < 60000; ++l) { line = ""
  for (i = 0; i < 8; ++i) line = line "w" int(rand() * 200000) " "; print line } }' > "$work/text.txt"

# Each case: what it is, the folder the message must name, the arguments.
cases=(
  "--tally-out on a full disk|$small/out|--lengths 2,3 --temp-dir $work/tmp --tally-out $small/out"
  "--temp-dir on a full disk|$small|--lengths 2,3 --memory 9M --temp-dir $small"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name folder args <<< "$c"
  set +e
  # shellcheck disable=SC2086
  "$count" $args "$work/text.txt" > "$work/out" 2> "$work/err"; status=$?
  set -e
  [ "$status" -eq 3 ] || fail "$name: status $status, not 3"
  [ "$(cat "$work/err")" = "tallyweave-count: $folder: No space left on device" ] ||
    fail "$name: the message is: $(cat "$work/err")"
  [ -z "$(find "$small" -type f)" ] || fail "$name: left $(find "$small" -type f | head -n 3)"
  [ -z "$(ls "$work/tmp")" ] || fail "$name: left $(ls "$work/tmp")"
  rm -rf "${small:?}"/*
done

if [ -n "$mpi" ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  export OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_MCA_btl=self,vader OMPI_MCA_btl_vader_single_copy_mechanism=none
  set +e
  timeout 120 mpirun -np 2 "$mpi" --lengths 2,3 --temp-dir "$work/tmp" --work-dir "$small/work" "$work/text.txt" \
    > "$work/out" 2> "$work/err"; status=$?
  set -e
  [ "$status" -eq 3 ] || fail "--work-dir on a full disk: status $status, not 3"
  grep -q "rank [01] of 2: $small/work: No space left on device" "$work/err" ||
    fail "--work-dir on a full disk: the message is: $(head -n 3 "$work/err")"
  [ -z "$(find "$small" -name '*.writing')" ] || fail "--work-dir on a full disk left parts being written"
fi

[ "$failures" -eq 0 ] || exit 1
echo "all full-disk checks passed"
