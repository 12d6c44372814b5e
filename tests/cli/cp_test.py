"""cp: copies by content, trees, links and nodes, an existing destination, preservation.

Tree results are compared with GNU cp run on an identical fixture; the rows marked
`differs` are where this cp deliberately behaves otherwise (the reason is in the row).
"""
import os
import shutil
import stat
import subprocess
import tempfile
import threading

from harness import (Case, Re, applet, as_user, check, finish, run, run_cases,
                     under_emulation, write_file)

GNU_CP = "/bin/cp"
IS_ROOT = os.geteuid() == 0
NOBODY = 65534


def snapshot(root, times=False, owners=False):
    """What a copy must reproduce: type, permission bits, data or link text of each entry."""
    if not os.path.lexists(root):
        return None
    entries = {}
    paths = [root]
    for base, dirs, names in os.walk(root):
        paths += [os.path.join(base, n) for n in dirs + names]
    for path in paths:
        st = os.lstat(path)
        kind = stat.S_IFMT(st.st_mode)
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                what = f.read()
        elif stat.S_ISLNK(st.st_mode):
            what = os.readlink(path)
        elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode):
            what = st.st_rdev
        else:
            what = None
        row = [kind, stat.S_IMODE(st.st_mode), what]
        if times and not stat.S_ISLNK(st.st_mode):
            row.append(st.st_mtime_ns)
        if owners:
            row.append((st.st_uid, st.st_gid))
        entries[os.path.relpath(path, root)] = tuple(row)
    return entries


def make_tree(d):
    """A small tree of every kind of entry cp meets."""
    src = os.path.join(d, "src")
    write_file(src + "/file", "data\n", 0o644)
    write_file(src + "/exec", "#!/bin/sh\n", 0o755)
    write_file(src + "/private", "secret\n", 0o600)
    write_file(src + "/empty", "")
    write_file(src + "/sub/deep", "deep\n")
    os.chmod(src + "/sub", 0o750)
    os.symlink("file", src + "/link")
    os.symlink("sub", src + "/dirlink")
    os.mkfifo(src + "/fifo", 0o640)
    os.link(src + "/file", src + "/hard")
    if IS_ROOT:
        os.mknod(src + "/null", 0o644 | stat.S_IFCHR, os.makedev(1, 3))
        write_file(src + "/setid", "x\n")
        os.chown(src + "/setid", NOBODY, NOBODY)
        os.chmod(src + "/setid", 0o6755)
    os.mkdir(os.path.join(d, "existing"), 0o711)
    fix_times(src)


def fix_times(root):
    """Fixed times, so that two fixtures made one after the other compare equal."""
    for base, dirs, names in os.walk(root, topdown=False):
        for i, name in enumerate(sorted(dirs + names) + [None]):
            path = os.path.join(base, name) if name else base
            if not os.path.islink(path):
                os.utime(path, ns=(1_500_000_000_000_000_007 + i, 1_600_000_000_000_000_009 + i))


def make_dangling(d):
    make_tree(d)
    os.symlink("nowhere", os.path.join(d, "src", "dangling"))
    fix_times(os.path.join(d, "src"))


# (name, args, fixture, entries to compare, compare times/owners, note when it differs)
GNU_ROWS = [
    ("plain_file", ["src/file", "out"], make_tree, "out", False, None),
    ("plain_follows_link", ["src/link", "out"], make_tree, "out", False, None),
    ("d_keeps_link", ["-d", "src/link", "out"], make_tree, "out", False, None),
    ("P_keeps_link", ["-P", "src/link", "out"], make_tree, "out", False, None),
    ("several_into_dir", ["src/file", "src/exec", "src/private", "existing"], make_tree,
     "existing", False, None),
    ("R_new_target", ["-R", "src", "out"], make_tree, "out", False, None),
    ("R_into_existing", ["-R", "src", "existing"], make_tree, "existing", False, None),
    ("r_same_as_R", ["-r", "src", "out"], make_tree, "out", False, None),
    ("RL_follows", ["-RL", "src", "out"], make_tree, "out", False, None),
    ("R_dangling_kept", ["-R", "src", "out"], make_dangling, "out", False, None),
    ("RL_dangling_fails", ["-RL", "src", "out"], make_dangling, "out", False, None),
    ("a_preserves", ["-a", "src", "out"], make_tree, "out", True, None),
    ("p_preserves_file", ["-p", "src/file", "out"], make_tree, "out", True, None),
    ("trailing_slash_source", ["-R", "src/", "existing"], make_tree, "existing", False, None),
]
if IS_ROOT:
    GNU_ROWS += [
        ("plain_drops_setid", ["src/setid", "out"], make_tree, "out", False, None),
        ("p_keeps_setid_owner", ["-p", "src/setid", "out"], make_tree, "out", True, None),
        ("a_keeps_owners", ["-a", "src", "out"], make_tree, "out", True, None),
    ]


