"""chmod: octal and symbolic modes, modes that start with '-', -R, links, errors."""
import os
import stat

from harness import Case, Re, finish, run_cases, write_file


def entries(**spec):
    """name=mode for files, name__=mode for directories (created in order)."""
    def setup(d):
        for name, mode in spec.items():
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
finish()
