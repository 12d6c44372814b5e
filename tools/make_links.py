#!/usr/bin/env python3
"""Lays out the links of every applet name to the executable.

  make_links.py TABLE BIN_DIR
      flat, for the build tree: BIN_DIR/NAME -> ../omnibin for every name (and omnibin).
  make_links.py --root ROOT [--prefix PREFIX] [--hard] TABLE
      an installed system: the executable is ROOT/PREFIX/bin/omnibin (already there),
      each name goes in the directory its table row gives (/bin or /sbin) under
      ROOT/PREFIX, as a relative symbolic link or, with --hard, a hard link.
"""
import argparse
import os
import re

ROW = re.compile(r'^APPLET\("((?:[^"\\]|\\.)*)",\s*\w+,\s*\w+,\s*"([^"]*)"', re.M)


def read_table(table):
    with open(table, encoding="utf-8") as f:
        return ROW.findall(f.read())


def place(link, target, hard):
    """Makes `link` point at `target`, replacing whatever was there unless it already does."""
    if hard:
        if os.path.lexists(link):
            if os.path.samefile(link, target) and not os.path.islink(link):
                return
            os.unlink(link)
        os.link(target, link)
        return
    if os.path.islink(link) and os.readlink(link) == target:
        return
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)


def flat(table, bin_dir):
    os.makedirs(bin_dir, exist_ok=True)
    for name in [name for name, _ in read_table(table)] + ["omnibin"]:
        place(os.path.join(bin_dir, name), "../omnibin", False)


def installed(table, root, prefix, hard):
    base = os.path.join(root, prefix.strip("/"))
    executable = os.path.join(base, "bin", "omnibin")
    if not os.path.isfile(executable):
        raise SystemExit("make_links: %s is missing" % executable)
    for name, directory in read_table(table):
        where = os.path.join(base, directory.strip("/"))
        os.makedirs(where, exist_ok=True)
        link = os.path.join(where, name)
        if hard:
            place(link, executable, True)
        else:
            place(link, os.path.relpath(executable, where), False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root")
    parser.add_argument("--prefix", default="")
    parser.add_argument("--hard", action="store_true")
    parser.add_argument("table")
    parser.add_argument("bin_dir", nargs="?")
    args = parser.parse_args()
    if args.root is not None:
        installed(args.table, args.root, args.prefix, args.hard)
    elif args.bin_dir:
        flat(args.table, args.bin_dir)
    else:
        parser.error("give BIN_DIR or --root")


if __name__ == "__main__":
    main()