def gnu_compare(name, args, fixture, compared, details, note):
    results = []
    for program in ("ours", "gnu"):
        with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
            fixture(tmp)
            if program == "ours":
                r = run("cp", *args, cwd=tmp)
                status = r.status
            else:
                status = subprocess.run([GNU_CP] + args, cwd=tmp, stderr=subprocess.DEVNULL).returncode
            results.append((status != 0, snapshot(os.path.join(tmp, compared), details, details)))
    same = results[0] == results[1]
    check("gnu_" + name, same if note is None else not same,
          "ours %r\n  gnu  %r" % tuple(results))


for row in GNU_ROWS:
    gnu_compare(*row)

# GNU cp -H follows links named on the command line only; here -H means -L everywhere.
gnu_compare("H_follows_everywhere_differs", ["-RH", "src", "out"], make_tree, "out", False,
            "differs")


def files(**entries):
    """Setup that writes name=text files (text None: a directory)."""
    def setup(d):
        for name, text in entries.items():
            name = name.replace("__", "/")
            if text is None:
                os.makedirs(os.path.join(d, name), exist_ok=True)
            else:
                write_file(os.path.join(d, name), text)
    return setup


def then(*steps):
    def setup(d):
        for step in steps:
            step(d)
    return setup


def content(path, expected):
    def check_it(tmp, result):
        with open(os.path.join(tmp, path), "rb") as f:
            got = f.read()
        return None if got == expected else "%s holds %r, expected %r" % (path, got, expected)
    return check_it


def mode_of(path, expected):
    def check_it(tmp, result):
        got = stat.S_IMODE(os.lstat(os.path.join(tmp, path)).st_mode)
        return None if got == expected else "%s mode %o, expected %o" % (path, got, expected)
    return check_it


def both(*checks):
    def check_it(tmp, result):
        for c in checks:
            msg = c(tmp, result)
            if msg:
                return msg
    return check_it


def open_for_all(d):
    os.chmod(d, 0o777)


def symlink(target, name):
    return lambda d: os.symlink(target, os.path.join(d, name))


def chmod(name, mode):
    return lambda d: os.chmod(os.path.join(d, name), mode)


def same_inode(a, b):
    def check_it(tmp, result):
        sa, sb = os.stat(os.path.join(tmp, a)), os.stat(os.path.join(tmp, b))
        return None if sa.st_ino == sb.st_ino else "%s and %s are not one inode" % (a, b)
    return check_it


def is_link_to(name, target):
    def check_it(tmp, result):
        got = os.readlink(os.path.join(tmp, name))
        return None if got == target else "%s -> %r" % (name, got)
    return check_it


def owner_only(d):
    write_file(d + "/a", "new\n")
    write_file(d + "/b", "old\n", 0o444)
    os.chmod(d, 0o777)
    os.chown(d + "/a", NOBODY, NOBODY)
    os.chown(d + "/b", NOBODY, NOBODY)


USER = as_user()

