"""du on trees in a tmpfs and in a loop-mounted ext2 image, in a private mount namespace,
compared with GNU du where both count alike (directory order, hard links once, -x, -L),
plus what is our own: -H following everything below a followed argument, and cycles.
"""
import os
import subprocess

import mountns

mountns.enter()

from harness import check, finish, have, run, skip_all  # noqa: E402

if not have("mkfs.ext2"):
    skip_all("mkfs.ext2 is missing")

T = mountns.scratch()


def make_tree(top):
    os.makedirs(top + "/a/deep")
    os.makedirs(top + "/b")
    os.makedirs(top + "/mnt")
    with open(top + "/a/f1", "wb") as f:
        f.write(b"1" * 3000)
    with open(top + "/a/deep/f3", "wb") as f:
        f.write(b"3" * 10000)
    os.link(top + "/a/f1", top + "/b/g")
    open(top + "/b/e", "w").close()
    os.symlink("a", top + "/s")


def gnu(args, cwd):
    return subprocess.run(["du"] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


def compare(prefix, cwd, cases):
    for name, args in cases:
        r = run("du", *args, cwd=cwd)
        want = gnu(args, cwd)
        check(prefix + name, r.status == 0 and r.err == b"" and r.out == want and want,
              "%r\n  expected %r" % (r, want))


CASES = [
    ("tree", ["top"]),
    ("no_arguments", []),
    ("all_files", ["-a", "top"]),
    ("summary", ["-s", "top"]),
    ("summary_two", ["-s", "top/a/deep", "top/b"]),
    ("grand_total", ["-c", "top/a/deep", "top/b"]),
    ("depth_one", ["-d", "1", "top"]),
    ("count_links", ["-l", "top"]),
    ("count_links_all", ["-al", "top"]),
    ("one_filesystem", ["-x", "top"]),
    ("one_filesystem_all", ["-ax", "top"]),
    ("follow_all", ["-L", "top"]),
    ("k_no_effect", ["-k", "top"]),
]

# In a tmpfs, with another tmpfs mounted inside the tree for -x.
m = os.path.join(T, "m")
os.makedirs(m)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "dutree", m], check=True)
make_tree(m + "/top")
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "inner", m + "/top/mnt"], check=True)
with open(m + "/top/mnt/big", "wb") as f:
    f.write(b"m" * 20000)
compare("tmpfs_", m + "/top/..", CASES)

# The same tree in an ext2 image with 1 KiB blocks.
mountns.private_dev()
img = os.path.join(T, "img")
src = {"top/a/f1": "1" * 3000, "top/a/deep/f3": "3" * 10000, "top/b/e": "", "top/x/y": "z" * 1500}
mountns.make_image(img, src)
c = os.path.join(T, "c")
os.makedirs(c)
if run("mount", "-t", "ext2", img, c).status == 0:
    os.link(c + "/top/a/f1", c + "/top/b/g")
    compare("ext2_", c, CASES[:9])
    run("umount", "-d", c)
else:
    check("ext2_mounted", False, "mount failed")

# Hard links: once, or every time with -l (tmpfs counts 4 KiB pages); unlike GNU du, the
# table of files met is emptied between arguments.
h = os.path.join(m, "h")
os.makedirs(h + "/d")
with open(h + "/d/one", "wb") as f:
    f.write(b"h" * 8192)
os.link(h + "/d/one", h + "/d/two")
check("hard_link_once", run("du", "-s", "d", cwd=h).out == b"8\td\n", run("du", "-s", "d", cwd=h))
check("hard_link_with_l", run("du", "-sl", "d", cwd=h).out == b"16\td\n",
      run("du", "-sl", "d", cwd=h))
check("seen_emptied_per_argument", run("du", "-s", "d/one", "d/two", cwd=h).out ==
      b"8\td/one\n8\td/two\n", run("du", "-s", "d/one", "d/two", cwd=h))

# -H follows a command-line link and then every link below it.
w = os.path.join(m, "w")
os.makedirs(w + "/real/sub")
os.makedirs(w + "/other")
with open(w + "/other/data", "wb") as f:
    f.write(b"o" * 4096)
os.symlink("real", w + "/arg")
os.symlink("../../other", w + "/real/sub/link")
r = run("du", "-H", "arg", cwd=w)
check("H_follows_below_argument", r.status == 0 and r.out.split(b"\n")[:3] ==
      [b"4\targ/sub/link", b"4\targ/sub", b"4\targ"], r)
r = run("du", "arg", cwd=w)
check("no_follow_by_default", r.out == b"0\targ\n", r)
r = run("du", "-H", cwd=w + "/real")
check("H_dropped_without_arguments", r.out == b"0\t./sub\n0\t.\n", r)

# A cycle of followed links ends even when links are counted every time.
y = os.path.join(m, "cyc")
os.makedirs(y + "/x")
os.symlink("..", y + "/x/up")
r = run("du", "-lL", "cyc", cwd=m, timeout=10)
check("cycle_followed_once", r.status == 0 and r.out == b"0\tcyc/x\n0\tcyc\n", r)

r = run("du", "missing", "h/d/one", cwd=m)
check("missing_argument", r.status == 1 and r.out == b"8\th/d/one\n" and
      r.err == b"du: missing: No such file or directory\n", r)
finish()
