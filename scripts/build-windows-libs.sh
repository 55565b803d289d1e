#!/usr/bin/env bash
# Builds the libraries the Windows build needs besides Qt, once per machine, into a cache folder
# outside the tree, and prints that folder (a CMake prefix): GoogleTest, from the sources Debian
# ships in /usr/src/googletest, for the test programs; libdeflate, from Debian's source package, for
# the flasher's compression.
#
#   TORVANEX_WINDOWS_LIBS  install folder (default: ${XDG_CACHE_HOME:-~/.cache}/torvanex/libs-mingw)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${TORVANEX_WINDOWS_LIBS:-${XDG_CACHE_HOME:-$HOME/.cache}/torvanex/libs-mingw}"
log() { echo "build-windows-libs: $*" >&2; }

# One stamp per library, holding the version it was built from, so a newer source is rebuilt.
build_library() {
  local name="$1" version="$2" source_dir="$3"
  shift 3
  local stamp="$prefix/.torvanex-$name"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    return
  fi
  log "building $name $version for Windows"
  local work
  work="$(mktemp -d)"
  cmake -S "$source_dir" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
    >"$work.log" 2>&1 || { tail -n 40 "$work.log" >&2; log "configuring $name failed"; exit 1; }
  cmake --build "$work" --parallel "$(nproc)" >>"$work.log" 2>&1 \
    && cmake --install "$work" >>"$work.log" 2>&1 \
    || { tail -n 40 "$work.log" >&2; log "building $name failed"; exit 1; }
  echo "$version" >"$stamp"
  rm -rf "$work" "$work.log"
}

"$root/scripts/install-deps.sh" windows >&2
mkdir -p "$prefix"

gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
# Static, and against the same C runtime as the project's own code.
build_library googletest "$gtest_version" /usr/src/googletest \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON

# libdeflate 1.14 builds with its own Makefile, which knows mingw-w64 by the compiler's target.
libdeflate_version="$(apt-cache showsrc libdeflate 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)"
[ -n "$libdeflate_version" ] || { log "no libdeflate source package (is there a deb-src entry?)"; exit 1; }
stamp="$prefix/.torvanex-libdeflate"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$libdeflate_version" ]; then
  log "building libdeflate $libdeflate_version for Windows"
  work="$(mktemp -d)"
  (cd "$work" && apt-get source -qq libdeflate >/dev/null 2>&1) || { log "apt-get source libdeflate failed"; exit 1; }
  source_dir="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libdeflate-*' | head -n 1)"
  make -C "$source_dir" -j "$(nproc)" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    CFLAGS="-O2" libdeflatestatic.lib >"$work.log" 2>&1 || { tail -n 30 "$work.log" >&2; log "building libdeflate failed"; exit 1; }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$source_dir/libdeflate.h" "$prefix/include/"
  cp "$source_dir/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  echo "$libdeflate_version" >"$stamp"
  rm -rf "$work" "$work.log"
fi

echo "$prefix"
