#!/usr/bin/env bash
# Installs what is needed, builds, and starts the updater.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/updater/torvanex-updater"
