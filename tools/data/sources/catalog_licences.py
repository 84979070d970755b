#!/usr/bin/env python3
"""Lists the Debian packages whose Khmer catalogs were counted, with their licences.

usage: catalog_licences.py DEBS_DIR ROOT > debian-km-catalogs.tsv

DEBS_DIR holds the downloaded packages; ROOT the unpacked catalogs and copyright files. Prints
`package<TAB>version<TAB>licences`, the licences being the distinct `License:` names of a
machine-readable copyright file, or "see the package's copyright file" for the others.
"""

import os
import re
import subprocess
import sys

LICENSE = re.compile(r"^License:\s*(\S.*?)\s*$")


def licences(path):
    names = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = LICENSE.match(line)
                if m and m.group(1) not in names:
                    names.append(m.group(1))
    except OSError:
        return "no copyright file"
    return "; ".join(names) if names else "see the package's copyright file"


def main():
    debs, root = sys.argv[1], sys.argv[2]
    print("# Debian packages whose Khmer message catalogs are counted for the word and next-word")
    print("# counts of data/corpus and data/next_word (counts only: no text of them is shipped).")
    print("# package\tversion\tlicences (from the package's copyright file)")
    rows = []
    for name in sorted(os.listdir(debs)):
        if not name.endswith(".deb"):
            continue
        fields = subprocess.run(["dpkg-deb", "-f", os.path.join(debs, name), "Package", "Version"],
                                capture_output=True, text=True, check=True).stdout
        info = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
        package = info["Package"]
        copyright_file = os.path.join(root, "usr/share/doc", package, "copyright")
        rows.append((package, info["Version"], licences(copyright_file)))
    for row in sorted(rows):
        print("\t".join(row))


if __name__ == "__main__":
    main()
