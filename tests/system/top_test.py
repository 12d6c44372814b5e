"""top over fixture /proc trees, on a pseudo-terminal and in a real PID namespace.

The fixture's stat files are rewritten between screens, so each screen shows the
CPU shares of one known interval.
"""
import fcntl
import os
import select
import shutil
import struct
import subprocess
import tempfile
import termios
import threading
import time

from harness import (Case, Re, applet, check, finish, namespace_wrap, require_root, run,
                     run_cases, under_emulation, write_file)

require_root()

MEMINFO = (b"MemTotal:        1048576 kB\nMemFree:          424288 kB\n"
           b"MemAvailable:     700000 kB\nBuffers:            1024 kB\n"
           b"Cached:             2048 kB\nSwapCached:           99 kB\nShmem: 77 kB\n")
LOADAVG = b"0.50 0.25 0.10 2/99 1234\n"
PASSWD = b"root:x:0:0:root:/root:/bin/sh\nverylongusername:x:4343:4343::/:/bin/false\n"

# pid: (comm, state, nice, vsz KiB, utime, stime, ppid, cmdline, uid)
PROCESSES = {
    1: ("init", "S", 0, 1000, 10, 5, 0, b"/sbin/init\0", 0),
    2: ("kthreadd", "S", 0, 0, 0, 0, 0, b"", 0),
    10: ("big", "R", 0, 200000, 1, 1, 1, b"big\0--flag\0", 0),
    11: ("edge", "S", 0, 99999, 1, 1, 1, b"edge\0", 0),
    12: ("hundredk", "S", -5, 100000, 1, 1, 1, b"hundredk\0", 4343),
    13: ("tie1", "S", 0, 5000, 200, 100, 1, b"tie1\0", 0),
    14: ("tie2", "S", 0, 5000, 300, 100, 1, b"tie2\0", 0),
    15: ("longcmd", "S", 0, 3000, 1, 1, 1, b"x" * 200 + b"\0", 0),
    16: ("stranger", "S", 5, 2000, 1, 1, 1, b"stranger\0-v\0", 4242),
}


def stat_line(pid, comm, state, nice, vsz_kib, utime, stime, ppid):
    fields = [str(pid), "(%s)" % comm, state, str(ppid), str(pid), str(pid), "0", "-1", "0"]
    fields += ["0"] * 4                                   # minflt .. cmajflt
    fields += [str(utime), str(stime), "0", "0"]          # utime stime cutime cstime
    fields += ["20", str(nice), "1", "0", "100"]          # priority nice threads - starttime
    fields += [str(vsz_kib * 1024), "10"] + ["0"] * 27    # vsize rss ...
    return " ".join(fields) + "\n"


def cpu_stat(user, nice, system, idle, *rest):
    counters = " ".join(str(n) for n in (user, nice, system, idle) + rest)
    return "cpu  %s\ncpu0 %s\nintr 0\nctxt 0\nbtime 0\n" % (counters, counters)


def write_process(proc, pid, p):
    comm, state, nice, vsz, utime, stime, ppid, cmdline, uid = p
    write_file("%s/%d/stat" % (proc, pid), stat_line(pid, comm, state, nice, vsz, utime, stime,
                                                      ppid))
    write_file("%s/%d/cmdline" % (proc, pid), cmdline)
    os.chown("%s/%d" % (proc, pid), uid, uid)


def make_fixture(root, processes=PROCESSES, stat=cpu_stat(1000, 0, 1000, 10000, 0, 0, 0, 0),
                 meminfo=MEMINFO, loadavg=LOADAVG):
    proc = os.path.join(root, "proc")
    os.makedirs(proc + "/sys")  # not a number: skipped
    for pid, p in processes.items():
        write_process(proc, pid, p)
    for name, text in (("stat", stat), ("meminfo", meminfo), ("loadavg", loadavg)):
        if text is not None:
            write_file(os.path.join(proc, name), text)
    write_file(root + "/passwd", PASSWD)
    return proc


def wrap_for(root):
    return namespace_wrap(proc=root + "/proc", binds={root + "/passwd": "/etc/passwd"})


def in_fixture(setup_fixture):
    """A Case wrap that builds a fixture in a directory of its own first."""
    root = tempfile.mkdtemp(prefix="omni-top-")
    FIXTURES.append(root)
    setup_fixture(root)
    return wrap_for(root)


