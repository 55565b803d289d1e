#!/usr/bin/env bash
# Packs a Windows release folder as users download it: the ZIP, the Korean installer and
# SHA256SUMS, in OUT_FOLDER. With a certificate (TORVANEX_SIGN_PFX and TORVANEX_SIGN_PASSWORD_FILE,
# see sign-windows.sh) every program and library in the folder is signed first, then the
# uninstaller as makensis builds it, then the installer; without one, nothing is, and it says so.
# The release folder itself is left as it is: a copy is signed, dated and packed.
#
# The same commit packs to the same bytes (unsigned; a signature carries its signing time): every
# file is dated SOURCE_DATE_EPOCH (the last commit's time when not set), the ZIP lists its entries
# in a fixed order (packaging/make_zip.py), and the installer script lists the files to remove in
# one (packaging/nsis/write_installer_script.cmake).
#
# Names and version come from the build's CPack configuration, i.e. from project(... VERSION) in
# the top CMakeLists.txt. build-windows.sh runs this for every build; release.sh through it.
# Usage: scripts/pack-windows.sh BUILD_DIR RELEASE_FOLDER OUT_FOLDER
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fail() { echo "pack-windows: $*" >&2; exit 1; }
[ $# -eq 3 ] || fail "usage: pack-windows.sh BUILD_DIR RELEASE_FOLDER OUT_FOLDER"
build_dir="$(realpath "$1")"
release="$(realpath "$2")"
out="$3"

config="$build_dir/CPackConfig.cmake"
[ -f "$config" ] || fail "no CPack configuration in $build_dir (is it a configured Windows build?)"
[ -f "$release/torvanex-updater.exe" ] || fail "no torvanex-updater.exe in $release"
name="$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$config")"
[ -n "$name" ] || fail "$config names no package file"

signing=0
if [ -n "${TORVANEX_SIGN_PFX:-}" ]; then
  signing=1
  [ -f "$TORVANEX_SIGN_PFX" ] || fail "no such certificate file: $TORVANEX_SIGN_PFX"
  if [ -z "${TORVANEX_SIGN_PASSWORD_FILE:-}" ] || [ ! -f "$TORVANEX_SIGN_PASSWORD_FILE" ]; then
    fail "TORVANEX_SIGN_PFX is set, but TORVANEX_SIGN_PASSWORD_FILE names no file holding its password"
  fi
  # Signing runs in other folders (makensis's among them), so relative names would not hold.
  TORVANEX_SIGN_PFX="$(realpath "$TORVANEX_SIGN_PFX")"
  TORVANEX_SIGN_PASSWORD_FILE="$(realpath "$TORVANEX_SIGN_PASSWORD_FILE")"
  export TORVANEX_SIGN_PFX TORVANEX_SIGN_PASSWORD_FILE
elif [ -n "${TORVANEX_SIGN_PASSWORD_FILE:-}" ]; then
  fail "TORVANEX_SIGN_PASSWORD_FILE is set, but TORVANEX_SIGN_PFX names no certificate"
fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH

# Nothing is left in OUT_FOLDER from an earlier run, and a failed run leaves nothing there: the
# packages are made in a folder of their own and moved there together at the end.
mkdir -p "$out"
out="$(realpath "$out")"
rm -f "$out/$name.zip" "$out/$name.exe" "$out/SHA256SUMS"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/$name"
packages="$work/packages"
mkdir "$packages"
cp -r "$release" "$stage"

if [ "$signing" -eq 1 ]; then
  echo "pack-windows: signing with $TORVANEX_SIGN_PFX"
  [ -n "${TORVANEX_SIGN_TIMESTAMP_URL:-}" ] \
    || echo "pack-windows: no timestamp server (TORVANEX_SIGN_TIMESTAMP_URL), so the signatures hold only while the certificate is valid"
  # Every program and library in the folder (ours, Qt's and the compiler's runtime: Windows' app
  # control judges each one a program loads); WCH's driver installer carries WCH's own signature.
  mapfile -d '' binaries < <(cd "$stage" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) \
                                           -not -path './driver/*' -print0 | LC_ALL=C sort -z)
  (cd "$stage" && "$root/scripts/sign-windows.sh" "${binaries[@]}")
  echo "pack-windows: signed ${binaries[*]#./}"
  sign_command="$root/scripts/sign-windows.sh"
else
  echo "pack-windows: no certificate given (TORVANEX_SIGN_PFX), so the release is not signed"
  sign_command=""
fi

# The installer keeps each file's date and sets it on the installed file; the build's clock must
# not show in it.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

python3 "$root/packaging/make_zip.py" "$work" "$name" "$packages/$name.zip"

cmake -DCPACK_CONFIG="$config" -DSTAGE="$stage" -DOUTPUT_DIR="$packages" -DSCRIPT="$work/installer.nsi" \
      -DSIGN_COMMAND="$sign_command" -P "$root/packaging/nsis/write_installer_script.cmake"
# makensis prints its whole log; only a failure's is worth reading.
makensis -V4 -INPUTCHARSET UTF8 "$work/installer.nsi" >"$work/makensis.log" 2>&1 \
  || { tail -n 40 "$work/makensis.log" >&2; fail "makensis failed"; }
if [ "$signing" -eq 1 ]; then
  "$root/scripts/sign-windows.sh" "$packages/$name.exe"
  echo "pack-windows: signed the installer and the uninstaller it writes"
fi

(cd "$packages" && sha256sum "$name.zip" "$name.exe" >SHA256SUMS)
mv "$packages/$name.zip" "$packages/$name.exe" "$packages/SHA256SUMS" "$out/"
echo "pack-windows: $out/$name.zip"
echo "pack-windows: $out/$name.exe"
echo "pack-windows: $out/SHA256SUMS"
