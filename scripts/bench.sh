#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all: each prints its measurements and findings,
# then one table sums them up. Timings stretch on a busy machine; run it on a quiet one.
# BENCH_BUILD_DIR picks the build directory (default build-bench); extra arguments go to the
# configure step.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BENCH_BUILD_DIR:-$root/build-bench}"
programs=(bench-startup bench-gui bench-log-append bench-compression bench-write-checks bench-update-time bench-trace bench-rerun bench-port-watch)

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANEX_BUILD_BENCH=ON "$@" >/dev/null || exit 1
cmake --build "$build_dir" --parallel "$(nproc)" --target "${programs[@]}" || exit 1

# The window's benchmarks need no display; a missing runtime directory only makes Qt complain.
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"


output="$(mktemp)"
results="$(mktemp)"
# Real RISC-V firmware to compress, from Debian's own packages; fetched for the run, never kept.
riscv="$(mktemp -d)"
trap 'rm -rf "$output" "$results" "$riscv"' EXIT
(cd "$riscv" && apt-get download -q u-boot-qemu opensbi >/dev/null 2>&1 && for deb in ./*.deb; do dpkg-deb -x "$deb" unpacked; done) ||
  echo "bench: could not fetch u-boot-qemu and opensbi; the compression comparison has nothing real to measure"

failed=0
for program in "${programs[@]}"; do
  echo "=== $program"
  arguments=()
  if [ "$program" = bench-compression ]; then
    arguments=("$riscv")
  fi
  "$build_dir/bench/$program" "${arguments[@]}" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  grep '^RESULT' "$output" >>"$results"
  if [ "$status" -ne 0 ]; then
    echo "$program ended with status $status"
    failed=1
  fi
  echo
done

echo "=== summary ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -F '\t' '
  { for (i = 2; i <= 5; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END {
    split("measure value target met", head, " ")
    for (i = 2; i <= 5; i++) if (length(head[i - 1]) > width[i]) width[i] = length(head[i - 1])
    line = sprintf("| %-*s | %-*s | %-*s | %-*s |", width[2], head[1], width[3], head[2], width[4], head[3], width[5], head[4])
    print line
    rule = "|"
    for (i = 2; i <= 5; i++) { dashes = ""; for (j = 0; j < width[i] + 2; j++) dashes = dashes "-"; rule = rule dashes "|" }
    print rule
    for (r = 1; r <= NR; r++)
      printf "| %-*s | %-*s | %-*s | %-*s |\n", width[2], cell[r, 2], width[3], cell[r, 3], width[4], cell[r, 4], width[5], cell[r, 5]
  }' "$results"
exit "$failed"
