#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: every Windows test program through CTest (Wine is the
# cross build's emulator), then the serial path and the release packages end to end, where wine_tests
# from the Linux build serves the simulated chip on a pseudo-terminal that Wine knows as COM12,
# tries the ZIP and the installer as a user would, and checks the signatures of the same release
# packed again and signed with a throwaway certificate. Expects
# scripts/build-windows.sh and scripts/build.sh to have run. Wine gets a prefix of its own inside the
# Windows build folder and a virtual display, since some tests need a real window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${WINDOWS_BUILD_DIR:-$root/build-windows}"
linux_build_dir="${BUILD_DIR:-$root/build}"

if [ -z "${TORVANEX_UNDER_XVFB:-}" ]; then
  TORVANEX_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

qt_prefix="$("$root/scripts/build-windows-qt.sh")"
runtime_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
pthread_dir="$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")")"

. "$root/scripts/wine-env.sh"
export QT_QPA_PLATFORM=offscreen
export WINEPATH="$(windows_path "$qt_prefix/bin");$(windows_path "$runtime_dir");$(windows_path "$pthread_dir")"
export TORVANEX_WINDOWS_BUILD="$build_dir"

# One Wine server for the whole run, instead of one started for every program, with Wine's own
# services started here: started by the first test instead, they would keep its output open and
# CTest would wait for it until the timeout.
# When a COM port's pseudo-terminal goes away (devsim stopped, as a cable pulled), Wine's server
# prints its whole object table; that goes to a file of its own rather than into the test log.
wineserver -p 2>"$build_dir/wineserver.log"
wine cmd /c exit >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 900

# Packing is reproducible: the release folder packed again, at another time and through other
# temporary folders, gives the same bytes as the packages build-windows.sh made. (Two whole
# builds are compared by scripts/check-reproducible.sh, which takes too long for every run.)
SOURCE_DATE_EPOCH="$(cat "$build_dir/source-date-epoch")"
export SOURCE_DATE_EPOCH
repacked="$build_dir/repacked"
rm -rf "$repacked"
"$root/scripts/pack-windows.sh" "$build_dir" "$build_dir/release" "$repacked" >/dev/null
for package in "$build_dir"/packages/*; do
  if ! cmp -s "$package" "$repacked/$(basename "$package")"; then
    echo "test-windows: the release folder packed again gives another $(basename "$package")" >&2
    exit 1
  fi
done
rm -rf "$repacked"

# The release signed as the team's certificate will sign it, by the same packing step as every
# build's, from the same release folder, but with a certificate made for this run.
signed="$build_dir/signed-release"
rm -rf "$signed"
"$root/scripts/make-test-certificate.sh" "$signed/certificate"
TORVANEX_SIGN_PFX="$signed/certificate/signing.p12" TORVANEX_SIGN_PASSWORD_FILE="$signed/certificate/password" \
  "$root/scripts/pack-windows.sh" "$build_dir" "$build_dir/release" "$signed/packages"
export TORVANEX_SIGNED_RELEASE="$signed/packages" TORVANEX_SIGNING_CA="$signed/certificate/ca.pem"

"$linux_build_dir/tests/wine/wine_tests" --gtest_brief=1

# The release folder that build-windows.sh laid out: every DLL that anything in it imports is there
# or is Windows' own; and the check itself still notices one that is not.
release="$build_dir/release"
"$root/scripts/check-release-imports.sh" "$release"
planted="$(mktemp -d)"
cp -r "$release/." "$planted/"
rm "$planted/Qt6Gui.dll"
if "$root/scripts/check-release-imports.sh" "$planted" 2>/dev/null; then
  echo "test-windows: the import check passed a release folder without Qt6Gui.dll" >&2
  exit 1
fi
rm -rf "$planted"

# No file in it holds a folder of this machine: the home, the cache the Windows Qt and libraries
# were built in, the checkout, the build folder; another machine building elsewhere gets the same
# bytes. And the check itself still notices one, in the UTF-16 that Qt's strings are kept in.
machine_folders=("$HOME" "${XDG_CACHE_HOME:-$HOME/.cache}/torvanex" "$qt_prefix" "$qt_prefix.work"
                 "$("$root/scripts/build-windows-libs.sh")" "$root" "$build_dir")
python3 "$root/scripts/check-release-paths.py" "$release" "${machine_folders[@]}"
planted="$(mktemp -d)"
printf '%s/qt/src/widgets/kernel/qwidget.cpp' "$HOME" | iconv -t UTF-16LE >"$planted/Qt6Widgets.dll"
if python3 "$root/scripts/check-release-paths.py" "$planted" "${machine_folders[@]}" 2>/dev/null; then
  echo "test-windows: the path check passed a file that holds $HOME" >&2
  exit 1
fi
rm -rf "$planted"
