"""Baseline: the same counting rules as a short Python script with collections.Counter."""
import collections
import re
import sys

lengths = [int(x) for x in sys.argv[1].split(",")]
counts = collections.Counter()
split = re.compile(r"[ \t]+").split
for path in open(sys.argv[2], encoding="utf-8").read().split("\n"):
    if not path:
        continue
    with open(path, encoding="utf-8", errors="replace", newline=None) as f:
        for line in f:
            words = [w for w in split(line.rstrip("\n").lower()) if w]
            for n in lengths:
                counts.update(" ".join(words[i:i + n]) for i in range(len(words) - n + 1))
rows = sorted(((c, p) for p, c in counts.items() if c >= 2), key=lambda r: (r[0], r[1].encode()))
out = sys.stdout
for c, p in rows:
    out.write(f"{p}\t{len(p.split(' '))}\t{c}\n")
