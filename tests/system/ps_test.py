"""ps over a fixture /proc tree and over a real PID namespace."""
import os
import shutil
import tempfile

from harness import (Re, check, finish, namespace_wrap, require_root, run, under_emulation,
                     write_file)

require_root()

NAMES = {1: "kthreadd", 2: "sleeper", 3: "zo\x1b[2Jmbie", 4: "eager", 5: "nameless", 6: "owned"}


def stat_line(pid, comm, state, nice=0, vsz_bytes=0, rss_pages=0):
    fields = [str(pid), "(%s)" % comm, state, "0", str(pid), str(pid), "0", "-1", "0"]
    fields += ["0"] * 4                            # minflt .. cmajflt
    fields += ["7", "3", "0", "0"]                 # utime stime cutime cstime
    fields += ["20", str(nice), "1", "0", "100"]   # priority nice threads itrealvalue starttime
    fields += [str(vsz_bytes), str(rss_pages)]
    fields += ["0"] * 27
    return " ".join(fields) + "\n"


def make_fixture(root):
    proc = os.path.join(root, "proc")
    procs = {
        1: dict(state="S", cmdline=b""),
        2: dict(state="S", nice=10, vsz_bytes=123456 * 1024, cmdline=b"a\0b\0"),
        3: dict(state="Z", cmdline=b""),
        4: dict(state="R", nice=-5, vsz_bytes=100000 * 1024, cmdline=b"/bin/eager\0-x\0"),
        5: dict(state="S", vsz_bytes=4096, cmdline=b"x\x01y\0"),
        6: dict(state="S", vsz_bytes=4096, cmdline=b"owned\0"),
    }
    for pid, p in procs.items():
        cmdline = p.pop("cmdline")
        write_file("%s/%d/stat" % (proc, pid), stat_line(pid, NAMES[pid], **p))
        write_file("%s/%d/cmdline" % (proc, pid), cmdline)
    os.makedirs(proc + "/sys")  # not a number: skipped
    os.chown("%s/5" % proc, 4242, 4242)
    os.chown("%s/6" % proc, 4343, 4343)
    with open("/etc/passwd") as f:
        passwd = f.read()
    write_file(root + "/passwd", passwd + "verylongusername:x:4343:4343::/:/bin/false\n")
    return proc


EXPECTED = (b"  PID USER       VSZ STAT COMMAND\n"
            b"    1 root         0 SW   [kthreadd]\n"
            b"    2 root      120m S N  a b \n"
            b"    3 root         0 Z    [zo [2Jmbie]\n"
            b"    4 root     97.6m R <  /bin/eager -x \n"
            b"    5 4242         4 S    x y \n"
            b"    6 verylong     4 S    owned \n")

tmp = tempfile.mkdtemp(prefix="omni-ps-")
try:
    proc = make_fixture(tmp)
    wrap = namespace_wrap(proc=proc, binds={tmp + "/passwd": "/etc/passwd"})
    r = run("ps", wrap=wrap)
    lines = r.out.splitlines(keepends=True)
    got = b"".join(lines[:1] + sorted(lines[1:], key=lambda l: int(l.split()[0])))
    check("fixture_listing", r.status == 0 and got == EXPECTED, "%r\n%r" % (r, got))

    # Command lines are cut so that no line passes column 79.
    write_file(proc + "/2/cmdline", b"x" * 200 + b"\0")
    r = run("ps", wrap=wrap)
    line2 = [l for l in r.out.splitlines() if l.split()[0] == b"2"][0]
    check("line_cut_at_79", len(line2) == 79 and line2.endswith(b"x"), repr(line2))
finally:
    shutil.rmtree(tmp)

# A real PID namespace: ps is process 1, and a niced sleep shows its flags. Under
# qemu-user the emulator makes up the emulated process's own stat file (state "0").
r = run("ps", wrap=namespace_wrap(pid=True, setup="nice -n 10 sleep 30 & sleep 0.3"))
# The listing tool inherits the test's own niceness, which a shared machine may raise.
inherited = os.getpriority(os.PRIO_PROCESS, 0)
own_state = rb"\S\S " if under_emulation() else (
    b"R " + (b"N" if inherited > 0 else b"<" if inherited < 0 else b" "))
check("real_namespace", r.status == 0
      and Re(rb"\n    1 root +\d+ " + own_state + rb"  \S*ps \n").matches(r.out)
      and Re(rb"\n    \d+ root +\d+ S N  sleep 30 \n").matches(r.out), repr(r))
finish()
