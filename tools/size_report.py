#!/usr/bin/env python3
"""What each build's executable is made of: the stripped total, and the bytes of each
subsystem, the C library, libbz2 and the compiler's runtime.

The libraries' shares come from the link map (every input section the link kept). Our
own code is one block after link-time optimisation; its functions and tables are put to
their subsystem by name: the global names each object file defines, then the names
defined at the start of a line in each subsystem's sources. What no name covers (merged
string constants, jump tables) is shown as our shared constants.

    tools/size_report.py BUILD_DIR...
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUBSYSTEMS = ["core", "shell", "init", "fileutils", "textutils", "net", "procps", "archive"]
GOALS = {"mips": 700_000, "x86_64": 600_000}  # stripped image, bytes
# Output sections that hold no bytes of the file.
NOT_IN_FILE = re.compile(r"^\.(bss|sbss|tbss|comment|debug|pdr|mdebug|gnu\.attributes|stab)")


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def tool(build, name):
    """The binutils program `name` (strip, nm, gcc-nm) of the build's architecture."""
    if name == "gcc-nm":
        return re.sub(r"gcc-ar(-\d+)?$", r"gcc-nm\1", cache_value(build, "CMAKE_CXX_COMPILER_AR"))
    return cache_value(build, "CMAKE_" + name.upper()) or name


def architecture(path):
    with open(path, "rb") as f:
        header = f.read(20)
    machine = int.from_bytes(header[18:20], "big" if header[5] == 2 else "little")
    return {8: "mips", 62: "x86_64", 3: "i386", 40: "arm", 183: "aarch64"}.get(machine, str(machine))


def kept_sections(map_path):
    """(size, file) of every kept input section that occupies bytes of the file."""
    with open(map_path, errors="replace") as f:
        text = f.read()
    text = text[text.index("Linker script and memory map"):]
    out = []
    output_section = ""
    pending = None
    for line in text.splitlines():
        head = re.match(r"^(\.\S+|/DISCARD/)", line)
        if head:
            output_section = head.group(1)
            continue
        if pending is not None:
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            pending = None
            if m:
                out.append((output_section, int(m.group(1), 16), int(m.group(2), 16), m.group(3)))
            continue
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m:
            out.append((output_section, int(m.group(2), 16), int(m.group(3), 16), m.group(4)))
        elif re.match(r"^ \.\S+$", line):
            pending = line.strip()
    return [(o, a, s, f) for o, a, s, f in out
            if s and o != "/DISCARD/" and not NOT_IN_FILE.match(o)]


def origin(path):
    name = os.path.basename(path)
    if "libc.a(" in path or name in ("crt1.o", "crti.o", "crtn.o", "Scrt1.o"):
        return "C library"
    if "libbz2" in path:
        return "libbz2"
    if "libgcc" in path or name.startswith("crtbegin") or name.startswith("crtend"):
        return "compiler runtime (libgcc)"
    if "libstdc++" in path or "libsupc++" in path:
        return "C++ runtime (libstdc++)"
    if ".ltrans" in path:
        return "ours"
    rel = path.split("omni_objs.dir/")[-1].split("omnibin.dir/")[-1]
    first = rel.split("/")[0]
    if first in SUBSYSTEMS:
        return first
    if first == "generated":
        return "core"
    if "libc" in name or "libm" in name or "libresolv" in name:
        return "C library"
    return "other"


def object_symbols(build, nm):
    """Global names defined by each of our object files -> subsystem."""
    names = {}
    for base in ("CMakeFiles/omni_objs.dir", "CMakeFiles/omnibin.dir"):
        for root, _, files in os.walk(os.path.join(build, base)):
            for f in files:
                if not f.endswith(".o"):
                    continue
                path = os.path.join(root, f)
                sub = origin(path)
                out = subprocess.run([nm, "--defined-only", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True).stdout
                for line in out.splitlines():
                    parts = line.split()
                    if len(parts) >= 3:
                        names[parts[2]] = sub
    return names


DEFINED = re.compile(r"^[A-Za-z_][^;=]*?\b([A-Za-z_]\w*)\s*(\(|\[|=|\{)")


def source_names():
    """Names defined at the start of a line of each subsystem's sources."""
    index = collections.defaultdict(set)
    for sub in SUBSYSTEMS:
        directory = os.path.join(TOP, sub)
        for f in sorted(os.listdir(directory)):
            if not f.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(directory, f), errors="replace") as src:
                for line in src:
                    m = DEFINED.match(line)
                    if m and not line.rstrip().endswith(";") or (m and m.group(2) in "[={"):
                        index[m.group(1)].add(sub)
    return index


