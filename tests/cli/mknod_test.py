"""mknod: FIFOs and device nodes, their numbers' ranges, -m, and bad arguments."""
import os
import stat

from harness import Case, Re, applet, finish, run_cases, under_emulation

SH = "/bin/sh"
USAGE = Re(b"Usage: mknod ")
IS_ROOT = os.geteuid() == 0
# qemu-user sign-extends a 32-bit device number with its top bit set and the host's
# C library then refuses it; the real target takes the whole range.
TOP_MINOR = 524287 if under_emulation() else 1048575


def node(name, kind, mode, device=None):
    def check_it(tmp, result):
        st = os.lstat(os.path.join(tmp, name))
        if stat.S_IFMT(st.st_mode) != kind or stat.S_IMODE(st.st_mode) != mode:
            return "%s is %o" % (name, st.st_mode)
        if device is not None and st.st_rdev != device:
            return "%s device %x" % (name, st.st_rdev)
    return check_it


def absent(name):
    return lambda tmp, r: "%s made" % name if os.path.lexists(os.path.join(tmp, name)) else None


def with_umask(mask, *args):
    return ["-c", "umask %s; exec \"$0\" \"$@\"" % mask, applet("mknod")] + list(args)


cases = [
    Case("fifo", SH, with_umask("022", "f", "p"), check=node("f", stat.S_IFIFO, 0o644)),
    Case("fifo_m_exact", SH, with_umask("077", "-m", "646", "f", "p"),
         check=node("f", stat.S_IFIFO, 0o646)),
    Case("fifo_m_symbolic", SH, with_umask("022", "-m", "a-w", "f", "p"),
         check=node("f", stat.S_IFIFO, 0o444)),
    # An invalid mode is refused: silently making the node 0666 would open it to everyone.
    Case("m_invalid_refused", "mknod", ["-m", "6o0", "f", "p"], status=1,
         err=b"mknod: invalid mode '6o0'\n", check=absent("f")),
    Case("no_arguments", "mknod", [], status=1, err=USAGE),
    Case("one_argument", "mknod", ["f"], status=1, err=USAGE),
    Case("bad_type", "mknod", ["d", "x", "1", "2"], status=1, err=USAGE, check=absent("d")),
    Case("empty_type", "mknod", ["d", "", "1", "2"], status=1, err=USAGE),
    Case("fifo_with_numbers", "mknod", ["f", "p", "1", "2"], status=1, err=USAGE),
    Case("device_without_numbers", "mknod", ["d", "c"], status=1, err=USAGE),
    Case("device_one_number", "mknod", ["d", "b", "1"], status=1, err=USAGE),
    Case("major_too_big", "mknod", ["d", "c", "4096", "1"], status=1,
         err=b"mknod: number 4096 is not in 0..4095 range\n", check=absent("d")),
    Case("minor_too_big", "mknod", ["d", "c", "1", "1048576"], status=1,
         err=b"mknod: number 1048576 is not in 0..1048575 range\n"),
    Case("major_not_a_number", "mknod", ["d", "c", "x1", "1"], status=1,
         err=b"mknod: invalid number 'x1'\n"),
    Case("existing_name", "mknod", ["f", "p"],
         setup=lambda d: open(os.path.join(d, "f"), "w").close(), status=1,
         err=b"mknod: f: File exists\n"),
]
if IS_ROOT:
    cases += [
        Case("char_device", SH, with_umask("022", "d", "c", "1", "3"),
             check=node("d", stat.S_IFCHR, 0o644, os.makedev(1, 3))),
        Case("u_is_char_device", "mknod", ["-m", "600", "d", "u", "4095", str(TOP_MINOR)],
             check=node("d", stat.S_IFCHR, 0o600, os.makedev(4095, TOP_MINOR))),
        Case("block_device", "mknod", ["-m", "640", "d", "b", "7", "0"],
             check=node("d", stat.S_IFBLK, 0o640, os.makedev(7, 0))),
    ]
run_cases(cases)
finish()
