#!/usr/bin/env bash
# Reads the import table of every .exe and .dll in a Windows release folder and fails when one of
# them imports a DLL that is neither in the folder (beside the programs, or beside the plugin that
# imports it) nor part of every Windows 10 and 11 installation: the check for "the program can't
# start because ... .dll is missing", which the build machine never shows.
# Usage: scripts/check-release-imports.sh RELEASE_FOLDER
set -euo pipefail
release="${1:?usage: check-release-imports.sh RELEASE_FOLDER}"
objdump="${MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}"

# Windows' own DLLs that this program and Qt's Windows plugins may import, lower case. Growing it is
# a decision: a DLL belongs here only if every supported Windows has it in System32.
system_dlls=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d11.dll d3d9.dll
  dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll
  ntdll.dll ole32.dll oleaut32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll
  userenv.dll uxtheme.dll version.dll winmm.dll ws2_32.dll wtsapi32.dll authz.dll cfgmgr32.dll
  winspool.drv dnsapi.dll iphlpapi.dll secur32.dll "
system_dlls=" $(echo $system_dlls) "

shopt -s nullglob nocaseglob globstar
binaries=("$release"/**/*.exe "$release"/**/*.dll)
[ ${#binaries[@]} -gt 0 ] || { echo "check-release-imports: no .exe or .dll in $release" >&2; exit 1; }

missing=0
checked=0
for binary in "${binaries[@]}"; do
  # WCH's driver installer ships as WCH builds it and stands on its own; it is not ours to check.
  case "${binary#"$release"/}" in driver/*) continue ;; esac
  checked=$((checked + 1))
  while read -r dll; do
    lower="${dll,,}"
    case "$lower" in api-ms-win-* | ext-ms-win-*) continue ;; esac
    [[ "$system_dlls" == *" $lower "* ]] && continue
    found=""
    for place in "$release" "$(dirname "$binary")"; do
      for candidate in "$place"/*; do
        [ "$(basename "${candidate,,}")" = "$lower" ] && found="$candidate"
      done
    done
    if [ -z "$found" ]; then
      echo "check-release-imports: ${binary#"$release"/} imports $dll, which is not in the release folder" >&2
      missing=1
    fi
  done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
done
[ "$missing" -eq 0 ] && echo "check-release-imports: $checked programs and libraries, every import found"
exit "$missing"
