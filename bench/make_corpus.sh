#!/usr/bin/env bash
# Builds the benchmark corpus from documentation that Debian 12 ships: about 50 MB of prose
# (kernel documentation sources, Python documentation sources, licences) and about 100 MB of
# HTML (kernel and Python documentation pages). Deterministic for the same package versions:
# files are taken in sorted path order until the size is reached.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus
prose_limit=$((50 * 1000 * 1000))
html_limit=$((100 * 1000 * 1000))

packages=(linux-doc-6.1 python3.11-doc manpages manpages-dev man-db groff-base bsdextrautils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

kernel=/usr/share/doc/linux-doc-6.1
python=/usr/share/doc/python3.11/html
rm -rf "$out"
mkdir -p "$out/prose" "$out/html"

total=0
n=0
add_prose() {  # add_prose SOURCE: a file, gzip-compressed or not
  local target
  target=$(printf '%s/prose/%06d.txt' "$out" "$n")
  case "$1" in
    *.gz) zcat "$1" > "$target" ;;
    *) cp "$1" "$target" ;;
  esac
  total=$((total + $(stat -c %s "$target")))
  n=$((n + 1))
}
while IFS= read -r f; do
  [ "$total" -ge "$prose_limit" ] && break
  add_prose "$f"
done < <( { find "$kernel/Documentation" -type f \( -name '*.rst.gz' -o -name '*.txt.gz' \) | LC_ALL=C sort;
            find -L "$python/_sources" -type f -name '*.txt' | LC_ALL=C sort;
            find /usr/share/common-licenses -type f | LC_ALL=C sort; } )
# Topped up with manual pages rendered to plain text.
while IFS= read -r f; do
  [ "$total" -ge "$prose_limit" ] && break
  target=$(printf '%s/prose/%06d.txt' "$out" "$n")
  MANWIDTH=80 man -l "$f" 2>/dev/null | col -b > "$target" || true
  total=$((total + $(stat -c %s "$target")))
  n=$((n + 1))
done < <(dpkg -L manpages-dev manpages | grep -E '/man/man[0-9]/[^/]+\.gz$' | LC_ALL=C sort)

total=0
n=0
while IFS= read -r f; do
  [ "$total" -ge "$html_limit" ] && break
  target=$(printf '%s/html/%06d.html' "$out" "$n")
  cp "$f" "$target"
  total=$((total + $(stat -c %s "$target")))
  n=$((n + 1))
done < <( { find "$kernel/html" -type f -name '*.html' | LC_ALL=C sort;
            find -L "$python" -type f -name '*.html' | LC_ALL=C sort; } )

for kind in prose html; do
  printf '%s: %s files, %s bytes\n' "$kind" "$(find "$out/$kind" -type f | wc -l)" \
    "$(find "$out/$kind" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')"
done
