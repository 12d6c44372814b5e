"""test on real files: every file type, set-id and sticky bits, links, times, access
for root and for an unprivileged user with and without supplementary groups, and -t
on a pseudo-terminal. Rows marked peer give the same status with coreutils' test.
"""
import os
import pty
import socket
import stat
import subprocess
import tempfile

from harness import applet, as_user, check, finish, require_root, run

require_root()
PEER = "/usr/bin/test"
NOBODY = 65534
GROUP = 4242


def make_tree(root):
    os.chmod(root, 0o755)
    with open(root + "/file", "w") as f:
        f.write("data")
    open(root + "/empty", "w").close()
    os.mkdir(root + "/dir")
    os.mkfifo(root + "/fifo")
    s = socket.socket(socket.AF_UNIX)
    s.bind(root + "/sock")
    s.close()
    os.mknod(root + "/chr", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    os.mknod(root + "/blk", 0o600 | stat.S_IFBLK, os.makedev(7, 200))
    os.symlink("file", root + "/link")
    os.symlink("nowhere", root + "/dangling")
    os.symlink("dir", root + "/dirlink")
    os.link(root + "/file", root + "/hard")
    for name, mode in (("suid", 0o4755), ("sgid", 0o2755), ("plain", 0o755)):
        open(root + "/" + name, "w").close()
        os.chmod(root + "/" + name, mode)
    os.mkdir(root + "/sticky")
    os.chmod(root + "/sticky", 0o1777)
    for name, when in (("old", 1000000000), ("new", 1000000100), ("same", 1000000100)):
        open(root + "/" + name, "w").close()
        os.utime(root + "/" + name, (when, when))
    # Access fixtures: owner, group and other positions decide in that order.
    modes = {"none": (0, 0, 0o000), "xonly": (0, 0, 0o100), "xother": (0, 0, 0o001),
             "xdir": (0, 0, 0o000), "own_rw": (NOBODY, 0, 0o600),
             "own_none_rest_all": (NOBODY, 0, 0o077), "grp_r": (0, GROUP, 0o040),
             "nobody_grp_r": (0, NOBODY, 0o040), "other_w": (0, 0, 0o002),
             "other_x": (0, 0, 0o001), "all_but_other": (0, 0, 0o770)}
    for name, (uid, gid, mode) in modes.items():
        if name == "xdir":
            os.mkdir(root + "/" + name)
        else:
            open(root + "/" + name, "w").close()
        os.chown(root + "/" + name, uid, gid)
        os.chmod(root + "/" + name, mode)


# (words, expected status, agrees with coreutils)
FILE_ROWS = [
    (["-e", "file"], 0, True), (["-e", "missing"], 1, True), (["-e", "dangling"], 1, True),
    (["-e", "link"], 0, True),
    (["-f", "file"], 0, True), (["-f", "dir"], 1, True), (["-f", "link"], 0, True),
    (["-f", "chr"], 1, True), (["-f", "missing"], 1, True),
    (["-d", "dir"], 0, True), (["-d", "dirlink"], 0, True), (["-d", "file"], 1, True),
    (["-c", "chr"], 0, True), (["-c", "blk"], 1, True), (["-b", "blk"], 0, True),
    (["-b", "chr"], 1, True), (["-p", "fifo"], 0, True), (["-p", "file"], 1, True),
    (["-S", "sock"], 0, True), (["-S", "fifo"], 1, True),
    (["-h", "link"], 0, True), (["-L", "link"], 0, True), (["-h", "dangling"], 0, True),
    (["-L", "file"], 1, True), (["-h", "missing"], 1, True),
    (["-u", "suid"], 0, True), (["-u", "plain"], 1, True), (["-g", "sgid"], 0, True),
    (["-g", "suid"], 1, True), (["-k", "sticky"], 0, True), (["-k", "dir"], 1, True),
    (["-s", "file"], 0, True), (["-s", "empty"], 1, True), (["-s", "missing"], 1, True),
    (["-s", "dir"], 0, True),
    (["-O", "file"], 0, True), (["-O", "own_rw"], 1, True), (["-G", "file"], 0, True),
    (["-G", "grp_r"], 1, True),
    (["file", "-ef", "hard"], 0, True), (["file", "-ef", "link"], 0, True),
    (["file", "-ef", "empty"], 1, True), (["file", "-ef", "missing"], 1, True),
    (["new", "-nt", "old"], 0, True), (["old", "-nt", "new"], 1, True),
    (["new", "-nt", "same"], 1, True), (["old", "-ot", "new"], 0, True),
    (["new", "-ot", "old"], 1, True),
    # Both files must exist, unlike coreutils, where an existing file is newer than none.
    (["new", "-nt", "missing"], 1, False), (["missing", "-ot", "new"], 1, False),
    (["!", "-e", "missing"], 0, True), (["-f", "file", "-a", "-d", "dir"], 0, True),
    (["-f", "dir", "-o", "-p", "fifo"], 0, True),
    # Root: -r and -w always, -x when any execute bit is set.
    (["-r", "none"], 0, True), (["-w", "none"], 0, True), (["-x", "none"], 1, True),
    (["-x", "xonly"], 0, True), (["-x", "xother"], 0, True), (["-r", "missing"], 1, True),
    # A directory without execute bits is not searchable by this rule even for root.
    (["-x", "xdir"], 1, False),
]

# As nobody: the first position that matches (owner, then group, then other) decides.
USER_ROWS = [
    (["-r", "own_rw"], 0), (["-w", "own_rw"], 0), (["-x", "own_rw"], 1),
    (["-r", "own_none_rest_all"], 1), (["-w", "own_none_rest_all"], 1),
    (["-r", "nobody_grp_r"], 0), (["-w", "nobody_grp_r"], 1),
    (["-r", "grp_r"], 1), (["-w", "other_w"], 0), (["-r", "other_w"], 1),
    (["-x", "other_x"], 0), (["-r", "all_but_other"], 1), (["-x", "xonly"], 1),
    (["-r", "none"], 1), (["-w", "none"], 1), (["-O", "own_rw"], 0), (["-O", "file"], 1),
    (["-G", "nobody_grp_r"], 0),
]
# With a supplementary group the group position applies to its files.
GROUP_ROWS = [(["-r", "grp_r"], 0), (["-w", "grp_r"], 1), (["-r", "own_rw"], 0)]
with_group = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
              "--groups=%d" % GROUP, "--"]

