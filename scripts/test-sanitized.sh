#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer (plus the libFuzzer
# targets), runs the whole test suite in that build, then runs each fuzzer briefly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
fuzz_seconds="${FUZZ_SECONDS:-10}"

# -O1: the simulated device and the flasher move megabytes per test, which takes minutes unoptimised
# under the sanitizers; line tables alone are enough for their reports.
source "$root/scripts/compiler-cache.sh"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build_dir" -G Ninja "${compiler_cache[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DTORVANEX_SANITIZE=ON -DTORVANEX_FUZZ=ON -DTORVANEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600

"$root/scripts/fuzz.sh" "$build_dir" "$fuzz_seconds"
