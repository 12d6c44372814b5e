"""tools/mkroot.py: the root tree and the initramfs it writes from a build."""
import gzip
import os
import re
import stat
import subprocess
import sys
import tempfile

from harness import applet, check, finish

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(TOP, "core", "applets.def")
ROWS = re.findall(r'^APPLET\("((?:[^"\\]|\\.)*)",\s*\w+,\s*\w+,\s*"([^"]*)"',
                  open(TABLE).read(), re.M)
OMNIBIN = os.path.realpath(applet("omnibin"))


def mkroot(work, *extra):
    root, archive = os.path.join(work, "root"), os.path.join(work, "root.cpio.gz")
    r = subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--omnibin",
                        OMNIBIN, "--root", root, "--cpio", archive] + list(extra),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r, root, archive


def read_cpio(path):
    """{name: (inode, mode, nlink, rdev major, rdev minor, data)}, and the trailer seen."""
    data = gzip.open(path).read()
    entries, offset = {}, 0
    while True:
        header = data[offset:offset + 110]
        assert header[:6] == b"070701", (offset, header[:6])
        fields = [int(header[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
        name_size, file_size = fields[11], fields[6]
        name = data[offset + 110:offset + 110 + name_size - 1].decode()
        offset += 110 + name_size
        offset += -offset % 4
        body = data[offset:offset + file_size]
        offset += file_size
        offset += -offset % 4
        if name == "TRAILER!!!":
            return entries, True
        entries[name] = (fields[0], fields[1], fields[4], fields[9], fields[10], body)


work = tempfile.mkdtemp(prefix="omni-rootfs-")
r, root, archive = mkroot(work)
check("builds", r.returncode == 0, r.stderr)
executable = os.path.join(root, "bin", "omnibin")
check("executable_set_user_id_root", os.stat(executable).st_mode & 0o7777 == 0o4755,
      oct(os.stat(executable).st_mode))
wrong = []
for name, directory in ROWS:
    link = os.path.join(root, directory.strip("/"), name)
    other = os.path.join(root, "sbin" if directory == "/bin" else "bin", name)
    want = "omnibin" if directory == "/bin" else "../bin/omnibin"
    if not os.path.islink(link) or os.readlink(link) != want or os.path.lexists(other):
        wrong.append(name)
check("one_link_per_applet_where_the_table_says", not wrong, wrong)
check("admin_tools_in_sbin", all(d == "/sbin" for n, d in ROWS
                                 if n in ("init", "halt", "insmod", "ifconfig", "route")), ROWS)
for f in ("inittab", "init.d/rcS", "fstab", "profile", "passwd", "group", "hosts", "services"):
    check("etc_" + f.replace("/", "_"), os.path.isfile(os.path.join(root, "etc", f)), f)
check("rcs_executable", os.access(os.path.join(root, "etc/init.d/rcS"), os.X_OK))

entries, trailer = read_cpio(archive)
check("cpio_has_trailer", trailer)
tree = set()
for top, dirs, files in os.walk(root):
    for n in dirs + files:
        tree.add(os.path.relpath(os.path.join(top, n), root))
check("cpio_holds_the_tree", tree <= set(entries), sorted(tree - set(entries))[:5])
console = entries.get("dev/console")
check("cpio_console_node", console and stat.S_ISCHR(console[1]) and console[3:5] == (5, 1),
      console and console[:5])
check("cpio_null_node", entries.get("dev/null", (0, 0, 0, 0, 0))[1:5] == (stat.S_IFCHR | 0o666, 1, 1, 3))
check("cpio_symlink_target", entries["sbin/init"][5] == b"../bin/omnibin", entries["sbin/init"][:5])
check("cpio_executable_mode", entries["bin/omnibin"][1] & 0o7777 == 0o4755)

# Hard links: one inode; the first name carries the data, the kernel links the others.
r, root, archive = mkroot(os.path.join(work, "hard"), "--hard")
check("hard_builds", r.returncode == 0, r.stderr)
check("hard_links_share_the_executable",
      os.stat(os.path.join(root, "sbin", "init")).st_ino == os.stat(os.path.join(root, "bin", "omnibin")).st_ino)
entries, _ = read_cpio(archive)
linked = [e for n, e in entries.items() if stat.S_ISREG(e[1]) and e[2] > 1]
check("hard_cpio_one_inode", len({e[0] for e in linked}) == 1 and len(linked) == len(ROWS) + 1,
      len(linked))
check("hard_cpio_data_once", sum(1 for e in linked if e[5]) == 1)

# --add puts a host file into the root.
extra = os.path.join(work, "motd")
with open(extra, "w") as f:
    f.write("welcome\n")
r, root, _ = mkroot(os.path.join(work, "add"), "--add", extra + ":/etc/motd")
check("add_copies_file", open(os.path.join(root, "etc", "motd")).read() == "welcome\n", r.stderr)
r, _, _ = mkroot(os.path.join(work, "bad"), "--add", extra + ":etc/motd")
check("add_wants_absolute_destination", r.returncode != 0 and b"SRC:/DEST" in r.stderr, r.stderr)
finish()
