"""rm on a terminal: write-protected entries are confirmed, others and -f are not.

Standard input is a pseudo-terminal (the question is only asked when someone can
answer it); the question itself goes to standard error, captured through a pipe.
"""
import os
import subprocess
import tempfile

from harness import applet, as_user, check, finish, require_root, write_file

require_root()  # root may write anything, so the protected entries need another user
NOBODY = 65534


def rm_on_tty(tmp, args, answer):
    master, slave = os.openpty()
    try:
        proc = subprocess.Popen(as_user() + [applet("rm")] + args, cwd=tmp, stdin=slave,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(slave)
        slave = -1
        os.write(master, answer)
        _, err = proc.communicate(timeout=10)
        return proc.returncode, err
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)


def fixture(tmp):
    os.chmod(tmp, 0o777)
    for name, mode in (("ro", 0o444), ("rw", 0o644), ("target", 0o444)):
        write_file(os.path.join(tmp, name), "x\n", mode)
        os.chown(os.path.join(tmp, name), NOBODY, NOBODY)
    os.symlink("target", os.path.join(tmp, "link"))
    os.mkdir(os.path.join(tmp, "d"))
    write_file(os.path.join(tmp, "d", "f"), "x\n")
    os.chown(os.path.join(tmp, "d"), NOBODY, NOBODY)
    os.chmod(os.path.join(tmp, "d"), 0o555)


# (name, args, answer, expected stderr, entry, whether it must still exist)
CASES = [
    ("readonly_asks_no", ["ro"], b"n\n", b"rm: remove 'ro'? ", "ro", True),
    ("readonly_asks_yes", ["ro"], b"y\n", b"rm: remove 'ro'? ", "ro", False),
    ("writable_no_question", ["rw"], b"n\n", b"", "rw", False),
    ("force_no_question", ["-f", "ro"], b"n\n", b"", "ro", False),
    ("link_to_readonly_no_question", ["link"], b"n\n", b"", "link", False),
    ("protected_dir_asks", ["-r", "d"], b"n\n", b"rm: descend into directory 'd'? ", "d/f", True),
]

for name, args, answer, expected, entry, stays in CASES:
    with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
        fixture(tmp)
        status, err = rm_on_tty(tmp, args, answer)
        exists = os.path.lexists(os.path.join(tmp, entry))
        check(name, status == 0 and err == expected and exists == stays,
              "status %r err %r exists %r" % (status, err, exists))
finish()
