"""chmod: octal and symbolic modes, modes that start with '-', -R, links, errors."""
import os
import stat
import subprocess
import tempfile

from harness import Case, Re, as_user, check, finish, run, run_cases, write_file

GNU_CHMOD = "/bin/chmod"


def entries(**wanted):
    """name=mode for files, name__=mode for directories (created in order)."""
    def setup(d):
        for name, mode in wanted.items():
            is_dir = name.endswith("__")
            path = os.path.join(d, name.rstrip("_").replace("__", "/"))
            if is_dir:
                os.makedirs(path, exist_ok=True)
            else:
                write_file(path, "x\n")
            os.chmod(path, mode)
    return setup


def then(*steps):
    def setup(d):
        for step in steps:
            step(d)
    return setup


def modes(**expected):
    def check_it(tmp, result):
        for name, mode in expected.items():
            path = os.path.join(tmp, name.rstrip("_").replace("__", "/"))
            got = stat.S_IMODE(os.lstat(path).st_mode)
            if got != mode:
                return "%s mode %o, expected %o" % (name, got, mode)
    return check_it


def symlink(target, name):
    return lambda d: os.symlink(target, os.path.join(d, name))


run_cases([
    Case("too_few_usage", "chmod", ["644"], status=1, err=Re(b"Usage: chmod ")),
    Case("octal", "chmod", ["640", "f"], setup=entries(f=0o644), check=modes(f=0o640)),
    Case("symbolic", "chmod", ["u+x,go-r", "f"], setup=entries(f=0o644), check=modes(f=0o700)),
    Case("dash_w_is_a_mode", "chmod", ["-w", "f"], setup=entries(f=0o644), check=modes(f=0o444)),
    Case("dash_rwx_is_a_mode", "chmod", ["-rwx", "f"], setup=entries(f=0o755), check=modes(f=0o000)),
    Case("R_then_dash_mode", "chmod", ["-R", "-w", "d"],
         setup=entries(d__=0o755, d__f=0o644), check=modes(d__=0o555, d__f=0o444)),
    Case("several_paths", "chmod", ["600", "a", "b"], setup=entries(a=0o644, b=0o666),
         check=modes(a=0o600, b=0o600)),
    Case("R_capital_X", "chmod", ["-R", "u+X", "d"],
         setup=entries(d__=0o600, d__sub__=0o600, d__plain=0o600, d__tool=0o610),
         check=modes(d__=0o700, d__sub__=0o700, d__plain=0o600, d__tool=0o710)),
    Case("without_R_not_descended", "chmod", ["700", "d"],
         setup=entries(d__=0o755, d__f=0o644), check=modes(d__=0o700, d__f=0o644)),
    Case("invalid_mode", "chmod", ["999", "f"], setup=entries(f=0o644), status=1,
         err=b"chmod: invalid mode: 999\n", check=modes(f=0o644)),
    # GNU words this "cannot access 'nope'"; the message here is the path and the error.
    Case("missing_before_mode_check", "chmod", ["999", "nope"], status=1,
         err=b"chmod: nope: No such file or directory\n"),
    Case("missing_one_goes_on", "chmod", ["600", "nope", "f"], setup=entries(f=0o644), status=1,
         err=b"chmod: nope: No such file or directory\n", check=modes(f=0o600)),
    # A link named on the command line acts on its target; links inside a tree are left alone.
    Case("link_argument_changes_target", "chmod", ["600", "l"],
         setup=then(entries(f=0o644), symlink("f", "l")), check=modes(f=0o600)),
    Case("R_leaves_inner_links", "chmod", ["-R", "755", "d"],
         setup=then(entries(out=0o600, d__=0o700), symlink("../out", "d/l")),
         check=modes(out=0o600, d__=0o755)),
    Case("dangling_link_argument", "chmod", ["600", "l"], setup=symlink("nowhere", "l"),
         status=1, err=b"chmod: l: No such file or directory\n"),
    Case("sticky_on_dir", "chmod", ["+t", "d"], setup=entries(d__=0o755), check=modes(d__=0o1755)),
    Case("double_dash_then_mode", "chmod", ["--", "644", "f"], setup=entries(f=0o600),
         check=modes(f=0o644)),
])

if os.geteuid() == 0:
    open_for_all = lambda d: os.chmod(d, 0o777)
    run_cases([
        Case("not_owner", "chmod", ["600", "f", "mine"], wrap=as_user(), status=1,
             setup=then(entries(f=0o644, mine=0o644), lambda d: os.chown(d + "/mine", 65534, 65534),
                        open_for_all),
             err=b"chmod: f: Operation not permitted\n", check=modes(f=0o644, mine=0o600)),
        # The walker adds its own line for a directory it then does not enter.
        Case("R_not_owner_dir", "chmod", ["-R", "700", "d"], wrap=as_user(), status=1,
             setup=then(entries(d__=0o755), open_for_all),
             err=b"chmod: d: Operation not permitted\nchmod: d: Operation not permitted\n"),
    ])

# (mode text, starting mode, directory?, note when the result deliberately differs)
GNU_ROWS = [
    ("u+x,go-r", 0o644, False, None),
    ("=r", 0o644, False, None),
    ("a+X", 0o644, False, None),
    ("a+X", 0o644, True, None),
    ("g=u", 0o640, False, None),
    ("o=g", 0o750, False, None),
    # The copy is read after '=' cleared it (GNU copies the bits from before).
    ("u=u", 0o750, False, "differs"),
    ("+t", 0o755, True, None),
    # 'o' covers no special bit here; GNU sets the sticky bit.
    ("o+t", 0o755, True, "differs"),
    ("go=", 0o777, False, None),
    ("u+rw-x", 0o711, False, None),
    ("u+s,g+s", 0o755, False, None),
    ("a-s", 0o6755, False, None),
    ("=", 0o777, False, None),
    ("u=rwx,g=rx,o=", 0o000, False, None),
    ("7777", 0o000, False, None),
    # Both leave 0466 under umask 022; GNU also warns that group and others keep w, and fails.
    ("-w", 0o666, False, "differs"),
    ("755", 0o644, False, None),
    # GNU keeps a directory's set-id bits unless the octal mode names them; here the
    # octal mode is exactly the new mode.
    ("755", 0o2775, True, "differs"),
]
os.umask(0o022)
for text, start, is_dir, note in GNU_ROWS:
    got = []
    for program in ("ours", "gnu"):
        with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
            path = os.path.join(tmp, "e")
            if is_dir:
                os.mkdir(path)
            else:
                write_file(path, "")
            os.chmod(path, start)
            if program == "ours":
                status = run("chmod", text, "e", cwd=tmp).status
            else:
                status = subprocess.run([GNU_CHMOD, text, "e"], cwd=tmp,
                                        stderr=subprocess.DEVNULL).returncode
            got.append((status, stat.S_IMODE(os.stat(path).st_mode)))
    name = "gnu_%s_%o%s" % (text, start, "_dir" if is_dir else "")
    check(name, (got[0] == got[1]) == (note is None), "ours %r gnu %r" % tuple(got))
finish()
