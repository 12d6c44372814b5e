"""ln: hard and symbolic links, into a directory, -f, -b with -S, -n, and the refusal
to replace a name by a link to itself. Results are compared with GNU ln where both agree.
"""
import os
import subprocess
import tempfile

from harness import Case, Re, check, finish, run, run_cases, write_file

GNU_LN = "/bin/ln"


def setup_of(*steps):
    def setup(d):
        for step in steps:
            step(d)
    return setup


def file(name, text="x\n"):
    return lambda d: write_file(os.path.join(d, name), text)


def dir_(name):
    return lambda d: os.makedirs(os.path.join(d, name), exist_ok=True)


def symlink(target, name):
    return lambda d: os.symlink(target, os.path.join(d, name))


def link_to(name, target):
    def check_it(tmp, result):
        path = os.path.join(tmp, name)
        if not os.path.islink(path):
            return "%s is not a symlink" % name
        got = os.readlink(path)
        return None if got == target else "%s -> %r, expected %r" % (name, got, target)
    return check_it


def same_inode(a, b):
    def check_it(tmp, result):
        sa, sb = os.lstat(os.path.join(tmp, a)), os.lstat(os.path.join(tmp, b))
        return None if sa.st_ino == sb.st_ino else "%s and %s differ" % (a, b)
    return check_it


def holds(name, text):
    def check_it(tmp, result):
        with open(os.path.join(tmp, name), "rb") as f:
            got = f.read()
        return None if got == text else "%s holds %r" % (name, got)
    return check_it


def all_of(*checks):
    def check_it(tmp, result):
        for c in checks:
            msg = c(tmp, result)
            if msg:
                return msg
    return check_it


USAGE = Re(b"Usage: ln ")
EXISTS = b": File exists\n"

