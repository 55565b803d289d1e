#!/usr/bin/env python3
# Fails when any file in a Windows release folder holds one of the given folders of the machine
# that built it (its home, the cache the Windows Qt and libraries were built in, the checkout, the
# build folder): such a file differs on every machine that builds it elsewhere, and tells anyone
# who reads it how the build machine is laid out. Each folder is looked for as the compiler and
# Qt's build saw it, in UTF-8 and in UTF-16 (the encoding Qt keeps its string literals in).
#
# Usage: check-release-paths.py RELEASE_FOLDER FOLDER...
import os
import sys


def needles(folder):
    folder = folder.rstrip("/") + "/"
    return [(folder, folder.encode("utf-8")), (folder, folder.encode("utf-16-le"))]


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: check-release-paths.py RELEASE_FOLDER FOLDER...")
    release, folders = sys.argv[1], [f for f in sys.argv[2:] if f.strip("/")]
    if not folders:
        sys.exit("check-release-paths: no folder to look for")
    looked_for = [pair for folder in folders for pair in needles(folder)]
    found = 0
    checked = 0
    for parent, _, names in os.walk(release):
        for name in sorted(names):
            path = os.path.join(parent, name)
            with open(path, "rb") as file:
                content = file.read()
            checked += 1
            for text, needle in looked_for:
                if needle in content:
                    found += 1
                    print(f"check-release-paths: {os.path.relpath(path, release)} holds {text}", file=sys.stderr)
    if checked == 0:
        sys.exit(f"check-release-paths: no file in {release}")
    if found:
        sys.exit(f"check-release-paths: {found} build machine path(s) in the release folder")
    print(f"check-release-paths: none of {len(folders)} build machine folders in the {checked} files")


main()
