"""rm: files and trees, "." and "..", the root directory, -f and -i, prompts on stdin.

The prompt for a write-protected entry needs a terminal; that case lives with the
system tests (rm_tty_test.py).
"""
import os
import shutil
import subprocess
import tempfile

from harness import Case, Re, applet, as_user, check, finish, run, run_cases, under_emulation, write_file


def files(*names):
    """Setup: names ending in '/' are directories, the others small files."""
    def setup(d):
        for name in names:
            path = os.path.join(d, name)
            if name.endswith("/"):
                os.makedirs(path, exist_ok=True)
            else:
                write_file(path, "x\n")
    return setup


def then(*steps):
    def setup(d):
        for step in steps:
            step(d)
    return setup


def gone(*names):
    def check_it(tmp, result):
        left = [n for n in names if os.path.lexists(os.path.join(tmp, n))]
        return "still there: %r" % left if left else None
    return check_it


def kept(*names):
    def check_it(tmp, result):
        lost = [n for n in names if not os.path.lexists(os.path.join(tmp, n))]
        return "removed: %r" % lost if lost else None
    return check_it


def both(*checks):
    def check_it(tmp, result):
        for c in checks:
            msg = c(tmp, result)
            if msg:
                return msg
    return check_it


def chmod(name, mode):
    return lambda d: os.chmod(os.path.join(d, name), mode)


def open_for_all(d):
    os.chmod(d, 0o777)


USAGE = Re(b"Usage: rm ")

run_cases([
    Case("no_arguments_usage", "rm", [], status=1, err=USAGE),
    Case("f_no_arguments", "rm", ["-f"]),
    Case("f_missing", "rm", ["-f", "missing"]),
    Case("missing", "rm", ["missing"], status=1,
         err=b"rm: cannot remove 'missing': No such file or directory\n"),
    Case("file", "rm", ["a"], setup=files("a"), check=gone("a")),
    Case("several_one_missing", "rm", ["a", "nope", "b"], setup=files("a", "b"), status=1,
         err=b"rm: cannot remove 'nope': No such file or directory\n", check=gone("a", "b")),
    # GNU says "cannot remove 'dir': Is a directory"; the wording here is the path first.
    Case("directory_without_r", "rm", ["dir"], setup=files("dir/"), status=1,
         err=b"rm: dir: is a directory\n", check=kept("dir")),
    Case("r_trailing_slash", "rm", ["-r", "dir/"], setup=files("dir/a", "dir/s/b"),
         check=gone("dir")),
    Case("R_tree", "rm", ["-R", "dir"], setup=files("dir/a", "dir/s/t/b", "dir/e/"),
         check=gone("dir")),
    # GNU names the operand ("refusing to remove '.' or '..' directory: skipping '.'").
    Case("r_dot", "rm", ["-r", "."], setup=files("a"), status=1,
         err=b"rm: cannot remove '.' or '..'\n", check=kept("a")),
    Case("r_dotdot_inside", "rm", ["-r", "foo/.."], setup=files("foo/a"), status=1,
         err=b"rm: cannot remove '.' or '..'\n", check=kept("foo/a")),
    Case("r_dot_slash", "rm", ["-rf", "./"], setup=files("a"), status=1,
         err=b"rm: cannot remove '.' or '..'\n", check=kept("a")),
    Case("dot_and_others_go_on", "rm", [".", "a"], setup=files("a"), status=1,
         err=b"rm: cannot remove '.' or '..'\n", check=gone("a")),
    # A link to a directory is removed itself; what it points at stays.
    Case("r_link_to_dir", "rm", ["-r", "l"],
         setup=then(files("dir/a"), lambda d: os.symlink("dir", d + "/l")),
         check=both(gone("l"), kept("dir/a"))),
    Case("dangling_link", "rm", ["l"], setup=lambda d: os.symlink("nowhere", d + "/l"),
         check=gone("l")),
    Case("not_a_directory_path", "rm", ["a/b"], setup=files("a"), status=1,
         err=b"rm: cannot stat 'a/b': Not a directory\n"),
    # -i asks for everything; the later of -i and -f wins.
    Case("i_yes", "rm", ["-i", "a"], setup=files("a"), stdin=b"y\n",
         err=b"rm: remove 'a'? ", check=gone("a")),
    Case("i_no", "rm", ["-i", "a"], setup=files("a"), stdin=b" n\n",
         err=b"rm: remove 'a'? ", check=kept("a")),
    Case("i_blank_then_Y", "rm", ["-i", "a"], setup=files("a"), stdin=b"  Yes\n",
         err=b"rm: remove 'a'? ", check=gone("a")),
    Case("i_end_of_input_is_no", "rm", ["-i", "a"], setup=files("a"), stdin=b"",
         err=b"rm: remove 'a'? ", check=kept("a")),
    Case("fi_asks", "rm", ["-fi", "a"], setup=files("a"), stdin=b"n\n",
         err=b"rm: remove 'a'? ", check=kept("a")),
    Case("if_asks_nothing", "rm", ["-if", "a", "missing"], setup=files("a"), check=gone("a")),
    Case("ri_whole_tree", "rm", ["-ri", "d"], setup=files("d/f"), stdin=b"y\ny\ny\n",
         err=b"rm: descend into directory 'd'? rm: remove 'd/f'? rm: remove directory 'd'? ",
         check=gone("d")),
    Case("ri_no_descend", "rm", ["-ri", "d"], setup=files("d/f"), stdin=b"n\n",
         err=b"rm: descend into directory 'd'? ", check=kept("d/f")),
    Case("ri_keep_dir", "rm", ["-ri", "d"], setup=files("d/f"), stdin=b"y\ny\nn\n",
         err=b"rm: descend into directory 'd'? rm: remove 'd/f'? rm: remove directory 'd'? ",
         check=both(gone("d/f"), kept("d"))),
    Case("ri_kept_child_fails_rmdir", "rm", ["-ri", "d"], setup=files("d/f"),
         stdin=b"y\nn\ny\n", status=1,
         err=b"rm: descend into directory 'd'? rm: remove 'd/f'? rm: remove directory 'd'? "
             b"rm: cannot remove 'd': Directory not empty\n", check=kept("d/f")),
    Case("v_quiet", "rm", ["-v", "a"], setup=files("a"), check=gone("a")),
])

