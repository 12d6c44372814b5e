#!/usr/bin/env python3
"""Compresses the usage texts of the applet table into the embedded stream.

The stream is standard bzip2 with block size 1 and the two signature bytes
dropped; the texts are NUL-terminated in table order, with one closing NUL.
"""
import ast
import bz2
import re
import sys

ROW = re.compile(r'^APPLET\(("(?:[^"\\]|\\.)*"),\s*\w+,\s*\w+,\s*"[^"]*",\s*("(?:[^"\\]|\\.)*")\)', re.M)


def main():
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        rows = ROW.findall(f.read())
    texts = b"".join(ast.literal_eval(usage).encode() + b"\0" for _, usage in rows) + b"\0"
    if len(rows) == 53:
        assert len(texts) == 1166, "the full table's usage texts must expand to 1166 bytes"
    packed = bz2.compress(texts, 1)
    assert packed[:2] == b"BZ"
    packed = packed[2:]
    body = ",".join(str(b) for b in packed)
    with open(output, "w", encoding="ascii") as f:
        f.write("// Generated from the applet table by tools/pack_usage.py.\n")
        f.write("#include \"core/registry.h\"\n")
        f.write("extern const unsigned char compressed_usage[] = {%s};\n" % body)
        f.write("extern const unsigned compressed_usage_size = %d;\n" % len(packed))
        f.write("static_assert(%d == USAGE_EXPANDED_SIZE, \"usage texts and table disagree\");\n"
                % len(texts))


if __name__ == "__main__":
    main()
