#!/usr/bin/env bash
# Starts the real program under Xvfb with a fresh settings folder, checks that its window
# titled "Tallyweave" is mapped, looks at a screenshot, closes the program, and checks that
# the start was counted in the settings file.
# Usage: e2e_start.sh PATH-TO-tallyweave
set -euo pipefail
program=$1
source "$(dirname "$0")/x_session.sh"
require_tools Xvfb xdotool xdpyinfo import

work=$(mktemp -d)
cleanup() { stop_x_session "${app:-}"; }
trap cleanup EXIT

# A display of our own and a fresh home.
start_x_session
"$program" > "$work/app.log" 2>&1 &
app=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Tallyweave$' 2> /dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no mapped window titled Tallyweave"; cat "$work/app.log"; exit 1; }
geometry=$(xdotool getwindowgeometry "$window")
echo "window $window: $geometry"

# The window must show real pixels, not a blank surface: the screenshot has many colours. A
# busy machine may map the window a moment before it is painted.
for _ in $(seq 25); do
  import -window root "$work/shot.png"
  colours=$(convert "$work/shot.png" -format '%k' info:)
  [ "$colours" -gt 20 ] && break
  sleep 0.2
done
echo "screenshot colours: $colours"
[ "$colours" -gt 20 ] || { echo "FAIL: the screenshot is nearly blank"; exit 1; }

close_program

settings="$XDG_CONFIG_HOME/Marrowfen.conf"
grep -q '^\[Tallyweave\]' "$settings" || { echo "FAIL: no [Tallyweave] section in the settings file"; exit 1; }
loads=$(sed -n 's/^Loads=//p' "$settings")
[ "$loads" = "1" ] || { echo "FAIL: Loads is '$loads', expected 1"; cat "$settings"; exit 1; }
grep -q '^Phrases5=1$' "$settings" && grep -q '^Phrases6=1$' "$settings" \
  || { echo "FAIL: the first start did not store lengths 7 and 8"; cat "$settings"; exit 1; }
echo "PASS: window mapped, closed with status 0, Loads=1"
