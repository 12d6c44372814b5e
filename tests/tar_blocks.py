"""Builds tar archives block by block, so tests can patch any header field by hand.

member() gives one header (plus data and padding); fields not given get the usual
ustar values, and `patch` overwrites raw bytes at header offsets after the checksum
is computed (set `chksum` to keep a hand-written checksum instead).
"""
import io
import os
import stat
import tarfile

BLOCK = 512
ZERO = bytes(BLOCK)
END = ZERO * 2

OFFSETS = {"name": (0, 100), "mode": (100, 8), "uid": (108, 8), "gid": (116, 8),
           "size": (124, 12), "mtime": (136, 12), "chksum": (148, 8), "typeflag": (156, 1),
           "linkname": (157, 100), "magic": (257, 6), "version": (263, 2), "uname": (265, 32),
           "gname": (297, 32), "devmajor": (329, 8), "devminor": (337, 8), "prefix": (345, 155)}


def octal(value, width):
    return b"%0*o\0" % (width - 1, value)


def pad(data):
    return data + bytes(-len(data) % BLOCK)


def _put(block, field, raw):
    off, width = OFFSETS[field]
    raw = raw[:width]
    block[off:off + len(raw)] = raw


def checksum(block):
    return sum(block[:148]) + 8 * 32 + sum(block[156:])


def header(name, typeflag=b"0", size=None, data=b"", mode=0o644, uid=0, gid=0,
           mtime=1700000000, linkname=b"", prefix=b"", magic=b"ustar\x0000",
           devmajor=None, devminor=None, chksum=None, patch=None):
    """One 512-byte header; raw bytes in `patch` ({offset: bytes}) go in last."""
    if isinstance(name, str):
        name = name.encode()
    if isinstance(linkname, str):
        linkname = linkname.encode()
    if isinstance(prefix, str):
        prefix = prefix.encode()
    block = bytearray(BLOCK)
    _put(block, "name", name)
    _put(block, "mode", octal(mode, 8))
    _put(block, "uid", octal(uid, 8))
    _put(block, "gid", octal(gid, 8))
    _put(block, "size", octal(len(data) if size is None else size, 12))
    _put(block, "mtime", octal(mtime, 12))
    _put(block, "typeflag", typeflag)
    _put(block, "linkname", linkname)
    _put(block, "magic", magic)
    _put(block, "uname", b"root")
    _put(block, "gname", b"root")
    if devmajor is not None:
        _put(block, "devmajor", octal(devmajor, 8))
        _put(block, "devminor", octal(devminor or 0, 8))
    _put(block, "prefix", prefix)
    for off, raw in (patch or {}).items():
        block[off:off + len(raw)] = raw
    if chksum is None:
        _put(block, "chksum", b"%06o\0 " % checksum(block))
    else:
        _put(block, "chksum", chksum)
    return bytes(block)


def v7(name, data=b"", typeflag=b"0", chksum=None, **kw):
    """One member in the old v7 layout: all of the header after the link name is NUL
    (no magic, owner names or prefix), with its data and padding."""
    if isinstance(data, str):
        data = data.encode()
    block = bytearray(header(name, typeflag=typeflag, data=data, **kw))
    block[257:] = bytes(BLOCK - 257)
    _put(block, "chksum", b"%06o\0 " % checksum(block) if chksum is None else chksum)
    return bytes(block) + pad(data)


def member(name, data=b"", **kw):
    """Header, data and padding of one member."""
    if isinstance(data, str):
        data = data.encode()
    return header(name, data=data, **kw) + pad(data)


def long_name(name, typeflag=b"L"):
    """A GNU long-name ('L') or long-link ('K') record for the next member."""
    if isinstance(name, str):
        name = name.encode()
    return member("././@LongLink", name + b"\0", typeflag=typeflag)


def pax(records):
    """A pax 'x' record with the given key=value pairs."""
    body = b""
    for key, value in records.items():
        text = b" %s=%s\n" % (key.encode(), value.encode())
        n = len(text)
        while len(b"%d" % n) + len(text) != n:
            n = len(b"%d" % n) + len(text)
        body += b"%d" % n + text
    return member("PaxHeaders/x", body, typeflag=b"x")


def archive(*members, trailer=END):
    return b"".join(members) + trailer


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tree_listing(root, times=True, dir_times=True, link_times=False):
    """Every entry beneath root with its type, mode, owner, size, target and mtime."""
    rows = []
    for base, dirs, files in os.walk(root):
        for name in sorted(dirs + files) + ([] if base != root else ["."]):
            path = os.path.join(base, name) if name != "." else root
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            row = [rel, stat.filemode(st.st_mode), st.st_uid, st.st_gid]
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    row += [st.st_size, f.read()]
            if stat.S_ISLNK(st.st_mode):
                row.append(os.readlink(path))
            if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
                row.append((os.major(st.st_rdev), os.minor(st.st_rdev)))
            keep_time = times and (dir_times or not stat.S_ISDIR(st.st_mode)) and \
                (link_times or not stat.S_ISLNK(st.st_mode))
            if keep_time:
                row.append(int(st.st_mtime))
            rows.append(tuple(row))
    return sorted(set(rows))


def confined_extraction():
    """What a confined tar -x must still do as root: owners, a set-group-id mode, a
    symbolic and a hard link, a device node and a read-only directory with contents."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.USTAR_FORMAT) as t:
        def add(name, kind, payload=b"", **attrs):
            info = tarfile.TarInfo(name)
            info.type, info.size, info.mtime = kind, len(payload), 1000000000
            for key, value in attrs.items():
                setattr(info, key, value)
            t.addfile(info, io.BytesIO(payload) if payload else None)
        add("d", tarfile.DIRTYPE, mode=0o755)
        add("d/owned", tarfile.REGTYPE, b"owned\n", uid=1234, gid=5678, mode=0o2755)
        add("d/link", tarfile.SYMTYPE, linkname="owned")
        # A hard link entry sets its own owner and mode on the shared inode.
        add("d/hard", tarfile.LNKTYPE, linkname="d/owned", uid=1234, gid=5678, mode=0o2755)
        add("d/null", tarfile.CHRTYPE, devmajor=1, devminor=3, mode=0o666)
        add("ro", tarfile.DIRTYPE, mode=0o555)
        add("ro/inside", tarfile.REGTYPE, b"in\n", mode=0o644)
    return data.getvalue()
