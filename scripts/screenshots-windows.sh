#!/usr/bin/env bash
# Takes the Windows screenshots: the released updater under Wine on a virtual X display, idle and
# then done after a full update through its window against the devsim program on COM12. The window
# is driven by release_probe.exe (the tests' probe: it picks the port, presses the button and
# answers yes), holding a few seconds at each of the two moments. Wine draws title bars only on a
# desktop of its own, so the updater runs in a Wine virtual desktop.
# Saves windows-idle.png and windows-done.png into docs/screenshots (or OUTPUT_DIR).
# Usage: scripts/screenshots-windows.sh [OUTPUT_DIR]
# Expects scripts/build.sh and scripts/build-windows.sh to have run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${WINDOWS_BUILD_DIR:-$root/build-windows}"
linux_build_dir="${BUILD_DIR:-$root/build}"
out_dir="${1:-$root/docs/screenshots}"
title='TORVANEX-410 펌웨어 업데이터'

"$root/scripts/install-deps.sh" screenshots windows
. "$root/scripts/wine-env.sh"

work="$(mktemp -d)"
pids=()
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshots-windows: $*" >&2
  [ ! -f "$work/probe.log" ] || cat "$work/probe.log" >&2
  exit 1
}
wait_for_line() {
  local pattern="$1" deadline=$((SECONDS + $2))
  until grep -q "$pattern" "$work/probe.log" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no \"$pattern\" from the probe in $2 s"
    sleep 0.2
  done
}

# The release as a user has it: the five images in its firmware folder.
app="$work/TORVANEX 업데이터"
cp -r "$build_dir/release" "$app"
"$linux_build_dir/tools/make-sample-firmware" "$app/펌웨어" >/dev/null

ln -sfn "$WINEPREFIX/com12-devsim" "$WINEPREFIX/dosdevices/com12"
"$linux_build_dir/devsim/devsim" --link "$WINEPREFIX/com12-devsim" --flash "$work/flash.bin" >"$work/devsim.log" 2>&1 &
pids+=($!)

Xvfb -displayfd 3 -screen 0 1000x700x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "the virtual display did not start"
export DISPLAY=":$(cat "$work/display")"

wineserver -p 2>"$work/wineserver.log"
wine explorer /desktop=torvanex,1000x700 "$(windows_path "$build_dir/tests/wine/release_probe.exe")" \
  "$(windows_path "$app/torvanex-updater.exe")" "$title" COM12 6 >"$work/probe.log" 2>&1 &
pids+=($!)

# The probe names where the window is; the screen is cut to it.
wait_for_line '^window:' 60
read -r width height left top < <(sed -n 's/^window: .*, \([0-9]*\) x \([0-9]*\) at \([0-9-]*\),\([0-9-]*\)$/\1 \2 \3 \4/p' "$work/probe.log")
grab() { import -window root -crop "${width}x${height}+${left}+${top}" +repage -strip "$out_dir/$1"; echo "screenshots-windows: $out_dir/$1"; }
mkdir -p "$out_dir"
sleep 3
grab windows-idle.png
wait_for_line '^outcome:' 300
sleep 2
grab windows-done.png
wait_for_line '^probe: passed' 60
