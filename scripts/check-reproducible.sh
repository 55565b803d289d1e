#!/usr/bin/env bash
# Builds the Windows release of one commit twice, in two folders of different depth, and checks
# that the ZIPs and the installers are the same byte for byte. Both builds are unsigned: a signature
# carries the time of signing, so signed packages differ by design. Prints both builds' SHA-256
# side by side; on a difference, also which files inside the packages differ.
#
# Two whole Windows builds take a while (about twice scripts/release.sh), so CI does not run it;
# the README shows its last result.
# Usage: scripts/check-reproducible.sh [COMMIT] [CMAKE_OPTION...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
unset TORVANEX_SIGN_PFX TORVANEX_SIGN_PASSWORD_FILE
commit_name=HEAD
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  commit_name="$1"
  shift
fi
# Resolved once, so that both builds build the same commit even if the branch moves meanwhile.
commit="$(git -C "$root" rev-parse --verify "$commit_name^{commit}")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
first="$work/first"
second="$work/second/one/level/deeper"

for build in "$first" "$second"; do
  mkdir -p "$build"
  TORVANEX_RELEASE_WORK="$build/work" TORVANEX_RELEASE_OUT="$build/packages" \
    "$root/scripts/release.sh" "$commit" "$@" | sed 's/^/  /'
done

echo "check-reproducible: $(git -C "$root" log -1 --format='%h %s' "$commit")"
echo "check-reproducible: first build in $first, second in $second"
printf '%-40s  %-64s  %s\n' "SHA-256" "first build" "second build"
same=1
for package in "$first"/packages/*.zip "$first"/packages/*.exe; do
  name="$(basename "$package")"
  one="$(sha256sum <"$package" | cut -d' ' -f1)"
  two="$(sha256sum <"$second/packages/$name" | cut -d' ' -f1)"
  printf '%-40s  %s  %s\n' "$name" "$one" "$two"
  [ "$one" = "$two" ] || same=0
done
if [ "$same" -eq 1 ]; then
  echo "check-reproducible: both builds gave the same ZIP and installer"
  exit 0
fi

# Which files differ: the ZIPs unpacked side by side (the installer holds the same files).
for build in "$first" "$second"; do
  mkdir -p "$build/unpacked"
  (cd "$build/unpacked" && cmake -E tar xf "$build"/packages/*.zip)
done
diff -rq "$first/unpacked" "$second/unpacked" >&2 || true
echo "check-reproducible: the two builds differ" >&2
exit 1