run_cases([
    Case("same_file", "cp", ["a", "a"], setup=files(a="x"), status=1,
         err=b"cp: 'a' and 'a' are the same file\n"),
    Case("hard_link_is_same_file", "cp", ["a", "b"],
         setup=then(files(a="x"), lambda d: os.link(d + "/a", d + "/b")), status=1,
         err=b"cp: 'a' and 'b' are the same file\n"),
    # The destination link leads back to the source: nothing may be truncated.
    Case("link_to_source_not_truncated", "cp", ["a", "b"],
         setup=then(files(a="keep\n"), symlink("a", "b")), status=1,
         err=b"cp: 'a' and 'b' are the same file\n", check=content("a", b"keep\n")),
    Case("omitting_directory", "cp", ["dir", "x"], setup=files(dir=None), status=1,
         err=b"cp: omitting directory 'dir'\n",
         check=lambda t, r: "x made" if os.path.exists(t + "/x") else None),
    Case("recursion_detected", "cp", ["-R", "d", "d/sub"], setup=files(d__f="1\n"), status=1,
         err=b"cp: recursion detected, omitting directory 'd/sub'\n",
         check=content("d/sub/f", b"1\n")),
    Case("missing_source", "cp", ["nope", "x"], status=1,
         err=b"cp: cannot stat 'nope': No such file or directory\n"),
    Case("missing_one_of_several", "cp", ["a", "nope", "dir"], setup=files(a="1", dir=None),
         status=1, err=b"cp: cannot stat 'nope': No such file or directory\n",
         check=content("dir/a", b"1")),
    Case("target_stat_fails", "cp", ["a", "a/x"], setup=files(a="1"), status=1,
         err=b"cp: cannot stat 'a/x': Not a directory\n"),
    Case("dir_onto_file", "cp", ["-R", "d", "t"], setup=files(d__x="1", t__d="file"),
         status=1, err=b"cp: target 't/d' is not a directory\n"),
    # GNU says "target 'c' is not a directory" once; here each source fails on its own path.
    Case("several_to_missing_dir_differs", "cp", ["a", "b", "c"], setup=files(a="1", b="2"),
         status=1, err=b"cp: cannot create 'c/a': No such file or directory\n"
                        b"cp: cannot create 'c/b': No such file or directory\n"),
    Case("too_few_arguments", "cp", ["a"], setup=files(a="1"), status=1, err=Re(b"Usage: cp ")),
    Case("l_and_s_exclude", "cp", ["-l", "-s", "a", "b"], setup=files(a="1"), status=1,
         err=Re(b"Usage: cp ")),
    Case("v_prints_nothing", "cp", ["-v", "a", "b"], setup=files(a="1"), check=content("b", b"1")),
    Case("existing_target_dir_keeps_mode", "cp", ["-R", "d", "t"],
         setup=then(files(d__x="1", t=None), chmod("t", 0o701)), check=mode_of("t", 0o701)),
    Case("created_dir_mode_minus_umask", "/bin/sh", ["-c", "umask 027; exec \"$0\" -R d n", applet("cp")],
         setup=then(files(d__x="1"), chmod("d", 0o777)), check=mode_of("n", 0o750)),
    Case("created_dir_p_full_mode", "/bin/sh", ["-c", "umask 077; exec \"$0\" -pR d n", applet("cp")],
         setup=then(files(d__x="1"), chmod("d", 0o757)), check=mode_of("n", 0o757)),
    Case("writing_to_dev_full", "cp", ["a", "/dev/full"], setup=files(a="x" * 100000), status=1,
         err=b"cp: write error: No space left on device\n"),
    Case("pseudo_file_of_size_zero", "cp", ["/proc/self/status", "s"],
         check=lambda t, r: None if open(t + "/s", "rb").read().startswith(b"Name:") else "empty"),
    Case("large_file_exact", "cp", ["big", "copy"],
         setup=lambda d: write_file(d + "/big", bytes(range(256)) * 4099),
         check=content("copy", bytes(range(256)) * 4099)),
    Case("overwrite_truncates", "cp", ["a", "b"], setup=files(a="1\n", b="longer old text\n"),
         check=content("b", b"1\n")),
    # Links instead of copies.
    Case("s_makes_symlink", "cp", ["-s", "target", "l"], check=is_link_to("l", "target")),
    Case("l_makes_hard_link", "cp", ["-l", "a", "b"], setup=files(a="1"),
         check=same_inode("a", "b")),
    Case("l_existing_fails", "cp", ["-l", "a", "b"], setup=files(a="1", b="2"), status=1,
         err=b"cp: cannot create 'b': File exists\n", check=content("b", b"2")),
    Case("lf_replaces", "cp", ["-lf", "a", "b"], setup=files(a="1", b="2"),
         check=same_inode("a", "b")),
    Case("s_existing_y_replaces", "cp", ["-si", "a", "b"], setup=files(b="2"), stdin=b"y\n",
         err=b"cp: overwrite 'b'? ", check=is_link_to("b", "a")),
    Case("s_existing_n_keeps", "cp", ["-si", "a", "b"], setup=files(b="2"), stdin=b"n\n",
         err=b"cp: overwrite 'b'? ", check=content("b", b"2")),
    Case("al_links_files_in_tree", "cp", ["-al", "d", "n"], setup=files(d__f="1"),
         check=same_inode("d/f", "n/f")),
    # -i asks only about a destination that is in the way: a writable one is overwritten
    # in place without a question (GNU cp asks; deliberate difference).
    Case("i_writable_overwrites_without_question", "cp", ["-i", "a", "b"],
         setup=files(a="new", b="old"), stdin=b"n\n", err=b"", check=content("b", b"new")),
    Case("i_new_destination_no_question", "cp", ["-i", "a", "b"], setup=files(a="new"),
         check=content("b", b"new")),
    Case("i_tree_writable_no_questions", "cp", ["-Ri", "d", "t"],
         setup=files(d__a="A", d__b="B", t__d__a="a", t__d__b="b"), stdin=b"n\nn\n", err=b"",
         check=lambda t, r: None if open(t + "/t/d/a").read() + open(t + "/t/d/b").read()
         == "AB" else "writable destinations not overwritten"),
    # Nodes.
    Case("R_recreates_fifo", "cp", ["-R", "d", "n"],
         setup=then(files(d=None), lambda d: os.mkfifo(d + "/d/p")),
         check=lambda t, r: None if stat.S_ISFIFO(os.lstat(t + "/n/p").st_mode) else "not a fifo"),
    Case("R_symlink_over_existing_fails", "cp", ["-R", "d", "t"],
         setup=then(files(d=None, t__d__l="x"), symlink("x", "d/l")), status=1,
         err=b"cp: cannot create 't/d/l': File exists\n"),
    Case("Rf_symlink_over_existing", "cp", ["-Rf", "d", "t"],
         setup=then(files(d=None, t__d__l="x"), symlink("x", "d/l")),
         check=is_link_to("t/d/l", "x")),
])

