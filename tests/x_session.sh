# Sourced by the end-to-end tests: a display of their own under Xvfb and a fresh home, so a
# test never touches the user's display, settings or files.

# require_tools TOOL...: skips the test (status 77) when one of the tools is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
  done
}

# fail MESSAGE: ends the test with the message and what the program printed ($work/app.log).
fail() {
  echo "FAIL: $*"
  [ -f "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log"
  exit 1
}

# stop_x_session: kills the programs whose pids are given and the server, removes $work.
stop_x_session() {
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] && kill -9 "$pid" 2> /dev/null || true
  done
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2> /dev/null || true
  rm -rf "$work"
}
# display_sockets N: "inode path" of every socket in this network namespace bound to display N's
# name, the file one and the abstract one (clients try the abstract one first).
display_sockets() {
  awk -v file="/tmp/.X11-unix/X$1" '$8 == file || $8 == "@" file { print $7 }' /proc/net/unix
}

# owns_display N: true when the server ($xvfb) holds a socket of display N and nobody else
# holds one. Another machine's session in the same network namespace (a container beside
# ours) may hold the abstract name without any lock file in our /tmp; a client would then
# reach that server, and lose it when the other session ends.
owns_display() {
  local ours theirs
  ours=$(ls -l "/proc/$xvfb/fd" 2> /dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | sort -u)
  [ -n "$ours" ] || return 1
  theirs=$(display_sockets "$1" | sort -u)
  [ -n "$theirs" ] && [ -z "$(comm -13 <(echo "$ours") <(echo "$theirs"))" ]
}

# start_x_session: starts a server on a display that nobody holds: a random number with no
# lock file and no socket of that name, then checks that every socket of that name is the
# server's own (our own tests take turns, see tests/CMakeLists.txt); sets DISPLAY, xvfb (the
# server's pid), HOME and the XDG folders under $work (which the caller made). Ends the test
# with a failure when no server starts.
start_x_session() {
  local attempt number display=""
  for attempt in $(seq 10); do
    number=$((200 + RANDOM % 9000))
    [ -e "/tmp/.X$number-lock" ] && continue
    [ -n "$(display_sockets "$number")" ] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -dpi 96 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 150); do
      kill -0 "$xvfb" 2> /dev/null || break
      if owns_display "$number" && DISPLAY=":$number" xdpyinfo > /dev/null 2>&1; then
        display=":$number"
        break
      fi
      sleep 0.1
    done
    [ -n "$display" ] && owns_display "$number" && break
    display=""
    kill "$xvfb" 2> /dev/null || true
    wait "$xvfb" 2> /dev/null || true
  done
  if [ -z "$display" ]; then
    echo "FAIL: no X server started ($(cat "$work/xvfb.log"))"
    exit 1
  fi
  export DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
  export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb
  unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI QT_ENABLE_HIGHDPI_SCALING
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# windows: the visible windows titled like the program (the main window and any message box
# over it). wait_for_windows COUNT: waits until there are COUNT of them; fails when the
# program ($app) ends meanwhile.
windows() { xdotool search --onlyvisible --name '^Tallyweave$' 2> /dev/null || true; }
wait_for_windows() {
  for _ in $(seq 150); do
    [ "$(windows | wc -l)" -eq "$1" ] && return 0
    kill -0 "$app" 2> /dev/null || fail "the program ended early"
    sleep 0.1
  done
  return 1
}

# click_at X Y: clicks at a point of the main window's client area ($main; window coordinates
# are client coordinates: the window has no menu bar, and without a window manager no frame).
click_at() { xdotool mousemove --sync --window "$main" "$1" "$2" click 1; }

# dismiss_box WHAT: presses Return in the message box over the main window and waits until it
# is gone.
dismiss_box() {
  wait_for_windows 2 || fail "no message box after $1"
  local box
  box=$(windows | grep -vx "$main" | head -n 1)
  xdotool windowfocus --sync "$box" key --clearmodifiers Return
  wait_for_windows 1 || fail "the message box after $1 did not close"
}

# start_on_cats: starts the program ($1) on a file whose results are, in table order,
# ' a b' (2, 2), ' a b c' (3, 2), ' b c' (2, 2) and ' the cat' (2, 12), as a user who left
# lengths 2 and 3 ticked; sets app and main.
start_on_cats() {
  printf '[Tallyweave]\nLoads=1\nPhrases0=1\nPhrases1=1\nText1=\n' > "$XDG_CONFIG_HOME/Marrowfen.conf"
  mkdir "$work/input"
  { for _ in $(seq 12); do printf 'The cat\r\n'; done; printf 'a b c\r\na b c\r\n'; } > "$work/input/cats.txt"
  "$1" "$work/input/cats.txt" > "$work/app.log" 2>&1 &
  app=$!
  wait_for_windows 1 || fail "no mapped window titled Tallyweave"
  main=$(windows)
}

# shot NAME: a screenshot into $shots when the caller was given a folder for them.
shot() {
  if [ -n "${shots:-}" ]; then mkdir -p "$shots" && import -window root "$shots/$1.png"; fi
}

# close_program: ends the program ($app) with SIGTERM, as the end of a session does, and fails
# unless it is gone within five seconds with exit status 0.
close_program() {
  kill -TERM "$app"
  for _ in $(seq 50); do kill -0 "$app" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$app" 2> /dev/null && fail "the program did not end after its window was closed"
  local status=0
  wait "$app" || status=$?
  app=""
  [ "$status" -eq 0 ] || fail "exit status $status"
}
