"""ls: long fields, the reverse-of-met order, headings, dot files and the column layout.

Names given as arguments come out in reverse command-line order, so most cases use
arguments; directory contents are compared with GNU ls -U (directory order), reversed.
"""
import os
import pty
import subprocess

from harness import Case, applet, as_user, check, finish, run, run_cases, sh, write_file

GNU_LS = "/bin/ls"


def fixture(tmp):
    write_file(tmp + "/a", "hello", 0o644)
    write_file(tmp + "/b", "", 0o600)
    write_file(tmp + "/.hid", "x", 0o644)
    write_file(tmp + '/q"x', "", 0o644)
    os.mkdir(tmp + "/d", 0o755)
    write_file(tmp + "/d/x", "", 0o644)
    os.mkdir(tmp + "/e", 0o755)
    write_file(tmp + "/e/y", "", 0o644)
    os.symlink("a", tmp + "/l")
    os.symlink("d", tmp + "/ld")
    os.symlink('q"x', tmp + "/lq")
    os.mknod(tmp + "/c", 0o20640, os.makedev(1, 3))
    os.chmod(tmp + "/c", 0o640)
    os.chmod(tmp, 0o755)


def long_line(mode, links, size, name, ids=None):
    ids_text = "" if ids is None else ids
    return "%-10s %4d %s%9d %s\n" % (mode, links, ids_text, size, name)


def stat_check(expected):
    """A check that builds the expected text from the fixture's stat records."""
    def check_out(tmp, r):
        want = expected(tmp).encode()
        return None if r.out == want else "stdout %r, expected %r" % (r.out, want)
    return check_out


def ino(tmp, name):
    return os.stat(os.path.join(tmp, name)).st_ino


def blocks(tmp, name, follow=False):
    st = os.stat(os.path.join(tmp, name), follow_symlinks=follow)
    return st.st_blocks // 2


NOT_FOUND = "ls: missing: No such file or directory\n"

run_cases([
    # Long fields: no owner names and no dates; numeric ids only with -l.
    Case("long_file", "ls", ["-l", "a"], setup=fixture,
         out=long_line("-rw-r--r--", 1, 5, "a")),
    Case("long_numeric_ids", "ls", ["-ln", "a"], setup=fixture,
         out=long_line("-rw-r--r--", 1, 5, "a", "%-8d %-8d" % (0, 0))),
    Case("long_numeric_owner_only_with_g", "ls", ["-lng", "a"], setup=fixture,
         out=long_line("-rw-r--r--", 1, 5, "a", "%-8d" % 0)),
    Case("numeric_ids_need_long_layout", "ls", ["-nl1", "a"], setup=fixture,
         out=long_line("-rw-r--r--", 1, 5, "a")),
    Case("n_alone_is_plain", "ls", ["-n", "a"], setup=fixture, out="a\n"),
    Case("size_beyond_32_bits", "ls", ["-l", "big"],
         setup=lambda t: os.truncate(write_file(t + "/big", "", 0o644) or t + "/big", 5 << 30),
         out=long_line("-rw-r--r--", 1, 5 << 30, "big")),
    Case("char_device_numbers", "ls", ["-l", "c"], setup=fixture,
         out="crw-r-----    1    1,   3 c\n"),
    Case("symlink_target", "ls", ["-l", "l"], setup=fixture,
         out=long_line("lrwxrwxrwx", 1, 1, "l -> a")),
    Case("long_does_not_follow_dir_link", "ls", ["-l", "ld"], setup=fixture,
         out=long_line("lrwxrwxrwx", 1, 1, "ld -> d")),
    Case("plain_follows_dir_link", "ls", ["ld"], setup=fixture, out="x\n"),
    Case("long_dir_contents", "ls", ["-l", "d"], setup=fixture,
         out=long_line("-rw-r--r--", 1, 0, "x")),
    # Order: the reverse of the command line; files first, then each directory.
    Case("arguments_reversed", "ls", ["a", "b"], setup=fixture, out="b\na\n"),
    Case("file_then_heading", "ls", ["d", "a"], setup=fixture, out="a\n\nd:\nx\n"),
    Case("two_directories", "ls", ["d", "e"], setup=fixture, out="e:\ny\n\nd:\nx\n"),
    Case("directories_as_files", "ls", ["-d", "d", "a"], setup=fixture, out="a\nd\n"),
    Case("x_cancels_d", "ls", ["-dx", "d"], setup=fixture, out="x\n"),
    Case("k_has_no_effect", "ls", ["-k", "a"], setup=fixture, out="a\n"),
    Case("missing_argument", "ls", ["missing", "a"], setup=fixture, out="a\n",
         err=NOT_FOUND, status=1),
    Case("missing_only", "ls", ["missing"], setup=fixture, out="", err=NOT_FOUND, status=1),
    # Quoting escapes double quotes only, in names and link targets.
    Case("quoted_name", "ls", ["-Q", 'q"x'], setup=fixture, out='"q\\"x"\n'),
    Case("quoted_link_target", "ls", ["-lQ", "lq"], setup=fixture,
         out=long_line("lrwxrwxrwx", 1, 3, '"lq" -> "q\\"x"')),
    # Inode and block fields; plain ls follows the link, -s looks at the link itself.
    Case("inode_of_link_target", "ls", ["-i", "l"], setup=fixture,
         out=None, check=stat_check(lambda t: "%7d l\n" % ino(t, "a"))),
    Case("blocks_of_link_itself", "ls", ["-s", "l", "a"], setup=fixture, out=None,
         check=stat_check(lambda t: "%4d a\n%4d l\n" % (blocks(t, "a"), blocks(t, "l")))),
    Case("inode_blocks_long", "ls", ["-lis", "a"], setup=fixture, out=None,
         check=stat_check(lambda t: "%7d %4d %s" % (ino(t, "a"), blocks(t, "a"),
                                                  long_line("-rw-r--r--", 1, 5, "a")))),
    Case("unreadable_directory", "ls", ["d", "a"], out="a\n\nd:\n", status=1,
         setup=lambda t: (fixture(t), os.chmod(t + "/d", 0)), wrap=as_user(),
         err="ls: can't open 'd': Permission denied\n"),
])


