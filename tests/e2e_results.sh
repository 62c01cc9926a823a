#!/usr/bin/env bash
# The results view in the real program under Xvfb: counts a small file named on the command
# line, clicks the "Frequency" header (the most frequent phrase comes first), ticks the first
# row, presses "Copy Results To Clipboard", and reads the most frequent phrase back with xclip
# while the program is still running. Then closes the program.
# Usage: e2e_results.sh PATH-TO-tallyweave [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
program=$1
shots=${2:-}
source "$(dirname "$0")/x_session.sh"
require_tools Xvfb xdpyinfo xdotool xclip import

work=$(mktemp -d)
cleanup() { stop_x_session "${app:-}"; }
trap cleanup EXIT

start_x_session

start_on_cats "$program"

# Control places at the default size (pixels of the client area): "Start Counting Phrases"
# at 8,327, the results list at 8,361 (520x129) with its 18-pixel header under a 1-pixel
# frame; its columns are 233, 113 and 113 pixels wide, so "Frequency" spans x 355 to 468.
# A row's check box spans pixels 12 to 25 of the window. "Copy Results To Clipboard" at 8,530.
header_y=$((361 + 1 + 9))
first_row_y=$((361 + 1 + 18 + 9))

click_at 268 340
dismiss_box "counting"   # "Done."
click_at 410 "$header_y"
sleep 1                  # the new order is worked out off the window thread
shot e2e_results_sorted
click_at 19 "$first_row_y"
shot e2e_results_ticked

click_at 136 543
wait_for_windows 2 || fail "no message after the copy"
dismiss_box "the copy"

printf ' the cat\t2\t12\r\n' > "$work/expected"
timeout 10 xclip -o -selection clipboard > "$work/clipboard" || fail "xclip could not read the clipboard"
if ! cmp -s "$work/expected" "$work/clipboard"; then
  echo "expected:"; od -c "$work/expected"
  echo "clipboard:"; od -c "$work/clipboard"
  fail "the clipboard does not hold the most frequent phrase"
fi

close_program
echo "PASS: after one click on Frequency the first row was the most frequent phrase, and it reached the clipboard"
