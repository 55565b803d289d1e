#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a few seconds each, starting from the committed seeds.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS_EACH]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
seconds="${2:-10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

found=0
for fuzzer in "$build_dir"/tests/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer" _fuzz)"
  mkdir -p "$work/$name"
  if [ -d "$root/tests/fuzz/corpus/$name" ]; then
    cp -r "$root/tests/fuzz/corpus/$name/." "$work/$name/"
  fi
  echo "fuzz: $name for ${seconds}s"
  (cd "$work" && "$fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=0 \
      "$work/$name" >"$work/$name.log" 2>&1) || { tail -n 40 "$work/$name.log"; exit 1; }
  grep -E '^#[0-9]+ *DONE' "$work/$name.log" || true
  found=$((found + 1))
done
[ "$found" -gt 0 ] || { echo "fuzz: no fuzzer found in $build_dir" >&2; exit 1; }
echo "fuzz: $found fuzzers ran clean"
