#!/usr/bin/env bash
# Builds a larger corpus from the prose corpus: copy after copy of it, each varied so that its
# phrases differ from the other copies' (every seventh word of copy K, counted from word K,
# gets the suffix "-K"), cut into files of about 16 MB, until SIZE is reached.
# Usage: bench/make_big_corpus.sh SIZE_MB   (e.g. 240, 1000, 3000, 10000)
# Writes bench/corpus/big-SIZE_MB/ and prints its file count and bytes.
set -euo pipefail
cd "$(dirname "$0")"
size_mb=${1:?usage: make_big_corpus.sh SIZE_MB}
[ -d corpus/prose ] || ./make_corpus.sh
out=corpus/big-$size_mb
rm -rf "$out"
mkdir -p "$out"
list=$(mktemp); trap 'rm -f "$list"' EXIT
find corpus/prose -type f | LC_ALL=C sort > "$list"
# mawk writes the same corpus as gawk, several times faster.
awk=$(command -v mawk || command -v awk)
LC_ALL=C "$awk" -v limit=$((size_mb * 1000 * 1000)) -v out="$out" -v listfile="$list" '
  BEGIN {
    while ((getline path < listfile) > 0) files[n++] = path
    total = 0; part = 0; partBytes = 0
    name = sprintf("%s/part-%05d.txt", out, part)
    for (copy = 0; total < limit; ++copy) {
      word = copy
      for (f = 0; f < n && total < limit; ++f) {
        while ((getline line < files[f]) > 0) {
          if (copy > 0) {
            count = split(line, w, " ")
            line = ""
            for (i = 1; i <= count; ++i) {
              if (++word % 7 == 0) w[i] = w[i] "-" copy
              line = line (i > 1 ? " " : "") w[i]
            }
          }
          print line > name
          total += length(line) + 1; partBytes += length(line) + 1
          if (total >= limit) break
          if (partBytes >= 16000000) {
            close(name); ++part; partBytes = 0
            name = sprintf("%s/part-%05d.txt", out, part)
          }
        }
        close(files[f])
      }
    }
    close(name)
  }'
printf 'big-%s: %s files, %s bytes\n' "$size_mb" "$(find "$out" -type f | wc -l)" \
  "$(find "$out" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')"