# --- directory contents against GNU ls in directory order ----------------------

def gnu_reversed(tmp, *flags):
    out = subprocess.run([GNU_LS, "-1", "-U"] + list(flags), cwd=tmp, check=True,
                         stdout=subprocess.PIPE).stdout
    return b"".join(line + b"\n" for line in reversed(out.splitlines()))


def against_gnu(name, args, gnu_flags):
    import tempfile
    with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
        fixture(tmp)
        for i in range(12):
            write_file("%s/f%d" % (tmp, i), "")
        r = run("ls", *args, cwd=tmp)
        want = gnu_reversed(tmp, *gnu_flags)
        check(name, r.status == 0 and r.out == want, "%r\n  expected %r" % (r, want))


if os.path.exists(GNU_LS):
    for name, args, gnu_flags in [
        ("dir_default_not_a_terminal", [], []),
        ("dir_single_column", ["-1"], []),
        ("dir_single_beats_columns", ["-1C"], []),
        ("dir_all", ["-a"], ["-a"]),
        ("dir_almost_all", ["-A"], ["-A"]),
        ("dir_all_then_x_hides_dots", ["-ax"], []),
        ("dir_almost_all_kept_by_x", ["-Ax"], ["-A"]),
        ("dir_self_with_d", ["-d"], ["-d"]),
        ("dir_directories_as_files", ["-d", "d", "e", "a"], ["-d", "d", "e", "a"]),
    ]:
        against_gnu(name, args, gnu_flags)


# --- columns: fixed 80-character screen -------------------------------------

N30 = ["n%d" % i + "x" * 28 for i in range(5)]  # five names of 30 characters


def names_setup(names):
    def setup(tmp):
        for n in names:
            write_file(os.path.join(tmp, n), "")
    return setup


def rows(*lines):
    return "".join(line + "\n" for line in lines)


E = list(reversed(N30))
LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)]
LONG_NAME = "y" * 79

run_cases([
    Case("columns_down", "ls", ["-C"] + N30, setup=names_setup(N30),
         out=rows(E[0] + "  " + E[3], E[1] + "  " + E[4], E[2])),
    Case("columns_across", "ls", ["-Cx"] + N30, setup=names_setup(N30),
         out=rows(E[0] + "  " + E[1], E[2] + "  " + E[3], E[4])),
    Case("columns_ignore_COLUMNS", "ls", ["-C"] + N30, setup=names_setup(N30),
         extra_env={"COLUMNS": "40"},
         out=rows(E[0] + "  " + E[3], E[1] + "  " + E[4], E[2])),
    Case("columns_fill_one_row", "ls", ["-C"] + LETTERS, setup=names_setup(LETTERS),
         out="  ".join(reversed(LETTERS)) + "\n"),
    Case("columns_too_wide_one_per_line", "ls", ["-C", LONG_NAME, "a"],
         setup=names_setup([LONG_NAME, "a"]), out=rows("a", LONG_NAME)),
    Case("columns_with_blocks", "ls", ["-Cs"] + N30[:3], setup=names_setup(N30[:3]),
         out=rows("   0 " + N30[2] + "  " + "   0 " + N30[0], "   0 " + N30[1])),
    Case("columns_with_inodes", "ls", ["-Ci"] + N30[:2], setup=names_setup(N30[:2]),
         out=None, check=stat_check(lambda t: ("%7d %s" % (ino(t, N30[1]), N30[1])).ljust(40) +
                                  "%7d %s\n" % (ino(t, N30[0]), N30[0]))),
    # Quotes widen the column, so quoted names never run together.
    Case("columns_quoted_width", "ls", ["-CQ", 'a"', "b"], setup=names_setup(['a"', "b"]),
         out='"b"    "a\\""\n'),
])


def on_terminal(*args, cwd):
    master, slave = pty.openpty()
    proc = subprocess.Popen([applet("ls")] + list(args), cwd=cwd, stdout=slave,
                            stderr=subprocess.PIPE)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    proc.wait()
    os.close(master)
    return b"".join(chunks).replace(b"\r\n", b"\n")


def terminal_case():
    import tempfile
    with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
        names_setup(N30)(tmp)
        out = on_terminal(*N30, cwd=tmp)
        want = rows(E[0] + "  " + E[3], E[1] + "  " + E[4], E[2]).encode()
        check("terminal_defaults_to_columns", out == want, "%r\n  expected %r" % (out, want))


terminal_case()
finish()
