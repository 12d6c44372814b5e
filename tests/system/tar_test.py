"""tar against GNU tar: archives GNU tar made (gnu, ustar, pax, v7) list the same names
and extract to the same tree in content, type, mode, owner, link target and mtime.

Two known differences are left out of the comparison: directories keep the time of
their last change by later members (GNU tar restores it at the end), and symbolic
links keep the time of their creation.
"""
import os
import shutil
import stat
import subprocess
import tempfile

from harness import applet, as_user, check, finish, have, require_root, skip_all
import tar_blocks as tb

require_root()
if not have("tar"):
    skip_all("GNU tar is not installed")
GNU_TAR = shutil.which("tar")
OURS = applet("tar")
OLD = 315532800  # 1980-01-01


def sh(*argv, **kw):
    return subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def write(path, data, mode=0o644, owner=None, mtime=None):
    tb.write(path, data)
    if owner:
        os.chown(path, *owner)  # before the mode: chown clears set-id bits
    os.chmod(path, mode)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def build_tree(root, names):
    """Every kind of member, odd modes and owners. names: "short" (below 100 bytes, as
    pax archives keep longer ones only in the skipped 'x' records), "split" (adds a
    path that ustar splits into prefix and name), "long" (adds GNU long names and links).
    """
    os.makedirs(root + "/dir/sub")
    write(root + "/plain", b"hello\n")
    write(root + "/empty", b"")
    write(root + "/block512", b"b" * 512)
    write(root + "/block513", os.urandom(513))
    write(root + "/mib", os.urandom(1 << 20), mode=0o600)
    write(root + "/setuid", b"#!/bin/sh\n", mode=0o4751, owner=(1234, 5678))
    write(root + "/setgid", b"g", mode=0o2711)
    write(root + "/nothing", b"n", mode=0o000)
    write(root + "/old", b"old", mtime=OLD)
    write(root + "/dir/sub/deep", b"deep", owner=(4321, 0))
    os.mkdir(root + "/sticky")
    os.chmod(root + "/sticky", 0o1777)
    os.mkdir(root + "/private")
    os.chmod(root + "/private", 0o700)
    os.symlink("../plain", root + "/dir/rel-link")
    os.symlink("/nonexistent/target", root + "/dir/abs-dangling")
    os.link(root + "/plain", root + "/dir/hard")
    if names == "v7":  # the v7 layout holds no other kinds and no names beyond 99 bytes
        return
    os.mkfifo(root + "/fifo", 0o640)
    os.mknod(root + "/null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
    os.mknod(root + "/loopish", stat.S_IFBLK | 0o660, os.makedev(7, 200))
    if names == "short":
        return
    split = root + "/" + "p" * 90 + "/" + "q" * 90
    os.makedirs(split)
    write(split + "/file", b"split")
    if names == "long":
        long_dir = root + "/" + "L" * 120 + "/" + "M" * 120
        os.makedirs(long_dir)
        write(long_dir + "/" + "N" * 200, b"long name")
        os.symlink("t" * 180, root + "/long-link")
        os.link(long_dir + "/" + "N" * 200, root + "/hard-to-long")


def listing_of(tool, archive, *extra):
    return sh(tool, "-tf", archive, *extra)


def compare(name, fmt, names, via_pipe=False):
    with tempfile.TemporaryDirectory(prefix="omni-tar-") as tmp:
        src, a = tmp + "/src", tmp + "/a.tar"
        build_tree(src, names)
        made = sh(GNU_TAR, "--format=" + fmt, "-cf", a, "-C", src, ".")
        if not check(name + "_created", made.returncode == 0, made.stderr):
            return
        theirs, ours = listing_of(GNU_TAR, a), listing_of(OURS, a)
        check(name + "_listing", ours.returncode == 0 and ours.stdout == theirs.stdout,
              "ours %r\ntheirs %r\nerr %r" % (ours.stdout, theirs.stdout, ours.stderr))
        os.mkdir(tmp + "/gnu")
        os.mkdir(tmp + "/ours")
        sh(GNU_TAR, "-xf", a, "-C", tmp + "/gnu", check=True)
        if via_pipe:
            with open(a, "rb") as f:
                r = sh(OURS, "-x", "-C", tmp + "/ours", input=f.read())
        else:
            r = sh(OURS, "-xf", a, "-C", tmp + "/ours")
        warnings = [l for l in r.stderr.splitlines() if l != b"tar: warning: skipping header 'x'"]
        check(name + "_extracts", r.returncode == 0 and not warnings, r.stderr)
        want = tb.tree_listing(tmp + "/gnu", dir_times=False)
        got = tb.tree_listing(tmp + "/ours", dir_times=False)
        check(name + "_tree", got == want, "only ours %r\nonly gnu %r" % (
            sorted(set(got) - set(want)), sorted(set(want) - set(got))))
        # A member larger than the read-ahead goes through the kernel to a pipe as well.
        with open(src + "/mib", "rb") as f:
            mib = f.read()
        if via_pipe:
            with open(a, "rb") as f:
                r = sh(OURS, "-xO", "./mib", "./empty", input=f.read())
        else:
            r = sh(OURS, "-xOf", a, "./mib", "./empty")
        check(name + "_to_stdout", r.returncode == 0 and r.stdout == mib, r.stderr)


compare("gnu", "gnu", "long")
compare("ustar", "ustar", "split")
compare("pax", "pax", "short")
compare("gnu_from_pipe", "gnu", "long", via_pipe=True)
compare("v7", "v7", "v7")
compare("v7_from_pipe", "v7", "v7", via_pipe=True)


def unprivileged():
    """As a plain user: own ownership, and the modes that open and the umask give."""
    with tempfile.TemporaryDirectory(prefix="omni-tar-") as tmp:
        a = tmp + "/a.tar"
        tb.write(a, tb.archive(tb.member("f", "x", mode=0o777, uid=1234),
                               tb.member("d/", typeflag=b"5", mode=0o775),
                               tb.member("d/g", "y", mode=0o640)))
        os.mkdir(tmp + "/out")
        os.chown(tmp + "/out", 65534, 65534)
        os.chmod(tmp, 0o755)
        r = sh(*as_user(), "sh", "-c", 'umask 027; exec "$0" -xf "$1" -C "$2"', OURS, a,
               tmp + "/out")
        check("unprivileged_extracts", r.returncode == 0, r.stderr)
        st = os.stat(tmp + "/out/f")
        check("unprivileged_owner", (st.st_uid, st.st_gid) == (65534, 65534), st)
        check("unprivileged_mode", stat.S_IMODE(st.st_mode) == 0o750, oct(st.st_mode))
        check("unprivileged_dir_mode", stat.S_IMODE(os.stat(tmp + "/out/d").st_mode) == 0o750)
        check("unprivileged_nested", stat.S_IMODE(os.stat(tmp + "/out/d/g").st_mode) == 0o640)


unprivileged()
finish()
