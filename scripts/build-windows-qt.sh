#!/usr/bin/env bash
# Builds Qt 6.4.2 for Windows (64-bit, mingw-w64 with POSIX threads) from Debian's own qtbase source,
# once per machine, into a cache folder outside the tree, and prints that folder. Later runs reuse it.
# Only Debian's registry is used: the source comes from `apt-get source`, the host tools (moc, rcc,
# uic) from qt6-base-dev of the same version.
#
#   TORVANEX_WINDOWS_QT  install folder (default: ${XDG_CACHE_HOME:-~/.cache}/torvanex/qt-6.4.2-mingw)
#
# A build counts as complete only once the install has finished and the stamp file is written, so a
# run that was stopped halfway is resumed (the build folder is kept) rather than taken for done.
set -euo pipefail
qt_version=6.4.2
prefix="${TORVANEX_WINDOWS_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanex/qt-$qt_version-mingw}"
# The stamp names the build's recipe: a cache made by an older recipe (one that left the build
# machine's paths in the DLLs) is built again rather than shipped.
stamp="$prefix/.torvanex-complete-prefix-map"
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
work="$prefix.work"
log() { echo "build-windows-qt: $*" >&2; }

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Source packages need a deb-src entry; add one for bookworm main only when none exists.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "adding a deb-src entry for Debian bookworm main"
  "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/torvanex-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
"$root/scripts/install-deps.sh" windows-qt >&2
# The package lists may predate the deb-src entry; one refresh when the source is not known yet.
apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $qt_version" \
  || "${sudo_cmd[@]}" apt-get update -qq >&2

mkdir -p "$work"
cd "$work"
source_dir="$(find . -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)"
if [ -z "$source_dir" ] || [ ! -f "$source_dir/.torvanex-unpacked" ]; then
  log "fetching Debian's qt6-base source"
  rm -rf ./qt6-base-* ./qt6-base_*
  apt-get source -qq qt6-base >&2
  source_dir="$(find . -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)"
  [ -n "$source_dir" ] || { log "apt-get source gave no qt6-base-$qt_version folder"; exit 1; }
  touch "$source_dir/.torvanex-unpacked"
fi
source_dir="$work/${source_dir#./}"

# What the updater and its tests use, and nothing else: Core, Gui, Widgets, Test, the qwindows
# platform plugin and the Windows styles. Notes on the switches that are not obvious:
#  - INPUT_opengl=no: the feature switch alone leaves dynamic OpenGL on.
#  - tabletevent off: Debian's +dfsg source drops the wintab headers the plugin needs for it.
#  - direct2d stays on: without it qwindows.dll fails to link on the DirectWrite font database.
# Qt remembers its toolchain file and hands it on to every program built with it, so it gets a
# copy of its own rather than a path into whichever checkout happened to build it.
cp "$root/cmake/mingw-w64.cmake" "$work/mingw-w64.cmake"
# Qt's sources name themselves (__FILE__ in its warnings and asserts); the map writes them as a
# fixed folder, so the DLLs hold no path of the machine or cache folder that built them and two
# machines building in different places ship the same bytes.
path_map="-ffile-prefix-map=$work=/qt-$qt_version -ffile-prefix-map=$prefix=/qt-$qt_version-install"
log "configuring (host tools from /usr)"
cmake -S "$source_dir" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_C_FLAGS="$path_map" -DCMAKE_CXX_FLAGS="$path_map" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=ON \
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_direct2d=ON \
  -DFEATURE_system_zlib=ON -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
  >"$work/configure.log" 2>&1 || { tail -n 60 "$work/configure.log" >&2; log "configure failed (log: $work/configure.log)"; exit 1; }

log "building (about 30 minutes on 2 cores the first time)"
cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 \
  || { tail -n 60 "$work/build.log" >&2; log "build failed (log: $work/build.log)"; exit 1; }

# Install into a clean prefix, then stamp it; only the stamp makes it count.
rm -rf "$prefix"
cmake --install "$work/build" >"$work/install.log" 2>&1 \
  || { tail -n 30 "$work/install.log" >&2; log "install failed"; exit 1; }
touch "$stamp"
rm -rf "$work"
echo "$prefix"