with tempfile.TemporaryDirectory(prefix="omni-") as root:
    make_tree(root)

    def verify(prefix, rows, wrap=None):
        for words, want, *peer in rows:
            name = prefix + "_".join(w.strip("-") or "bang" for w in words)
            r = run("test", *words, cwd=root, wrap=wrap)
            check(name, r.status == want and r.err == b"", repr(r))
            if (peer[0] if peer else True):
                p = run(PEER, *words, cwd=root, wrap=wrap)
                check(name + "_coreutils", p.status == want, repr(p))

    verify("root_", FILE_ROWS)
    verify("nobody_", USER_ROWS, wrap=as_user(NOBODY, NOBODY))
    verify("grouped_", GROUP_ROWS, wrap=with_group)

# -t: the operand is a descriptor number; only a terminal answers true.
master, slave = pty.openpty()
extra = os.dup(slave)  # a terminal on a descriptor other than the standard ones
closed = extra + 1
while True:
    try:
        os.fstat(closed)
        closed += 1
    except OSError:
        break
try:
    for label, words, want in (("stdin", ["-t", "0"], 0), ("pipe", ["-t", "1"], 1),
                               ("extra", ["-t", str(extra)], 0),
                               ("closed", ["-t", str(closed)], 1),
                               ("blank_extra", ["-t", " %d" % extra], 0)):
        for prog in (applet("test"), PEER):
            r = subprocess.run([prog] + words, stdin=slave, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, pass_fds=(extra,))
            check("terminal_%s_%s" % (label, os.path.basename(prog)),
                  r.returncode == want, (r.returncode, r.stderr))
finally:
    os.close(extra)
    os.close(master)
    os.close(slave)
finish()
