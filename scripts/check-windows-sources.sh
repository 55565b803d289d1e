#!/usr/bin/env bash
# Compiles the sources that only a Windows build would compile, with Debian's mingw-w64 cross
# compiler, so a slip in them fails here rather than on a release engineer's PC. Debian ships no
# Windows Qt, so files that include Qt are checked against the Linux Qt headers: the API is the same
# and Qt's own Windows branches follow the compiler. Nothing is linked; the resource script is
# compiled with windres the way the Windows build configures it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
windres="${MINGW_WINDRES:-x86_64-w64-mingw32-windres}"
qt_include="${QT_INCLUDE_DIR:-$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)}"
source_dirs=(flasher devsim engine device window updater demo tools)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in "$cxx" "$windres"; do
  command -v "$tool" >/dev/null || { echo "windows check: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -f "$qt_include/QtCore/qglobal.h" ] || { echo "windows check: no Qt headers in $qt_include" >&2; exit 1; }

flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE)
for dir in "${source_dirs[@]}"; do
  flags+=(-I "$root/$dir")
done
# Warnings inside Qt's headers are Qt's; ours must be clean.
for module in "" QtCore QtGui QtWidgets QtSerialPort; do
  flags+=(-isystem "$qt_include/$module")
done

# Every *_windows.cpp, and every shared source with a Windows branch of its own.
cd "$root"
mapfile -t sources < <(
  { find "${source_dirs[@]}" -name '*_windows.cpp'
    grep -rlE --include='*.cpp' --include='*.h' '\b(Q_OS_WIN|_WIN32)\b' "${source_dirs[@]}"; } | sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "windows check: no Windows sources found" >&2; exit 1; }

failed=0
for source in "${sources[@]}"; do
  case "$source" in *.h) compile_as=(-x c++ -fsyntax-only) ;; *) compile_as=(-c -o /dev/null) ;; esac
  if "$cxx" "${flags[@]}" "${compile_as[@]}" "$source" 2>"$work/errors"; then
    echo "windows check: $source ok"
  else
    echo "windows check: $source FAILED" >&2
    cat "$work/errors" >&2
    failed=1
  fi
done

# The resource script, filled in as packaging/CMakeLists.txt fills it, manifest included as MinGW
# builds embed it.
IFS=. read -r major minor patch < <(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
sed -e "s|@TORVANEX_ICON@|$root/packaging/torvanex-updater.ico|" \
    -e "s|@TORVANEX_MANIFEST@|$root/packaging/torvanex-updater.manifest|" \
    -e "s|@PROJECT_VERSION_MAJOR@|$major|; s|@PROJECT_VERSION_MINOR@|$minor|; s|@PROJECT_VERSION_PATCH@|$patch|" \
    -e "s|@PROJECT_VERSION@|$major.$minor.$patch|" \
    packaging/torvanex-updater.rc.in >"$work/torvanex-updater.rc"
if grep -q '@[A-Z_]*@' "$work/torvanex-updater.rc"; then
  echo "windows check: packaging/torvanex-updater.rc.in uses a variable this check does not fill:" >&2
  grep -o '@[A-Z_]*@' "$work/torvanex-updater.rc" | sort -u >&2
  failed=1
elif "$windres" -DTORVANEX_EMBED_MANIFEST -i "$work/torvanex-updater.rc" -o "$work/torvanex-updater.res" \
     2>"$work/errors"; then
  echo "windows check: packaging/torvanex-updater.rc.in ok"
else
  echo "windows check: packaging/torvanex-updater.rc.in FAILED" >&2
  cat "$work/errors" >&2
  failed=1
fi

exit "$failed"
