#!/usr/bin/env bash
# Builds the updater, torvanex-flash and the test programs for 64-bit Windows into build-windows/
# (or $WINDOWS_BUILD_DIR), cross-compiled with Debian's mingw-w64 against a Qt built from Debian's own
# source, then lays out the release folder (release/) and packs it as a ZIP and an installer
# (packages/). The first run builds that Qt (about 30 minutes on 2 cores) and caches it outside the tree;
# later runs reuse it. Extra arguments go to the configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${WINDOWS_BUILD_DIR:-$root/build-windows}"

"$root/scripts/install-deps.sh" windows
qt_prefix="$("$root/scripts/build-windows-qt.sh")"
libs_prefix="$("$root/scripts/build-windows-libs.sh")"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_PREFIX_PATH="$libs_prefix" -DTORVANEX_WINDOWS_LIBS="$libs_prefix" \
  -DTORVANEX_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

rm -rf "$build_dir/release"
cmake --install "$build_dir" --prefix "$build_dir/release" --strip >/dev/null
# CPack stages and packs its own copy of the install; only the packages are kept.
rm -rf "$build_dir/packages"
(cd "$build_dir" && cpack -C Release -B "$build_dir/packages" >/dev/null)
rm -rf "$build_dir/packages/_CPack_Packages"
echo "build-windows: $build_dir/release/torvanex-updater.exe"
for package in "$build_dir"/packages/*; do
  echo "build-windows: $package"
done
