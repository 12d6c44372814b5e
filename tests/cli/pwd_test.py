"""pwd: the kernel's name of the current directory, and a directory without one."""
import os
import subprocess

from harness import Case, applet, check, finish, run_cases

FULL_STDOUT = ["sh", "-c", 'exec "$0" "$@" >/dev/full']


def in_sub(tmp):
    os.mkdir(tmp + "/sub dir")


run_cases([
    Case("prints_directory", "pwd", [], cwd="/usr/bin", out=b"/usr/bin\n"),
    Case("arguments_ignored", "pwd", ["-x", "y"], cwd="/", out=b"/\n"),
    Case("write_error_is_flush_status", "pwd", [], cwd="/", wrap=FULL_STDOUT, status=255),
])

# A directory removed while it is the current one has no name any more.
r = subprocess.run(["sh", "-c", 'd=$(mktemp -d) && cd "$d" && rmdir "$d" && exec "$0"',
                    applet("pwd")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
check("removed_directory_fails", r.returncode == 1 and r.stdout == b"" and
      r.stderr == b"pwd: getcwd: No such file or directory\n", repr(r))

# Through a symbolic link the physical name is printed.
r = subprocess.run(["sh", "-c", 'd=$(mktemp -d) && mkdir "$d/real" && ln -s real "$d/link" && '
                    'cd "$d/link" && "$0"; s=$?; rm -r "$d"; exit $s', applet("pwd")],
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
check("symlink_resolved", r.returncode == 0 and r.stdout.endswith(b"/real\n"), repr(r))
finish()