FIXTURES = []

SUMMARY = (b"Mem: 624288K used, 424288K free, 0K shrd, 1024K buff, 2048K cached\n"
           b"CPU:   0% usr   0% sys   0% nic   0% idle   0% io   0% irq   0% sirq\n"
           b"Load average: 0.50 0.25 0.10 2/99 1234\n"
           b"  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND")
# No time passed in the fixture: every share is 0, so the order is by size, then ticks.
LIST = (b"\n   10     1 root     R     195m  19%   0% big --flag "
        b"\n   12     1 verylong S <    97m  10%   0% hundredk "
        b"\n   11     1 root     S    99999  10%   0% edge "
        b"\n   14     1 root     S     5000   0%   0% tie2 "
        b"\n   13     1 root     S     5000   0%   0% tie1 "
        b"\n   15     1 root     S     3000   0%   0% " + b"x" * 37 +
        b"\n   16     1 4242     S N   2000   0%   0% stranger -v "
        b"\n    1     0 root     S     1000   0%   0% /sbin/init "
        b"\n    2     0 root     SW       0   0%   0% [kthreadd]\n")
ONE_SCREEN = SUMMARY + LIST + b"\n"


def screens(out):
    return out.count(b"Mem: ")


USAGE = Re(b"\nUsage: top ")
FAILURES = [
    Case("one_screen_layout", "top", ["-b", "-n", "1"], out=ONE_SCREEN,
         wrap=in_fixture(make_fixture)),
    Case("count_and_interval_without_dashes", "top", ["b", "n", "1", "d", "0"], out=ONE_SCREEN,
         wrap=in_fixture(make_fixture)),
    Case("attached_arguments", "top", ["-bn1", "-d0"], out=ONE_SCREEN,
         wrap=in_fixture(make_fixture)),
    Case("two_screens", "top", ["-b", "-n", "2", "-d", "0"], out=lambda o: screens(o) == 2,
         wrap=in_fixture(make_fixture)),
    Case("bad_interval", "top", ["-b", "d", "x"], status=1, err=b"top: invalid number 'x'\n",
         out=b""),
    Case("interval_out_of_range", "top", ["-b", "-d", "65536"], status=1, out=b"",
         err=b"top: number 65536 is not in 0..65535 range\n"),
    Case("count_out_of_range", "top", ["-b", "-n4294967296"], status=1, out=b"",
         err=b"top: invalid number '4294967296'\n"),
    Case("unknown_option", "top", ["-x"], status=1, err=USAGE, out=b""),
    Case("operand_is_an_option", "top", ["foo"], status=1, err=USAGE, out=b""),
    Case("no_processes", "top", ["-b", "-n", "1"], out=b"\n",
         err=b"top: no process info in /proc\n",
         wrap=in_fixture(lambda r: make_fixture(r, processes={}))),
    Case("stat_with_three_counters", "top", ["-b", "-n", "1"], status=1, out=b"",
         err=b"top: can't read /proc/stat\n",
         wrap=in_fixture(lambda r: make_fixture(r, stat="cpu 1 2 3\n"))),
    Case("stat_not_cpu", "top", ["-b", "-n", "1"], status=1, out=b"",
         err=b"top: can't read /proc/stat\n",
         wrap=in_fixture(lambda r: make_fixture(r, stat="intr 1 2 3 4 5\n"))),
    Case("stat_missing", "top", ["-b", "-n", "1"], status=1, out=b"",
         err=b"top: can't read /proc/stat\n",
         wrap=in_fixture(lambda r: make_fixture(r, stat=None))),
    Case("stat_with_four_counters", "top", ["-b", "-n", "1"], out=ONE_SCREEN,
         wrap=in_fixture(lambda r: make_fixture(r, stat="cpu 1 2 3 4\n"))),
    Case("meminfo_missing", "top", ["-b", "-n", "1"], status=1, out=b"",
         err=b"top: can't open 'meminfo': No such file or directory\n",
         wrap=in_fixture(lambda r: make_fixture(r, meminfo=None))),
    Case("loadavg_missing", "top", ["-b", "-n", "1"],
         out=ONE_SCREEN.replace(b"Load average: 0.50 0.25 0.10 2/99 1234", b"Load average: "),
         wrap=in_fixture(lambda r: make_fixture(r, loadavg=None))),
    # The old layout gives bytes, and its own used figure.
    Case("meminfo_old_layout", "top", ["-b", "-n", "1"],
         out=ONE_SCREEN.replace(b"Mem: 624288K used, 424288K free, 0K shrd, 1024K buff",
                                b"Mem: 600000K used, 448576K free, 3K shrd, 1024K buff"),
         wrap=in_fixture(lambda r: make_fixture(r, meminfo=(
             b"        total:    used:    free:  shared: buffers:  cached:\n"
             b"Mem:  1073741824 614400000 459341824 3072 1048576 2097152\n"
             b"Swap:  0 0 0\nMemTotal:  1048576 kB\n")))),
    # Nothing to divide by: no figures, and every %MEM is 0.
    Case("meminfo_empty", "top", ["-b", "-n", "1"],
         out=Re(rb"^Mem: 0K used, 0K free, 0K shrd, 0K buff, 0K cached\n.*"
                rb"\n   10     1 root     R     195m   0%   0% big --flag \n"),
         wrap=in_fixture(lambda r: make_fixture(r, meminfo=b""))),
    # Shared memory of the oldest layout, figures past 32 bits, and the line cut at 78.
    Case("meminfo_shared_and_large", "top", ["-b", "-n", "1"],
         out=Re(rb"^Mem: 17179869183K used, 1K free, 12345678901K shrd, 12345678901K buff, "
                rb"1234567\nCPU:"),
         wrap=in_fixture(lambda r: make_fixture(r, meminfo=(
             b"MemTotal: 17179869184 kB\nMemFree: 1 kB\nMemShared: 12345678901 kB\n"
             b"Buffers: 12345678901 kB\nCached: 12345678901 kB\n")))),
    Case("loadavg_cut", "top", ["-b", "-n", "1"],
         out=Re(rb"\nLoad average: " + b"7" * 64 + rb"\n  PID"),
         wrap=in_fixture(lambda r: make_fixture(r, loadavg=b"7" * 200))),
]


