"""chroot into a small fixture root: the executable (with the libraries it needs when
it is not static) under applet names in /bin, and dash as the root's /bin/sh."""
import os
import re
import shutil
import subprocess
import tempfile

from harness import (BIN_DIR, Case, Re, as_user, finish, namespace_wrap, require_root,
                     run_cases)

require_root()
OMNIBIN = os.path.realpath(os.path.join(BIN_DIR, "omnibin"))
USAGE = Re(rb"\nUsage: chroot NEWROOT \[PROG \[ARGS\]\]\n\n$")


def copy_with_libraries(program, root, name):
    """Copies program to root/bin/name and every shared object it loads to the same
    path inside root."""
    shutil.copy(program, os.path.join(root, "bin", name))
    r = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for path in re.findall(rb"(/\S+) \(0x", r.stdout):
        path = path.decode()
        target = root + path
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target):
            shutil.copy(os.path.realpath(path), target)


def make_root(root):
    os.makedirs(root + "/bin")
    os.makedirs(root + "/proc")
    copy_with_libraries(OMNIBIN, root, "omnibin")
    for name in ("echo", "cat", "pwd"):
        os.symlink("omnibin", root + "/bin/" + name)
    if shutil.which("dash"):
        copy_with_libraries(shutil.which("dash"), root, "sh")
    with open(root + "/marker", "w") as f:
        f.write("inside the new root\n")


root_dir = tempfile.mkdtemp(prefix="omni-root-")
os.chmod(root_dir, 0o755)
root = root_dir + "/newroot"
os.mkdir(root)
make_root(root)
NO_SHELL = {"PATH": "/bin"}
# A sanitized build's runtime reads /proc, so the root gets the real one bound in.
IN_ROOT = namespace_wrap(binds={"/proc": root + "/proc"})

cases = [
    Case("no_arguments_shows_usage", "chroot", [], status=1, err=USAGE),
    Case("missing_root_is_fatal", "chroot", ["/nonexistent"], status=1,
         err=b"chroot: can't change root directory to /nonexistent: No such file or directory\n"),
    Case("unprivileged_is_refused", "chroot", [root, "/bin/pwd"], wrap=as_user(), status=1,
         err=("chroot: can't change root directory to %s: Operation not permitted\n"
              % root).encode()),
]


def inside(name, args, **kw):
    """A case that runs a program in the root; target programs run there too, as the
    emulator is registered to open its interpreter at once."""
    return Case(name, "chroot", [root] + args, wrap=IN_ROOT, **kw)


cases += [
    inside("runs_in_root_directory", ["/bin/pwd"], out=b"/\n"),
    inside("sees_the_new_root", ["/bin/cat", "/marker"], out=b"inside the new root\n"),
    inside("searches_path_inside", ["cat", "marker"], env=NO_SHELL,
           out=b"inside the new root\n"),
    inside("passes_arguments", ["/bin/echo", "a", "b c"], out=b"a b c\n"),
    inside("missing_program_is_fatal", ["/bin/nosuch", "x"], status=1,
           err=b"chroot: can't execute '/bin/nosuch': No such file or directory\n"),
    inside("missing_program_on_path", ["nosuch"], env=NO_SHELL, status=1,
           err=b"chroot: can't execute 'nosuch': No such file or directory\n"),
    inside("shell_from_environment_gets_i", [], env={"PATH": "/bin", "SHELL": "/bin/echo"},
           out=b"-i\n"),
    inside("shell_outside_root_not_found", [],
           env={"PATH": "/bin", "SHELL": "/usr/bin/env"}, status=1,
           err=b"chroot: can't execute '/usr/bin/env': No such file or directory\n"),
]
if os.path.exists(root + "/bin/sh"):
    # Interactive: the prompt goes to standard error even without a terminal.
    cases.append(inside("default_shell_is_bin_sh_i", [], env=NO_SHELL,
                        stdin=b"cat /marker\n", out=b"inside the new root\n",
                        err=Re(rb"[#$] ")))
run_cases(cases)
shutil.rmtree(root_dir)
finish()
