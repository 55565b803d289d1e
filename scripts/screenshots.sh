#!/usr/bin/env bash
# Runs the demo on a virtual X display, presses its update button and answers the question the way
# a user would (mouse and keyboard events, nothing inside the program helps), and saves the window
# idle, with the log's context menu open, asking, busy and done as PNG files.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]    (default docs/screenshots; BUILD_DIR as for build.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
out_dir="${1:-$root/docs/screenshots}"
# The window's title and the question box's title, as the program sets them.
main_title='^TORVANEX-410 펌웨어 업데이터$'
question_title='^펌웨어 업데이트$'
log_background='#101418'

window=""
fail() {
  echo "screenshots: $*" >&2
  if [ -n "$window" ] && import -window root -strip "$build_dir/screenshot-failed.png" 2>/dev/null; then
    echo "screenshots: the screen at that moment: $build_dir/screenshot-failed.png" >&2
  fi
  exit 1
}
"$root/scripts/install-deps.sh" screenshots

# A configured build only needs the demo brought up to date; a fresh one is made as build.sh makes it.
if [ -f "$build_dir/build.ninja" ]; then
  cmake --build "$build_dir" --parallel "$(nproc)" --target torvanex-updater-demo >/dev/null ||
    fail "building the demo failed; run scripts/build.sh to see why"
else
  BUILD_DIR="$build_dir" "$root/scripts/build.sh"
fi
demo="$build_dir/demo/torvanex-updater-demo"

work="$(mktemp -d)"
xvfb_pid=""
demo_pid=""
cleanup() {
  [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a condition every fifth of a second until it holds; gives up at the deadline, or at once
# when the demo has gone.
wait_for() {
  local what="$1" seconds="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [ -n "$demo_pid" ] && ! kill -0 "$demo_pid" 2>/dev/null; then
      cat "$work/demo.log" >&2
      fail "the demo ended while waiting for $what"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what after ${seconds}s"
    sleep 0.2
  done
}

# Xvfb picks a free display and writes its number to descriptor 3 once it takes clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for "virtual display" 20 test -s "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
# xdotool matches the Hangul titles only in a UTF-8 locale.
export LC_ALL=C.UTF-8
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$demo" >"$work/demo.log" 2>&1 &
demo_pid=$!

find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
window_shown() { [ -n "$(find_window "$1")" ]; }
window_gone() { ! window_shown "$1"; }
outcome_shown() { window_shown '^(완료|실패)$'; }

wait_for "main window" 30 window_shown "$main_title"
window="$(find_window "$main_title")"
eval "$(xdotool getwindowgeometry --shell "$window")"   # X, Y, WIDTH, HEIGHT
# The screen, cut to the main window: a box the program opens over it is in the picture too.
grab() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$1"; }

# Saves the picture once two grabs in a row agree, so nothing is caught half-drawn.
grab_settled() {
  local name="$1"
  grab "$work/previous.png"
  settled() {
    grab "$work/current.png"
    cmp -s "$work/previous.png" "$work/current.png" && return 0
    mv "$work/current.png" "$work/previous.png"
    return 1
  }
  wait_for "still picture for $name" 20 settled
  mv "$work/current.png" "$out_dir/$name.png"
  echo "screenshots: $out_dir/$name.png"
}

# The colours of a rectangle of the window, one pixel a line.
pixels() { import -window "$window" -crop "$1" -depth 8 "txt:$work/pixels.txt" && grep -v '^#' "$work/pixels.txt"; }
log_painted() { pixels "1x1+$((WIDTH / 2))+$((HEIGHT - 40))" | grep -q "$log_background"; }
# Text in a strip across the log's lower part: the log has filled up with the flasher's lines.
log_filled() { pixels "$((WIDTH - 30))x20+15+$((HEIGHT - 75))" >"$work/strip.txt" && grep -qv "$log_background" "$work/strip.txt"; }

mkdir -p "$out_dir"
wait_for "painted window" 20 log_painted
grab_settled idle

# A right click on the log opens Qt's own context menu, which speaks Korean like the rest of the
# window; the menu opens at the pointer, so its first pixels below and right of it leave the log.
menu_x=$((WIDTH / 3))
menu_y=$((HEIGHT / 2))
menu_open() { ! pixels "1x1+$((menu_x + 12))+$((menu_y + 8))" | grep -q "$log_background"; }
menu_closed() { ! menu_open; }
xdotool mousemove --window "$window" "$menu_x" "$menu_y" click 3
wait_for "the log's context menu" 20 menu_open
grab_settled log-menu
xdotool key Escape
wait_for "the log's context menu to close" 20 menu_closed

# The update button spans the width under the port row; its middle is well inside it.
xdotool mousemove --window "$window" $((WIDTH / 2)) 78 click 1
wait_for "question after pressing the update button" 20 window_shown "$question_title"
grab_settled question
question="$(find_window "$question_title")"
# No window manager here: give the box the keyboard, then answer yes with its default button.
xdotool windowfocus --sync "$question"
xdotool key Return
wait_for "answer to the question" 20 window_gone "$question_title"

wait_for "busy window with a full log" 60 log_filled
outcome_shown && fail "the update ended before the window could be seen busy"
grab "$out_dir/busy.png"
echo "screenshots: $out_dir/busy.png"

wait_for "end of the update" 300 outcome_shown
window_shown '^실패$' && fail "the update failed"
grab_settled "done"