# A plain cp of a FIFO reads what a writer sends.
with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
    os.mkfifo(tmp + "/fifo")

    def writer():
        with open(tmp + "/fifo", "wb") as f:
            f.write(b"through the fifo\n" * 5000)
    t = threading.Thread(target=writer)
    t.start()
    r = run("cp", "fifo", "x", cwd=tmp)
    t.join()
    check("plain_reads_fifo", r.status == 0 and open(tmp + "/x", "rb").read() ==
          b"through the fifo\n" * 5000, repr(r))

# A directory read that fails part way must fail the copy, not pass for its end; a link
# that cannot be read is a failed copy too.
FAULT_SHIM = r"""
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#define FAILING(name, type) \
type *name(DIR *dir) { \
    static type *(*real)(DIR *); \
    if (!real) real = (type *(*)(DIR *))dlsym(RTLD_NEXT, #name); \
    type *entry = real(dir); \
    const char *poison = getenv("POISON_ENTRY"); \
    if (entry && poison && strcmp(entry->d_name, poison) == 0) { errno = EIO; return NULL; } \
    return entry; \
}
FAILING(readdir, struct dirent)
FAILING(readdir64, struct dirent64)
ssize_t readlink(const char *path, char *buffer, size_t size) {
    static ssize_t (*real)(const char *, char *, size_t);
    if (!real) real = (ssize_t (*)(const char *, char *, size_t))dlsym(RTLD_NEXT, "readlink");
    const char *poison = getenv("POISON_ENTRY"), *base = strrchr(path, '/');
    if (poison && strcmp(base ? base + 1 : path, poison) == 0) { errno = EIO; return -1; }
    return real(path, buffer, size);
}
ssize_t readlinkat(int dir, const char *path, char *buffer, size_t size) {
    static ssize_t (*real)(int, const char *, char *, size_t);
    if (!real) real = (ssize_t (*)(int, const char *, char *, size_t))dlsym(RTLD_NEXT, "readlinkat");
    const char *poison = getenv("POISON_ENTRY"), *base = strrchr(path, '/');
    if (poison && strcmp(base ? base + 1 : path, poison) == 0) { errno = EIO; return -1; }
    return real(dir, path, buffer, size);
}
"""


