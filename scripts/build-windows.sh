#!/usr/bin/env bash
# Builds the updater, torvanex-flash and the test programs for 64-bit Windows into build-windows/
# (or $WINDOWS_BUILD_DIR), cross-compiled with Debian's mingw-w64 against a Qt built from Debian's own
# source, then lays out the release folder (release/) and packs it as a ZIP and an installer with
# their SHA256SUMS (packages/, by scripts/pack-windows.sh, which also signs them when given a
# certificate). The first run builds that Qt (about 30 minutes on 2 cores) and caches it outside the
# tree; later runs reuse it. Extra arguments go to the configure step.
#
# Every date the build embeds (the programs' and libraries' headers, which strip rewrites; Qt
# resources; the packages' file times) is SOURCE_DATE_EPOCH: release.sh gives the commit's time,
# and without it the last commit's time stands in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${WINDOWS_BUILD_DIR:-$root/build-windows}"

"$root/scripts/install-deps.sh" windows
qt_prefix="$("$root/scripts/build-windows-qt.sh")"
libs_prefix="$("$root/scripts/build-windows-libs.sh")"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH
mkdir -p "$build_dir"
# test-windows.sh packs this build again and expects the same bytes.
echo "$SOURCE_DATE_EPOCH" >"$build_dir/source-date-epoch"

source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${compiler_cache[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_PREFIX_PATH="$libs_prefix" -DTORVANEX_WINDOWS_LIBS="$libs_prefix" \
  -DTORVANEX_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

rm -rf "$build_dir/release"
cmake --install "$build_dir" --prefix "$build_dir/release" --strip >/dev/null
echo "build-windows: $build_dir/release/torvanex-updater.exe"
rm -rf "$build_dir/packages"
"$root/scripts/pack-windows.sh" "$build_dir" "$build_dir/release" "$build_dir/packages"
