#!/usr/bin/env bash
# Drag and drop between programs, with the real program under Xvfb: another program drags
# files the way a file manager does (XDND, a list of file addresses), the mouse moved by
# xdotool from that program's window onto the input list. Two files, then plain text (refused),
# then a folder with a file; then a row is dragged to another place with the mouse, and the
# sample files are loaded. The rows are read back one by one through the list's own Ctrl+C.
# Usage: e2e_drop.sh PATH-TO-tallyweave PATH-TO-tallyweave_drag_source [FOLDER-FOR-SCREENSHOTS]
set -euo pipefail
program=$1
source_program=$2
shots=${3:-}
source "$(dirname "$0")/x_session.sh"
require_tools Xvfb xdpyinfo xdotool xclip import

work=$(mktemp -d)
cleanup() { stop_x_session "${source_app:-}" "${app:-}"; }
trap cleanup EXIT

# A display of our own and a fresh home.
start_x_session

# One file in each folder, so the folder's walk order is fixed.
in=$work/in
mkdir -p "$in/folder/sub"
echo one > "$in/first.txt"
echo two > "$in/second.txt"
echo x > "$in/folder/x.txt"
echo y > "$in/folder/sub/y.txt"

"$program" > "$work/app.log" 2>&1 &
app=$!

wait_for_windows 1 || fail "no mapped window titled Tallyweave"
main=$(windows)


# Places at the default size, in pixels of the client area (no window manager: the window
# stands at 0,0 without a frame). The input list is at 8,41 (520x105); under its 1-pixel
# frame the header and each row are 18 pixels high. "Load Sample/Example Files" is at
# 272,186 (256x27). The drag source stands at 650,450 (240x160), clear of the window.
row_y() { echo $((41 + 1 + 18 + ($1 - 1) * 18 + 9)); }

# Drags from the drag source onto the input list with a held button, the way a hand would,
# and sets `answer` to what the source was told the drop did. The source stays open, as a file
# manager does: the list asks it for the dropped addresses after the drop.
drag_onto_list() {  # ARGUMENTS-OF-THE-SOURCE...
  stop_source
  : > "$work/source.log"
  "$source_program" --at 650,450 "$@" > "$work/source.log" 2>&1 &
  source_app=$!
  local found=""
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name '^Drag source$' 2> /dev/null | head -n 1) && [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "the drag source did not show its window"
  xdotool mousemove --sync 770 530
  sleep 0.2
  xdotool mousedown 1
  sleep 0.3
  for point in "760 520" "740 500" "700 460" "600 380" "450 280" "300 180" "200 120" "150 100" "120 95"; do
    xdotool mousemove $point
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  answer=""
  for _ in $(seq 50); do
    answer=$(head -n 1 "$work/source.log")
    [ -n "$answer" ] && break
    sleep 0.1
  done
  answer=${answer:-no answer}
}
stop_source() {
  [ -n "${source_app:-}" ] || return 0
  kill "$source_app" 2> /dev/null || true
  wait "$source_app" 2> /dev/null || true
  source_app=""
}