def base_name(demangled):
    """The plain identifier of a demangled symbol: foo of ns::(anonymous namespace)::foo(int)."""
    text = re.sub(r"\.(lto_priv|constprop|isra|part|cold|llvm)\.?\d*", "", demangled)
    depth, cut = 0, len(text)
    for i, c in enumerate(text):  # drop the parameter list
        if c == "(" and depth == 0 and not text.startswith("(anonymous", i):
            cut = i
            break
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
    text = text[:cut]
    return re.split(r"::", text)[-1].strip()


def report(build):
    build = os.path.abspath(build)
    exe = os.path.join(build, "omnibin")
    full = os.path.join(build, "omnibin.unstripped")
    image = os.path.exists(full)
    if not image:
        full = exe
    map_path = os.path.join(build, "omnibin.map")
    if not os.path.exists(exe) or not os.path.exists(map_path):
        print("%s: not built (no omnibin and omnibin.map)" % build)
        return True
    if image:
        stripped = os.path.getsize(exe)
    else:
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "omnibin")
            subprocess.run([tool(build, "strip"), "--strip-all", "-R", ".comment", "-o", copy, exe],
                           check=True)
            stripped = os.path.getsize(copy)

    sections = kept_sections(map_path)
    shares = collections.Counter()
    ours = []
    for _, address, size, path in sections:
        o = origin(path)
        if o == "ours":
            ours.append((address, address + size))
        else:
            shares[o] += size

    if ours:
        nm_out = subprocess.run([tool(build, "nm"), "-S", "--defined-only", full],
                                stdout=subprocess.PIPE, text=True, check=True).stdout
        symbols = []
        for line in nm_out.splitlines():
            parts = line.split()
            if len(parts) == 4 and parts[2].lower() in "tdrvwg":
                symbols.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
        mangled = object_symbols(build, tool(build, "gcc-nm"))
        names = [s[2] for s in symbols]
        demangled = subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE,
                                   text=True).stdout.splitlines()
        index = source_names()
        seen = set()
        total_ours = sum(end - start for start, end in ours)
        named = 0
        for (address, size, name), plain in zip(symbols, demangled):
            if (address, name) in seen or not any(s <= address < e for s, e in ours):
                continue
            seen.add((address, name))
            sub = mangled.get(re.sub(r"\.(lto_priv|constprop|isra|part|cold)\.\d+.*$", "", name))
            if not sub:
                subs = index.get(base_name(plain), set())
                sub = next(iter(subs)) if len(subs) == 1 else None
            if sub:
                shares[sub] += size
                named += size
        shares["our shared constants"] += total_ours - named

    counted = sum(shares.values())
    shares["ELF headers and alignment"] += stripped - counted
    arch = architecture(exe)
    if image:
        kind = "image (static musl)"
    elif cache_value(build, "OMNIBIN_STATIC") == "ON":
        kind = "static glibc"
    else:
        kind = "glibc (C library shared, not counted)"
    print("%s: %s %s, stripped %d bytes (%.1f KiB)"
          % (os.path.relpath(build, TOP), arch, kind, stripped, stripped / 1024))
    order = SUBSYSTEMS + ["our shared constants", "C library", "libbz2",
                          "compiler runtime (libgcc)", "C++ runtime (libstdc++)", "other",
                          "ELF headers and alignment"]
    for key in order:
        if shares.get(key):
            print("  %-28s %8d  %5.1f%%" % (key, shares[key], 100.0 * shares[key] / stripped))
    ok = True
    if image and arch in GOALS:
        ok = stripped <= GOALS[arch]
        print("  goal: at most %d bytes: %s" % (GOALS[arch], "met" if ok else "MISSED"))
    print()
    return ok


def main():
    builds = sys.argv[1:] or ["build-mips", "build-image", "build"]
    ok = True
    for b in builds:
        if os.path.isdir(b):
            ok = report(b) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
