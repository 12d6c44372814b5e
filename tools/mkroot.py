#!/usr/bin/env python3
"""Builds a root filesystem from a build of omnibin: a tree and a gzip initramfs.

  mkroot.py --omnibin build-mips/omnibin --root DIR [--cpio FILE.cpio.gz]
            [--modules DIR] [--add SRC:DEST]... [--hard] [--table core/applets.def]

The tree holds /bin/omnibin (set-user-id root: applets drop to the caller's ids, ping
keeps them), one link per applet in the directory its row of the applet table names,
/etc from tools/board/root, the modules of --modules in /lib/modules, and the empty
directories a first boot mounts over. The initramfs (cpio "newc", written here, so no
privileges are needed) carries the same tree owned by root plus the device nodes the
kernel and init need before devtmpfs is mounted. --add copies a file or directory of
the host into the root (SRC:DEST, DEST absolute), replacing what is there.
"""
import argparse
import gzip
import os
import shutil
import stat
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_links  # noqa: E402

SKELETON = os.path.join(HERE, "board", "root")
DIRECTORIES = ["bin", "sbin", "etc", "dev", "proc", "sys", "tmp", "run", "root", "mnt",
               "lib/modules", "var/log", "home/user"]
# Directories owned by a user other than root, by (uid, gid).
OWNERS = {"home/user": (1000, 1000)}
# name, type, major, minor, mode
DEVICES = [
    ("dev/console", "c", 5, 1, 0o600),
    ("dev/tty", "c", 5, 0, 0o666),
    ("dev/null", "c", 1, 3, 0o666),
    ("dev/zero", "c", 1, 5, 0o666),
    ("dev/ttyS0", "c", 4, 64, 0o660),
    ("dev/ttyS1", "c", 4, 65, 0o660),
]


def copy_into(source, root, destination):
    target = os.path.join(root, destination.lstrip("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isdir(source):
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True)
    else:
        if os.path.lexists(target):
            os.unlink(target)
        shutil.copy2(source, target)


def build_tree(args):
    root = args.root
    if os.path.lexists(root):
        shutil.rmtree(root)
    for d in DIRECTORIES:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    os.chmod(os.path.join(root, "root"), 0o700)
    shutil.copytree(SKELETON, root, symlinks=True, dirs_exist_ok=True)
    executable = os.path.join(root, "bin", "omnibin")
    shutil.copy(args.omnibin, executable)
    os.chmod(executable, 0o4755)
    make_links.installed(args.table, root, "", args.hard)
    if args.modules:
        for name in sorted(os.listdir(args.modules)):
            if name.endswith(".ko"):
                shutil.copy(os.path.join(args.modules, name), os.path.join(root, "lib/modules"))
    for pair in args.add:
        source, _, destination = pair.partition(":")
        if not destination.startswith("/"):
            raise SystemExit("mkroot: --add wants SRC:/DEST, not %r" % pair)
        copy_into(source, root, destination)
    if os.geteuid() == 0:
        for rel, (uid, gid) in OWNERS.items():
            os.chown(os.path.join(root, rel), uid, gid)
        for rel, kind, major, minor, mode in DEVICES:
            path = os.path.join(root, rel)
            if not os.path.lexists(path):
                os.mknod(path, mode | stat.S_IFCHR, os.makedev(major, minor))
                os.chmod(path, mode)


class Cpio:
    """The "newc" format: ASCII hex headers, names and data padded to four bytes."""

    def __init__(self, stream):
        self.stream = stream
        self.inode = 1

    def entry(self, name, mode, data=b"", uid=0, gid=0, nlink=1, rdev=(0, 0), inode=None):
        name_bytes = name.encode() + b"\0"
        if inode is None:
            inode = self.inode
            self.inode += 1
        fields = [inode, mode, uid, gid, nlink, 0, len(data), 0, 0, rdev[0], rdev[1],
                  len(name_bytes), 0]
        header = b"070701" + b"".join(b"%08X" % f for f in fields)
        self.stream.write(header + name_bytes)
        self.stream.write(b"\0" * (-(len(header) + len(name_bytes)) % 4))
        self.stream.write(data)
        self.stream.write(b"\0" * (-len(data) % 4))

    def close(self):
        self.entry("TRAILER!!!", 0, inode=0)


def write_cpio(root, path):
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as z:
        cpio = Cpio(z)
        seen = {}  # host (dev, ino) of hard-linked files -> archive inode
        entries = []
        for top, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                full = os.path.join(top, name)
                entries.append((os.path.relpath(full, root), full))
        # Directories before their contents: os.walk is top-down, names sorted per level.
        for rel, full in entries:
            st = os.lstat(full)
            uid, gid = OWNERS.get(rel, (0, 0))
            mode = st.st_mode
            if stat.S_ISDIR(mode):
                cpio.entry(rel, mode, uid=uid, gid=gid, nlink=2)
            elif stat.S_ISLNK(mode):
                cpio.entry(rel, mode, os.readlink(full).encode(), uid=uid, gid=gid)
            elif stat.S_ISREG(mode):
                with open(full, "rb") as f:
                    data = f.read()
                if st.st_nlink > 1:
                    key = (st.st_dev, st.st_ino)
                    first = key not in seen
                    if first:
                        seen[key] = cpio.inode
                        cpio.inode += 1
                    # The kernel links later names to the first, which carries the data.
                    cpio.entry(rel, mode, data if first else b"", uid=uid, gid=gid,
                               nlink=st.st_nlink, inode=seen[key])
                else:
                    cpio.entry(rel, mode, data, uid=uid, gid=gid)
            elif stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
                cpio.entry(rel, mode, rdev=(os.major(st.st_rdev), os.minor(st.st_rdev)))
        present = {rel for rel, _ in entries}
        for rel, kind, major, minor, mode in DEVICES:
            if rel not in present:
                cpio.entry(rel, mode | stat.S_IFCHR, rdev=(major, minor))
        cpio.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--omnibin", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cpio")
    parser.add_argument("--modules")
    parser.add_argument("--add", action="append", default=[])
    parser.add_argument("--hard", action="store_true")
    parser.add_argument("--table", default=None,
                        help="the applet table (default: the one the executable's build used)")
    args = parser.parse_args()
    if args.table is None:
        # A build that names its applets keeps the table of those it built beside it.
        built = os.path.join(os.path.dirname(os.path.abspath(args.omnibin)),
                             "generated", "core", "applets.def")
        args.table = built if os.path.isfile(built) else os.path.join(HERE, "..", "core", "applets.def")
    build_tree(args)
    if args.cpio:
        write_cpio(args.root, args.cpio)


if __name__ == "__main__":
    main()
