#!/usr/bin/env python3
"""Writes the applet table of a build: the rows of core/applets.def whose names are
listed (separated by ';', ',' or blanks), or all rows for an empty list. Unknown names
are an error. The file is rewritten only when it changes, so a build stays up to date.

    tools/select_applets.py TABLE NAMES OUTPUT
"""
import os
import re
import sys

ROW = re.compile(r'^APPLET\("((?:[^"\\]|\\.)*)"')


def main():
    table, names, output = sys.argv[1], sys.argv[2], sys.argv[3]
    wanted = {n for n in re.split(r"[;,\s]+", names) if n}
    with open(table, encoding="utf-8") as f:
        lines = f.readlines()
    known = {m.group(1).replace('\\"', '"').replace("\\\\", "\\")
             for m in map(ROW.match, lines) if m}
    unknown = sorted(wanted - known)
    if unknown:
        sys.exit("select_applets: unknown applet names: " + " ".join(unknown))
    kept = []
    for line in lines:
        m = ROW.match(line)
        if m and wanted and m.group(1) not in wanted:
            continue
        kept.append(line)
    text = "".join(kept)
    if os.path.exists(output):
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
