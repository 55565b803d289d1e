#!/usr/bin/env bash
# Signs Windows programs and libraries in place with Authenticode (SHA-256), with Debian's
# osslsigncode and the certificate the environment names:
#
#   TORVANEX_SIGN_PFX            the code-signing certificate and its key (PKCS#12)
#   TORVANEX_SIGN_PASSWORD_FILE  a file holding its password
#   TORVANEX_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server; without one a signature
#                                counts only as long as the certificate is valid
#
# The password reaches osslsigncode as a file name, never on a command line that `ps` shows.
# pack-windows.sh calls this for the release's files and the installer; makensis calls it for the
# uninstaller it builds.
# Usage: scripts/sign-windows.sh FILE...
set -euo pipefail
fail() { echo "sign-windows: $*" >&2; exit 1; }

[ $# -gt 0 ] || fail "usage: sign-windows.sh FILE..."
[ -n "${TORVANEX_SIGN_PFX:-}" ] || fail "TORVANEX_SIGN_PFX names no certificate"
[ -f "$TORVANEX_SIGN_PFX" ] || fail "no such certificate file: $TORVANEX_SIGN_PFX"
[ -n "${TORVANEX_SIGN_PASSWORD_FILE:-}" ] || fail "TORVANEX_SIGN_PASSWORD_FILE is not set (the certificate's password, in a file)"
[ -f "$TORVANEX_SIGN_PASSWORD_FILE" ] || fail "no such password file: $TORVANEX_SIGN_PASSWORD_FILE"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/install-deps.sh windows installs it)"

timestamp=()
[ -z "${TORVANEX_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$TORVANEX_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  [ -f "$file" ] || fail "no such file to sign: $file"
  # Written beside the file and then moved over it, so that a failed signing leaves the file as it
  # was instead of half written.
  signed="$file.signing"
  if ! log="$(osslsigncode sign -pkcs12 "$TORVANEX_SIGN_PFX" -readpass "$TORVANEX_SIGN_PASSWORD_FILE" \
                -h sha256 -n "TORVANEX-410 펌웨어 업데이터" "${timestamp[@]}" \
                -in "$file" -out "$signed" 2>&1)"; then
    rm -f "$signed"
    fail "could not sign $file: $log"
  fi
  mv -f "$signed" "$file"
done