if os.geteuid() == 0:
    USER = as_user()
    run_cases([
        # Without a terminal a write-protected file goes without a question.
        Case("readonly_from_pipe", "rm", ["a"], wrap=USER, setup=then(
            files("a"), chmod("a", 0o444), lambda d: os.chown(d + "/a", 65534, 65534),
            open_for_all), check=gone("a")),
        Case("permission_denied", "rm", ["d/a"], wrap=USER,
             setup=then(files("d/a"), chmod("d", 0o755), open_for_all), status=1,
             err=b"rm: cannot remove 'd/a': Permission denied\n", check=kept("d/a")),
        # An unreadable directory fails without a message of its own; its siblings still go.
        Case("r_unreadable_subdir", "rm", ["-r", "d"], wrap=USER, status=1,
             setup=then(files("d/s/x", "d/ok"), chmod("d/s", 0o300),
                        lambda d: [os.chown(os.path.join(d, p), 65534, 65534)
                                   for p in ("d", "d/s", "d/ok")], open_for_all),
             err=b"rm: cannot remove 'd': Directory not empty\n",
             check=both(gone("d/ok"), kept("d/s/x"))),
    ])


def refuses_root():
    """rm -rf / inside a chroot of its own: refused, and the canary survives."""
    # The chroot holds the binary and its libraries only: no emulator, and no /proc for
    # a sanitizer's runtime.
    if (os.geteuid() != 0 or under_emulation() or "ASAN_OPTIONS" in os.environ or
            not shutil.which("chroot") or not shutil.which("ldd")):
        return
    binary = os.path.realpath(applet("rm"))
    with tempfile.TemporaryDirectory(prefix="omni-") as root:
        libs = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, text=True).stdout
        for word in libs.split():
            if word.startswith("/") and os.path.exists(word):
                target = root + word
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(word, target)
        shutil.copy(binary, root + "/omnibin")
        write_file(root + "/canary", "alive\n")
        for spelling in ("/", "//", "///"):
            p = subprocess.run(["chroot", root, "/omnibin", "rm", "-rf", spelling],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            check("refuses_root_" + str(len(spelling)),
                  p.returncode == 1 and p.stderr == b"rm: cannot remove root directory '/'\n"
                  and os.path.exists(root + "/canary") and os.path.exists(root + "/omnibin"),
                  "status %r err %r" % (p.returncode, p.stderr))


refuses_root()
finish()