def read_screens(proc, data, lines, timeout=10.0):
    """Adds to `data` until it holds `lines` lines (whole batch screens) of a running top."""
    deadline = time.time() + timeout
    while data.count(b"\n") < lines and time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], deadline - time.time())
        if not ready:
            break
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        data += chunk
    return data


def process_lines(screen):
    return {int(l.split()[0]): l for l in screen.split(b"\n")[4:] if l.strip()}


def percent_cpu(line):
    return int(line[36:40])


# Each step changes the fixture after a screen; the next screen shows that interval.
def cpu_steps(proc):
    procs = dict(PROCESSES)

    def bump(pid, utime=0, stime=0, reset=None):
        comm, state, nice, vsz, u, s, ppid, cmd, uid = procs[pid]
        u, s = (reset, 0) if reset is not None else (u + utime, s + stime)
        procs[pid] = (comm, state, nice, vsz, u, s, ppid, cmd, uid)
        write_process(proc, pid, procs[pid])

    def stat(*counters):
        write_file(proc + "/stat", cpu_stat(*counters))

    def all_cpu():  # pid 2 takes every tick of a 100-tick interval
        stat(1060, 0, 1040, 10000, 0, 0, 0, 0)
        bump(2, utime=60, stime=40)

    def idle():
        stat(1060, 0, 1040, 10100, 0, 0, 0, 0)

    def shared_and_reused():  # 75 and 25 of 100 busy ticks in 200; pid 14 is new
        stat(1110, 0, 1090, 10200, 0, 0, 0, 0)
        bump(13, utime=75)
        bump(16, stime=25)
        bump(14, reset=10)

    def long_interval():  # more ticks than 16 bits hold, half of them busy
        stat(101110, 0, 1090, 110200, 0, 0, 0, 0)
        bump(1, utime=100000)

    return [all_cpu, idle, shared_and_reused, long_interval]


