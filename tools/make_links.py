#!/usr/bin/env python3
"""Lays out BIN_DIR with one symbolic link per applet name, each to ../omnibin."""
import os
import re
import sys

NAME = re.compile(r'^APPLET\("((?:[^"\\]|\\.)*)"', re.M)


def main():
    table, bin_dir = sys.argv[1], sys.argv[2]
    with open(table, encoding="utf-8") as f:
        names = NAME.findall(f.read())
    os.makedirs(bin_dir, exist_ok=True)
    for name in names + ["omnibin"]:
        link = os.path.join(bin_dir, name)
        if os.path.islink(link) and os.readlink(link) == "../omnibin":
            continue
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink("../omnibin", link)


if __name__ == "__main__":
    main()
