#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# Configured and built again with nothing changed, the build must find nothing to do: a step that
# reruns every time costs each build its time and hides which changes a build really picked up.
rebuild="$("$root/scripts/build.sh")"
if [[ "$rebuild" != *"ninja: no work to do."* ]]; then
  printf 'A second build with nothing changed still did work:\n%s\n' "$rebuild" >&2
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-$root/build}" --output-on-failure --parallel "$(nproc)" --timeout 300

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzzing run.
"$root/scripts/test-sanitized.sh"

# The Windows program, cross-built (the first run on a machine also builds its Qt, about half an
# hour) and tested under Wine.
"$root/scripts/build-windows.sh"
"$root/scripts/test-windows.sh"
