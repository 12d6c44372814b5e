"""mkdir: directories, parents with -p, and -m giving an exact mode whatever the umask."""
import os
import stat
import subprocess
import tempfile

from harness import Case, Re, applet, check, finish, run_cases

SH = "/bin/sh"


def with_umask(mask, *args):
    """Runs mkdir under a given umask."""
    return ["-c", "umask %s; exec \"$0\" \"$@\"" % mask, applet("mkdir")] + list(args)


def modes(**expected):
    def check_it(tmp, result):
        for name, mode in expected.items():
            path = os.path.join(tmp, name.replace("__", "/"))
            if not os.path.isdir(path):
                return "%s is not a directory" % path
            got = stat.S_IMODE(os.stat(path).st_mode)
            if got != mode:
                return "%s mode %o, expected %o" % (name, got, mode)
    return check_it


def dirs(*names):
    return lambda d: [os.makedirs(os.path.join(d, n)) for n in names]


run_cases([
    Case("no_arguments_usage", "mkdir", [], status=1, err=Re(b"Usage: mkdir ")),
    Case("one", "mkdir", ["a"], check=modes(a=0o755)),
    Case("several", "mkdir", ["a", "b"], check=modes(a=0o755, b=0o755)),
    # The messages are GNU's too, quotes included.
    Case("existing", "mkdir", ["a"], setup=dirs("a"), status=1,
         err=b"mkdir: cannot create directory 'a': File exists\n"),
    Case("missing_parent", "mkdir", ["a/b"], status=1,
         err=b"mkdir: cannot create directory 'a/b': No such file or directory\n"),
    Case("one_fails_others_made", "mkdir", ["a", "x/y", "b"], setup=dirs("a"), status=1,
         err=b"mkdir: cannot create directory 'a': File exists\n"
             b"mkdir: cannot create directory 'x/y': No such file or directory\n",
         check=modes(b=0o755)),
    Case("p_parents", "mkdir", ["-p", "a/b/c"], check=modes(a__b__c=0o755)),
    Case("p_existing_ok", "mkdir", ["-p", "a/b"], setup=dirs("a/b")),
    Case("p_through_file", "mkdir", ["-p", "f/b"],
         setup=lambda d: open(os.path.join(d, "f"), "w").close(), status=1,
         err=b"mkdir: cannot create directory 'f/': File exists\n"),
    Case("m_symbolic_ignores_umask", SH, with_umask("077", "-m", "go-w", "d"), check=modes(d=0o755)),
    Case("m_octal_exact", SH, with_umask("022", "-m", "777", "d"), check=modes(d=0o777)),
    Case("m_p_only_last", SH, with_umask("022", "-m", "700", "-p", "a/b"),
         check=modes(a=0o755, a__b=0o700)),
    Case("p_parents_writable_under_strict_umask", SH, with_umask("777", "-p", "a/b"),
         check=modes(a=0o300, a__b=0o000)),
    Case("m_existing_p_keeps_mode", SH, with_umask("022", "-p", "-m", "700", "x"),
         setup=dirs("x"), check=modes(x=0o755)),
    Case("m_invalid", "mkdir", ["-m", "u+q", "d"], status=1, err=b"mkdir: invalid mode 'u+q'\n",
         check=lambda t, r: "made" if os.path.exists(t + "/d") else None),
])


def tree_modes(tmp):
    out = {}
    for base, names, _ in os.walk(tmp):
        for name in names:
            path = os.path.join(base, name)
            out[os.path.relpath(path, tmp)] = stat.S_IMODE(os.stat(path).st_mode)
    return out


# (umask, arguments) compared with GNU mkdir: status and every directory's mode.
GNU_ROWS = [
    ("022", ["a", "b"]),
    ("077", ["-m", "go-w", "d"]),
    ("022", ["-m", "1777", "d"]),
    ("022", ["-m", "700", "-p", "a/b/c"]),
    ("777", ["-p", "a/b"]),
    ("027", ["-p", "a//b/"]),
    ("022", ["-m", "u+s,g=rwxs", "d"]),
]
for mask, args in GNU_ROWS:
    got = []
    for program in (applet("mkdir"), "/bin/mkdir"):
        with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
            status = subprocess.run(["/bin/sh", "-c", "umask %s; exec \"$@\"" % mask, "sh",
                                     program] + args, cwd=tmp, stderr=subprocess.DEVNULL).returncode
            got.append((status, tree_modes(tmp)))
    check("gnu_%s_%s" % (mask, "_".join(args)), got[0] == got[1], "ours %r gnu %r" % tuple(got))
finish()