def dynamic(path):
    r = subprocess.run(["ldd", os.path.realpath(path)], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return r.returncode == 0 and b"not a dynamic" not in r.stdout


if under_emulation() or not dynamic(applet("cp")) or not shutil.which("cc"):
    print("SKIP failing directory and link reads: need a native dynamic build and cc")
else:
    with tempfile.TemporaryDirectory(prefix="omni-") as shim:
        with open(shim + "/shim.c", "w") as f:
            f.write(FAULT_SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim + "/shim.so", shim + "/shim.c",
                        "-ldl"], check=True)
        env = dict(os.environ, LD_PRELOAD=shim + "/shim.so", POISON_ENTRY="poison")
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        run_cases([
            Case("failing_directory_read", "cp", ["-R", "d", "n"], env=env, status=1,
                 setup=files(d__poison="p", d__a="a", d__b="b", d__c="c"),
                 err=b"cp: cannot read directory 'd': Input/output error\n"),
            Case("unreadable_link", "cp", ["-d", "poison", "x"], env=env, status=1,
                 setup=symlink("target", "poison"),
                 err=b"cp: poison: cannot read link: Input/output error\n"),
        ])

if IS_ROOT:
    run_cases([
        Case("unreadable_file", "cp", ["secret", "x"], wrap=USER, status=1,
             setup=then(files(secret="s"), chmod("secret", 0o600), open_for_all),
             err=b"cp: can't open 'secret': Permission denied\n"),
        # By design an unopenable source directory fails without a message of its own.
        Case("unreadable_dir_fails_quietly", "cp", ["-R", "d", "n"], wrap=USER, status=1, err=b"",
             setup=then(files(d__sub__x="1", d__ok="2"), chmod("d/sub", 0o300),
                        chmod("d", 0o777), open_for_all), check=content("n/ok", b"2")),
        Case("readonly_destination", "cp", ["a", "b"], wrap=USER, setup=owner_only, status=1,
             err=b"cp: cannot create 'b': Permission denied\n", check=content("b", b"old\n")),
        Case("f_replaces_readonly", "cp", ["-f", "a", "b"], wrap=USER, setup=owner_only,
             check=content("b", b"new\n")),
        Case("i_readonly_yes", "cp", ["-i", "a", "b"], wrap=USER, setup=owner_only,
             stdin=b"y\n", err=b"cp: overwrite 'b'? ", check=content("b", b"new\n")),
        Case("i_readonly_no", "cp", ["-i", "a", "b"], wrap=USER, setup=owner_only,
             stdin=b"n\n", err=b"cp: overwrite 'b'? ", check=content("b", b"old\n")),
        Case("p_other_owner_as_user", "cp", ["-p", "setid", "x"], wrap=USER,
             setup=then(files(setid="x"), chmod("setid", 0o6755), open_for_all),
             status=0, err=b"cp: cannot preserve ownership of 'x': Operation not permitted\n",
             check=mode_of("x", 0o755)),
        Case("R_recreates_device", "cp", ["-R", "d", "n"],
             setup=then(files(d=None), lambda d: os.mknod(d + "/d/zero", 0o600 | stat.S_IFCHR,
                                                          os.makedev(1, 5))),
             check=lambda t, r: None if os.lstat(t + "/n/zero").st_rdev == os.makedev(1, 5)
             else "device not recreated"),
        Case("a_link_owner", "cp", ["-a", "l", "m"],
             setup=then(symlink("x", "l"), lambda d: os.lchown(d + "/l", NOBODY, NOBODY)),
             check=lambda t, r: None if os.lstat(t + "/m").st_uid == NOBODY else "owner lost"),
    ])
finish()