run_cases([
    Case("no_arguments_usage", "ln", [], status=1, err=USAGE),
    Case("one_argument_in_cwd", "ln", ["-s", "/x"], check=link_to("x", "/x")),
    Case("one_argument_trailing_slash", "ln", ["-s", "/some/dir/"],
         check=link_to("dir", "/some/dir/")),
    Case("hard_link", "ln", ["a", "b"], setup=file("a"), check=same_inode("a", "b")),
    Case("symlink_dangling_ok", "ln", ["-s", "nowhere", "l"], check=link_to("l", "nowhere")),
    Case("hard_missing_target", "ln", ["nope", "b"], status=1,
         err=b"ln: nope: No such file or directory\n"),
    Case("hard_to_dangling_link", "ln", ["l", "m"], setup=symlink("nowhere", "l"),
         check=link_to("m", "nowhere")),
    Case("several_into_dir", "ln", ["-s", "a", "b", "c", "dir/"], setup=dir_("dir"),
         check=all_of(link_to("dir/a", "a"), link_to("dir/b", "b"), link_to("dir/c", "c"))),
    Case("into_dir_uses_last_part", "ln", ["-s", "/x/y/", "dir"], setup=dir_("dir"),
         check=link_to("dir/y", "/x/y/")),
    # GNU says "failed to create symbolic link 'link': File exists"; here the name and error.
    Case("existing_fails", "ln", ["-s", "new", "link"], setup=symlink("old", "link"), status=1,
         err=b"ln: link" + EXISTS, check=link_to("link", "old")),
    Case("sf_replaces", "ln", ["-sf", "new", "link"], setup=symlink("old", "link"),
         check=link_to("link", "new")),
    Case("f_replaces_file", "ln", ["-f", "a", "b"], setup=setup_of(file("a", "A"), file("b", "B")),
         check=same_inode("a", "b")),
    Case("b_keeps_backup", "ln", ["-b", "a", "b"], setup=setup_of(file("a", "A"), file("b", "B")),
         check=all_of(same_inode("a", "b"), holds("b~", b"B"))),
    Case("b_suffix", "ln", ["-b", "-S", ".old", "a", "b"],
         setup=setup_of(file("a", "A"), file("b", "B")),
         check=all_of(same_inode("a", "b"), holds("b.old", b"B"))),
    Case("b_missing_link_name", "ln", ["-sb", "a", "b"], check=link_to("b", "a")),
    # GNU refuses: "target 'l' is not a directory".
    Case("several_not_a_dir_each_replaces", "ln", ["-sf", "a", "b", "l"],
         check=link_to("l", "b")),
    Case("n_does_not_enter_linked_dir", "ln", ["-sn", "a", "linkdir"],
         setup=setup_of(dir_("real"), symlink("real", "linkdir")), status=1,
         err=b"ln: linkdir" + EXISTS,
         check=lambda t, r: "entered" if os.path.lexists(t + "/real/a") else None),
    Case("without_n_enters_linked_dir", "ln", ["-s", "a", "linkdir"],
         setup=setup_of(dir_("real"), symlink("real", "linkdir")), check=link_to("real/a", "a")),
    Case("snf_replaces_linked_dir", "ln", ["-snf", "other", "linkdir"],
         setup=setup_of(dir_("real"), symlink("real", "linkdir")), check=link_to("linkdir", "other")),
    Case("one_fails_others_made", "ln", ["nope", "a", "dir"], setup=setup_of(file("a"), dir_("dir")),
         status=1, err=b"ln: nope: No such file or directory\n", check=same_inode("a", "dir/a")),
    # Replacing a name by a link to itself would destroy it: refused.
    Case("f_self_refused", "ln", ["-f", "a", "a"], setup=file("a", "keep"), status=1,
         err=b"ln: 'a' and 'a' are the same file\n", check=holds("a", b"keep")),
    Case("sf_self_refused", "ln", ["-sf", "a", "a"], setup=file("a", "keep"), status=1,
         err=b"ln: 'a' and 'a' are the same file\n", check=holds("a", b"keep")),
    # GNU makes d/a a link to itself here, and d/a's data is gone.
    Case("sf_self_through_dir_refused", "ln", ["-sf", "a", "d/a"],
         setup=setup_of(file("d/a", "keep")), status=1,
         err=b"ln: 'a' and 'd/a' are the same file\n", check=holds("d/a", b"keep")),
    Case("f_other_hard_link_allowed", "ln", ["-f", "a", "b"],
         setup=setup_of(file("a", "keep"), lambda d: os.link(d + "/a", d + "/b")),
         check=all_of(same_inode("a", "b"), holds("a", b"keep"))),
])


# (name, args, fixture steps) compared with GNU ln: status and the resulting entries.
def state(tmp):
    out = {}
    for name in sorted(os.listdir(tmp)):
        path = os.path.join(tmp, name)
        st = os.lstat(path)
        out[name] = os.readlink(path) if os.path.islink(path) else (st.st_nlink, st.st_size)
    return out


GNU_ROWS = [
    ("sf_replace", ["-sf", "new", "link"], [symlink("old", "link")]),
    ("b_backup", ["-b", "a", "b"], [file("a"), file("b", "longer")]),
    ("b_suffix", ["-bS", ".x", "a", "b"], [file("a"), file("b", "longer")]),
    ("hard_into_dir", ["a", "b", "dir"], [file("a"), file("b"), dir_("dir")]),
    ("f_self", ["-f", "a", "a"], [file("a")]),
]
for name, args, steps in GNU_ROWS:
    seen = []
    for program in ("ours", "gnu"):
        with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
            setup_of(*steps)(tmp)
            if program == "ours":
                status = run("ln", *args, cwd=tmp).status
            else:
                status = subprocess.run([GNU_LN] + args, cwd=tmp, stderr=subprocess.DEVNULL).returncode
            seen.append((status, state(tmp)))
    check("gnu_" + name, seen[0] == seen[1], "ours %r\n  gnu  %r" % tuple(seen))
finish()
