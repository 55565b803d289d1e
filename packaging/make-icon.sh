#!/usr/bin/env bash
# Draws the application icon (a download arrow onto a device, on the log's dark colour) and writes
# torvanex-updater.ico beside this script in the sizes Windows asks for. Run once by hand after a
# change; the .ico is committed, so builds need no ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#101418' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill '#4fb3ff' -draw 'polygon 104,36 152,36 152,112 192,112 128,176 64,112 104,112' \
  -fill '#d8e0e8' -draw 'roundrectangle 48,192 207,220 10,10' \
  -fill '#101418' -draw 'rectangle 64,202 71,210' -draw 'rectangle 184,202 191,210' \
  "$work/icon.png"
convert "$work/icon.png" -depth 8 -define icon:auto-resize=256,64,48,32,16 "$here/torvanex-updater.ico"
