# Baseline: emits every phrase of the lengths in LENGTHS (comma-separated) of every line,
# lower-cased, words split at spaces and tabs, for `sort | uniq -c`.
BEGIN { n = split(LENGTHS, lens, ","); FS = "[ \t]+"; RS = "\r\n|\r|\n" }
{
  line = tolower($0)
  sub(/^[ \t]+/, "", line); sub(/[ \t]+$/, "", line)
  if (line == "") next
  m = split(line, w, /[ \t]+/)
  for (k = 1; k <= n; k++) {
    len = lens[k]
    for (i = 1; i + len - 1 <= m; i++) {
      p = w[i]
      for (j = 1; j < len; j++) p = p " " w[i + j]
      print p
    }
  }
}