# The rows of the input list, read through the list's Ctrl+C (it copies the current row): the
# list is clicked and Ctrl+Home pressed, then Down until the copy no longer changes.
clipboard_after_copy() {
  printf '(nothing)' | xclip -selection clipboard -i > /dev/null 2>&1
  xdotool key --clearmodifiers ctrl+c
  local text="(nothing)"
  for _ in $(seq 50); do
    text=$(timeout 5 xclip -o -selection clipboard 2> /dev/null || true)
    [ "$text" != "(nothing)" ] && break
    sleep 0.1
  done
  printf '%s' "$text"
}
list_rows() {
  # Without a window manager the keyboard goes where it is sent: to the main window.
  xdotool windowfocus --sync "$main"
  xdotool mousemove --sync 60 "$(row_y 1)" click 1
  xdotool key --clearmodifiers ctrl+Home
  local previous="" current
  for _ in $(seq 40); do
    current=$(clipboard_after_copy)
    [ "$current" = "$previous" ] && break
    echo "$current"
    previous=$current
    xdotool key --clearmodifiers Down
  done
  xdotool mousemove 800 700
}
# Rows join the list after the drop is answered, a folder's files while its walk goes on, so
# a busy machine may show them late: the list is read again a few times before it counts as
# wrong.
expect_rows() {  # WHAT EXPECTED-ROW...
  local what=$1
  shift
  printf '%s\n' "$@" > "$work/expected"
  for attempt in 1 2 3 4 5; do
    list_rows > "$work/rows"
    cmp -s "$work/expected" "$work/rows" && break
    [ "$attempt" -eq 5 ] && break
    sleep 1
  done
  if ! cmp -s "$work/expected" "$work/rows"; then
    echo "expected:"; cat "$work/expected"
    echo "listed:"; cat "$work/rows"
    fail "$what"
  fi
  echo "ok: $what ($# rows)"
}

drag_onto_list "$in/first.txt" "$in/second.txt"
[ "$answer" = "copy" ] || fail "two files: the source was told '$answer', expected copy"
shot e2e_drop_two_files
expect_rows "two dropped files, in the order dragged" "$in/first.txt" "$in/second.txt"

drag_onto_list --text "first.txt"
[ "$answer" = "none" ] || fail "plain text: the source was told '$answer', expected none"
expect_rows "plain text refused" "$in/first.txt" "$in/second.txt"

drag_onto_list "$in/folder" "$in/first.txt"
[ "$answer" = "copy" ] || fail "a folder and a file: the source was told '$answer', expected copy"
expect_rows "a folder's tree, then the file" \
  "$in/first.txt" "$in/second.txt" "$in/folder/x.txt" "$in/folder/sub/y.txt" "$in/first.txt"
stop_source

# Row 1 dragged steadily down to row 3 with the mouse.
xdotool mousemove --sync 60 "$(row_y 1)" mousedown 1
for y in $(seq "$(row_y 1)" 3 "$(row_y 3)"); do
  xdotool mousemove --sync 60 "$y"
  sleep 0.05
done
xdotool mouseup 1
expect_rows "row 1 dragged to row 3" \
  "$in/second.txt" "$in/folder/x.txt" "$in/first.txt" "$in/folder/sub/y.txt" "$in/first.txt"

# The samples beside the program join the list; the question is answered No.
xdotool mousemove --sync 400 199 click 1
wait_for_windows 2 || fail "no question after loading the samples"
box=$(windows | grep -vx "$main" | head -n 1)
shot e2e_drop_samples_question
xdotool windowfocus --sync "$box" key --clearmodifiers Escape
wait_for_windows 1 || fail "the question about the Samples folder did not close"
samples=$(realpath "$(dirname "$program")")/Samples
mapfile -t sample_rows < <(find "$samples" -maxdepth 1 -type f -printf '%f\n' | sort)
for attempt in 1 2 3 4 5; do
  list_rows > "$work/rows"
  [ "$(wc -l < "$work/rows")" -eq $((5 + ${#sample_rows[@]})) ] && break
  [ "$attempt" -eq 5 ] && { cat "$work/rows"; fail "the samples were not all listed"; }
  sleep 1
done
for name in "${sample_rows[@]}"; do
  grep -qx "$samples/$name" "$work/rows" || { cat "$work/rows"; fail "sample $name is not listed"; }
done
echo "ok: ${#sample_rows[@]} samples listed"
xdotool windowfocus --sync "$main"
xdotool mousemove --sync 60 "$(row_y 1)" click 1
xdotool key --clearmodifiers ctrl+End
xdotool mousemove 800 700
sleep 0.3
shot e2e_drop_samples

close_program
echo "PASS: drops from another program, a row dragged with the mouse, and the samples all listed"