def run_with_steps(root, steps, screen_lines, result):
    """Runs top for one screen more than there are steps; each step follows a screen of
    the length given in screen_lines."""
    top = subprocess.Popen(wrap_for(root) + [applet("top"), "-b", "-n", str(len(steps) + 1),
                                             "-d", "1"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    for i, step in enumerate(steps):
        out = read_screens(top, out, sum(screen_lines[:i + 1]))
        step()
    try:
        rest, err = top.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        top.kill()
        rest, err = top.communicate()
    result.extend([top.returncode, out + rest, err])


def shrinking_steps(proc):
    """Most processes end, then the one left runs: the lookup must not start past the end
    of the shorter sample table."""
    pids = [int(n) for n in os.listdir(proc) if n.isdigit()]  # the order top scans them
    kept = pids[-2]

    def most_exit():
        for pid in pids:
            if pid != kept:
                shutil.rmtree("%s/%d" % (proc, pid))

    def kept_runs():
        write_file(proc + "/stat", cpu_stat(1050, 0, 1000, 10050, 0, 0, 0, 0))
        write_process(proc, kept, ("kept", "R", 0, 100, 50, 0, 1, b"kept\0", 0))

    return kept, [most_exit, kept_runs]


# These runs take a second a screen, so they go on beside the other cases.
root = tempfile.mkdtemp(prefix="omni-top-")
FIXTURES.append(root)
proc_dir = make_fixture(root)
wrap_for(root)
steps = cpu_steps(proc_dir)
shrink_root = tempfile.mkdtemp(prefix="omni-top-")
FIXTURES.append(shrink_root)
shrink_proc = make_fixture(shrink_root, processes={
    pid: ("p%d" % pid, "S", 0, 100, 0, 0, 1, b"p\0", 0) for pid in range(30, 50)})
wrap_for(shrink_root)  # its entries are in the directory before the order is taken
kept, shrink = shrinking_steps(shrink_proc)
main_result, shrink_result = [], []
threads = [threading.Thread(target=run_with_steps, args=args) for args in (
    (root, steps, [4 + len(PROCESSES)] * len(steps), main_result),
    (shrink_root, shrink, [4 + 20, 4 + 1], shrink_result))]
for t in threads:
    t.start()
run_cases(FAILURES)
for t in threads:
    t.join()

status, out, err = shrink_result
last = out.split(b"Mem: ")[-1]
check("shorter_table_after_exits", status == 0 and screens(out) == 3 and
      Re(rb"\n   %d     1 root     R      100   0%%  50%% kept \n\n$" % kept).matches(last),
      repr((status, err, last)))

top_status, out, err = main_result
shown = out.split(b"Mem: ")[1:]
check("cpu_runs_all_screens", top_status == 0 and len(shown) == 5 and err == b""
      and out.endswith(b"\n\n"), "status %r err %r screens %d" % (top_status, err,
                                                                  len(shown)))
if len(shown) == 5:
    first, busy, quiet, shared, long = shown
    check("first_screen_is_fixture_baseline", b"Mem: " + first == ONE_SCREEN[:-1], repr(first))
    lines = process_lines(busy)
    check("all_cpu_is_100", Re(rb"\nCPU:  60% usr  40% sys   0% nic   0% idle   0% io   0% irq"
                               rb"   0% sirq\n").matches(busy)
          and busy.split(b"\n")[4] == b"    2     0 root     SW       0   0% 100% [kthreadd]"
          and all(percent_cpu(l) == 0 for p, l in lines.items() if p != 2), repr(busy))
    check("idle_is_100", Re(rb"\nCPU:   0% usr   0% sys   0% nic 100% idle").matches(quiet)
          and all(percent_cpu(l) == 0 for l in process_lines(quiet).values()), repr(quiet))
    lines = process_lines(shared)
    order = [int(l.split()[0]) for l in shared.split(b"\n")[4:] if l.strip()]
    check("shares_rounded_and_sorted",
          Re(rb"\nCPU:  25% usr  25% sys   0% nic  50% idle").matches(shared)
          and percent_cpu(lines[13]) == 38 and percent_cpu(lines[16]) == 13
          and order == [13, 16, 10, 12, 11, 14, 15, 1, 2], repr(shared))
    check("reused_pid_shows_no_share", percent_cpu(lines[14]) == 0, repr(lines[14]))
    lines = process_lines(long)
    check("long_interval_not_cut_to_16_bits",
          Re(rb"\nCPU:  50% usr   0% sys   0% nic  50% idle").matches(long)
          and 45 <= percent_cpu(lines[1]) <= 50, repr(long))


# The terminal path: escape sequences, 20 processes, 79 columns, whatever the terminal
# says its size is; a typed key is not read and does not end it.
many = dict(PROCESSES)
for pid in range(100, 125):
    many[pid] = ("filler%d" % pid, "S", 0, 10 + pid, 0, 0, 1, b"filler\0", 0)
root = tempfile.mkdtemp(prefix="omni-top-")
FIXTURES.append(root)
make_fixture(root, processes=many)
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
attrs = termios.tcgetattr(slave)
attrs[3] &= ~termios.ECHO  # the typed key must not come back as output
termios.tcsetattr(slave, termios.TCSANOW, attrs)
env = dict(os.environ, COLUMNS="200", LINES="50", TERM="xterm")
top = subprocess.Popen(wrap_for(root) + [applet("top"), "-n", "2", "-d", "1"], stdin=slave,
                       stdout=slave, stderr=slave, env=env)
os.close(slave)
data = b""
deadline = time.time() + 15
typed = False
while time.time() < deadline:
    ready, _, _ = select.select([master], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the slave side closed
            break
        if not chunk:
            break
        data += chunk
    if not typed and data.count(b"\r") >= 26:
        os.write(master, b"q")
        typed = True
    if top.poll() is not None and not ready:
        break
top.wait(5)
os.close(master)
data = data.replace(b"\r\n", b"\n")
parts = data.split(b"\x1b[H\x1b[J")
pty_screens = parts[1:]
check("terminal_two_screens_despite_key", top.returncode == 0 and parts[0] == b""
      and len(pty_screens) == 2 and data.endswith(b"\r\n"), repr(data[-300:]))
for n, screen in enumerate(pty_screens):
    body = screen.split(b"\x1b[0m", 1)
    rows = body[1].rstrip(b"\r\n").split(b"\n")[1:] if len(body) == 2 else []
    check("terminal_screen_%d" % n,
          screen.startswith(b"Mem: 624288K used")
          and b"\n\x1b[7m  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND\x1b[0m\n" in screen
          and len(rows) == 20 and max(len(r) for r in rows) == 79
          and screen.rstrip(b"\n").endswith(b"\r"), repr(screen))

# Batch mode lists every process, with no escape sequence.
r = run("top", "-b", "-n", "1", wrap=wrap_for(root))
check("batch_lists_all", r.status == 0 and len(r.out.split(b"\n")) == 4 + len(many) + 2
      and b"\x1b" not in r.out, repr(r))

# A large count is no count: it runs until stopped.
for count in ("0", "2147483648"):
    top = subprocess.Popen(wrap_for(root) + [applet("top"), "-b", "-d", "0", "-n", count],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = read_screens(top, b"", 3 * (4 + len(many)))
    running = top.poll() is None
    top.kill()
    top.wait()
    check("count_%s_runs_on" % count, running and screens(got) >= 3, repr(got[-200:]))

# With SIGPIPE ignored, a reader that goes away ends top instead of leaving it running.
r = run("/bin/bash", "-c", "trap '' PIPE; \"$0\" -b -d 0 | head -c 10 >/dev/null; "
        "echo \"${PIPESTATUS[0]}\"", applet("top"), wrap=wrap_for(root), timeout=10)
check("reader_gone", r.out == b"1\n" and r.err == b"top: standard output: Broken pipe\n",
      repr(r))

for root in FIXTURES:
    shutil.rmtree(root)

# A real PID namespace: top is process 1 and shows itself and a niced sleep.
r = run("top", "-b", "-n", "1", wrap=namespace_wrap(
    pid=True, setup="nice -n 10 sleep 30 & sleep 0.3"))
# The listing tool inherits the test's own niceness, which a shared machine may raise.
inherited = os.getpriority(os.PRIO_PROCESS, 0)
own = rb"\S\S " if under_emulation() else (
    b"R " + (b"N" if inherited > 0 else b"<" if inherited < 0 else b" "))
check("real_namespace", r.status == 0
      and Re(rb"^Mem: \d+K used, \d+K free, \d+K shrd, \d+K buff, \d+K cached\n"
             rb"CPU: [ \d]{3}% usr").matches(r.out)
      and Re(rb"\n    1     0 root     " + own + rb" +\d+m? +\d+% +\d+% \S").matches(r.out)
      and Re(rb"\n +\d+     1 root     S N +\d+ +\d+%   0% sleep 30 ").matches(r.out), repr(r))
finish()
