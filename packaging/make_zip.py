#!/usr/bin/env python3
# Packs a folder into a ZIP that depends only on the names and contents of the files in it, so that
# two builds of one commit give the same bytes: entries in one fixed order (by their UTF-8 names),
# every entry dated SOURCE_DATE_EPOCH, fixed permissions, no owner or extra timestamp fields.
#
# Info-ZIP's zip cannot do this here: it flags names as UTF-8 only when the machine has the
# en_US.UTF-8 locale, and Windows' own unzipping reads unflagged Hangul names in the PC's code page,
# which garbles "펌웨어". Python flags every non-ASCII name.
#
# Usage: make_zip.py PARENT FOLDER OUTPUT.zip
#   packs PARENT/FOLDER with FOLDER/ as the ZIP's one top-level folder.
import os
import sys
import time
import zipfile


def dos_date_time(epoch):
    # A ZIP entry holds a local date and time without a zone; UTC is the only choice that does not
    # depend on the building machine. DOS times start in 1980 and count in 2-second steps.
    stamp = time.gmtime(max(epoch, 315532800))
    return (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec // 2 * 2)


def entries(parent, folder):
    found = []
    for directory, _, files in os.walk(os.path.join(parent, folder)):
        relative = os.path.relpath(directory, parent)
        found.append((relative + "/", None))
        for name in files:
            found.append((relative + "/" + name, os.path.join(directory, name)))
    return sorted(found, key=lambda entry: entry[0].encode("utf-8"))


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_zip.py PARENT FOLDER OUTPUT.zip")
    parent, folder, output = sys.argv[1:]
    if "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("make_zip.py: SOURCE_DATE_EPOCH is not set")
    date_time = dos_date_time(int(os.environ["SOURCE_DATE_EPOCH"]))
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name, path in entries(parent, folder):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the permissions below are read as such
            if path is None:
                info.external_attr = (0o40755 << 16) | 0x10  # and the MS-DOS directory bit
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                with open(path, "rb") as source:
                    archive.writestr(info, source.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


if __name__ == "__main__":
    main()
