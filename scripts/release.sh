#!/usr/bin/env bash
# Builds the Windows release of one commit and leaves its ZIP, its installer and SHA256SUMS in one
# folder, whose path is the last line printed.
#
#   scripts/release.sh [COMMIT] [CMAKE_OPTION...]
#
# COMMIT defaults to HEAD. The options go to the configure step, for what a release ships but the
# repository does not hold: -DTORVANEX_DRIVER_INSTALLER=<CH341SER.EXE> and
# -DTORVANEX_FIRMWARE_DIR=<folder with the five images>.
#
# The build starts from `git archive` of the commit, unpacked into a folder of its own: exactly the
# committed files, whatever the working tree holds (edits, untracked files, earlier builds), with
# the repository and its worktrees left untouched. The commit's own scripts build it, so a release
# is rebuilt the way it was first built. Every embedded date is the commit's time
# (SOURCE_DATE_EPOCH), and the compiler cache is not used, so the same commit gives the same ZIP and
# installer in any folder on any machine with the same Debian packages (scripts/check-reproducible.sh).
#
# With TORVANEX_SIGN_PFX and TORVANEX_SIGN_PASSWORD_FILE set, the release is signed (see
# scripts/sign-windows.sh); without, it is not, and says so.
#
#   TORVANEX_RELEASE_OUT   where the packages go (default: out/<package name>-<commit>/ here)
#   TORVANEX_RELEASE_WORK  the folder to build in, removed afterwards (default: a new temporary one)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fail() { echo "release: $*" >&2; exit 1; }

commit_name=HEAD
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  commit_name="$1"
  shift
fi
commit="$(git -C "$root" rev-parse --verify --quiet "$commit_name^{commit}")" || fail "no such commit: $commit_name"
short="$(git -C "$root" rev-parse --short=12 "$commit")"
if [ "$commit_name" = HEAD ] && [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release: the working tree has changes that are not committed; the release is built from $short without them"
fi
SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct "$commit")"
export SOURCE_DATE_EPOCH
# Objects from a cache would be whatever an earlier build left there; a release is compiled whole.
export CCACHE_DISABLE=1

if [ -n "${TORVANEX_RELEASE_WORK:-}" ]; then
  [ ! -e "$TORVANEX_RELEASE_WORK" ] || [ -z "$(ls -A "$TORVANEX_RELEASE_WORK")" ] \
    || fail "TORVANEX_RELEASE_WORK is not empty: $TORVANEX_RELEASE_WORK"
  mkdir -p "$TORVANEX_RELEASE_WORK"
  work="$(realpath "$TORVANEX_RELEASE_WORK")"
else
  work="$(mktemp -d)"
fi
trap 'rm -rf "$work"' EXIT

echo "release: building $short (committed $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')) in $work"
mkdir "$work/source"
git -C "$root" archive --format=tar "$commit" | tar -x -C "$work/source"
[ -x "$work/source/scripts/pack-windows.sh" ] || fail "commit $short predates scripts/pack-windows.sh and cannot be released this way"

# The test programs are not shipped, so they are not built.
WINDOWS_BUILD_DIR="$work/build" "$work/source/scripts/build-windows.sh" -DTORVANEX_BUILD_TESTS=OFF "$@" \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; fail "the build failed"; }
grep '^pack-windows: [a-z]' "$work/build.log" | grep -v '^pack-windows: /' || true

name="$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$work/build/CPackConfig.cmake")"
out="${TORVANEX_RELEASE_OUT:-$root/out/$name-$short}"
mkdir -p "$out"
out="$(realpath "$out")"
rm -f "$out/$name.zip" "$out/$name.exe" "$out/SHA256SUMS"
cp "$work/build/packages/$name.zip" "$work/build/packages/$name.exe" "$work/build/packages/SHA256SUMS" "$out/"
(cd "$out" && sha256sum -c --quiet SHA256SUMS) || fail "the packages in $out do not match their SHA256SUMS"
sed 's/^/release: /' "$out/SHA256SUMS"
echo "$out"
