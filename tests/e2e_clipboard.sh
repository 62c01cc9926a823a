#!/usr/bin/env bash
# The clipboard copy in the real program under Xvfb: counts a small file named on the command
# line, ticks two result rows with the mouse, presses "Copy Results To Clipboard", and reads
# the text back with xclip while the program is still running (the X clipboard holds text only
# while the program that set it is alive). Then closes the program.
# Usage: e2e_clipboard.sh PATH-TO-tallyweave [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
program=$1
shots=${2:-}
source "$(dirname "$0")/x_session.sh"
require_tools Xvfb xdpyinfo xdotool xclip import

work=$(mktemp -d)
cleanup() { stop_x_session "${app:-}"; }
trap cleanup EXIT

# A display of our own and a fresh home.
start_x_session

start_on_cats "$program"
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "main window $main at $X,$Y, ${WIDTH}x$HEIGHT"

# Control places at the default size (pixels of the client area): "Start Counting Phrases"
# at 8,327 (520x27), the results list at 8,361 (520x129), "Copy Results To Clipboard" at
# 8,530 (256x27). In the results list, under its 1-pixel frame, the header and every row are
# 18 pixels high (the list font, Arial 9 pt bold, is Liberation Sans at 96 dpi: 14 pixels plus
# 4); a row's check box spans pixels 12 to 25 of the window, 11 in from the list's edge.
header=18
row_height=18
row_y() { echo $((361 + 1 + header + ($1 - 1) * row_height + row_height / 2)); }

click_at 268 340
dismiss_box "counting"   # "Done."
shot e2e_clipboard_counted

click_at 19 "$(row_y 2)"  # ' a b c'
click_at 19 "$(row_y 4)"  # ' the cat'
shot e2e_clipboard_ticked

click_at 136 543
wait_for_windows 2 || fail "no message after the copy"
shot e2e_clipboard_copied
dismiss_box "the copy"

printf ' a b c  \t3\t2\r\n the cat\t2\t12\r\n' > "$work/expected"
timeout 10 xclip -o -selection clipboard > "$work/clipboard" || fail "xclip could not read the clipboard"
if ! cmp -s "$work/expected" "$work/clipboard"; then
  echo "expected:"; od -c "$work/expected"
  echo "clipboard:"; od -c "$work/clipboard"
  fail "the clipboard does not hold the ticked rows"
fi

close_program
echo "PASS: the two ticked rows reached the clipboard of another program, byte for byte"
