#!/usr/bin/env bash
# Installs what is needed, builds, and opens the updater's window against the simulated device, so a
# full update can be watched without hardware. The real updater is build/updater/torvanex-updater.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" demo
"$root/scripts/build.sh"
demo="${BUILD_DIR:-$root/build}/demo/torvanex-updater-demo"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run scripts/demo.sh in a desktop session, or scripts/screenshots.sh to watch the demo headless as pictures (xvfb-run -a scripts/demo.sh starts it where nobody can see it)" >&2
  exit 1
fi
echo "demo: the port \"devsim\" is a simulated ESP32-C6 behind a CH340; press [펌웨어 업데이트] and answer yes"
exec "$demo"
