"""init as process 1 of fresh PID, mount and UTS namespaces, with a fixture /etc.

Every boot runs in its own namespaces, so kill -1 and the reboot call of the shutdown
reach only that namespace: there the kernel ends the namespace's init (restart as
SIGHUP, halt and power-off as SIGINT) instead of acting on the machine.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time

from harness import (applet, as_user, check, finish, namespace_wrap, require_root, run,
                     under_emulation, write_file)

require_root()

# Outside a namespace init refuses at once, and must not sleep before it says so.
r = run("init", timeout=5)
check("not_process_1_prints_usage", r.status == 1 and b"Usage: init" in r.err, repr(r))

BIN = os.path.dirname(os.path.abspath(applet("init")))
CLEAN_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
SCRATCH = tempfile.mkdtemp(prefix="omni-init-")


class Boot:
    """One init in fresh namespaces; its console (stdout and stderr) is collected."""

    def __init__(self, name, inittab, args=(), stdin=b"", env=None, etc_files=None):
        self.name = name
        self.dir = os.path.join(SCRATCH, name)
        etc = os.path.join(self.dir, "etc")
        os.makedirs(etc)
        if os.path.exists("/etc/ld.so.cache"):
            shutil.copy("/etc/ld.so.cache", etc)
        if inittab is not None:
            write_file(etc + "/inittab", inittab.replace("{dir}", self.dir).replace("{bin}", BIN))
        for path, (text, mode) in (etc_files or {}).items():
            write_file(os.path.join(etc, path), text.replace("{dir}", self.dir), mode)
        wrap = namespace_wrap(pid=True, mount=True, uts=True, binds={etc: "/etc"})
        self.started = time.time()
        self.proc = subprocess.Popen(wrap + [applet("init")] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=env or CLEAN_ENV)
        self.proc.stdin.write(stdin)
        self.proc.stdin.close()
        self.out = b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            self.out += chunk

    def lines(self):
        return [l.strip(b"\r") for l in self.out.split(b"\n")]

    def wait_for(self, line, timeout=8.0):
        """Waits for a whole console line (log lines also quote the commands)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if line in self.lines():
                return True
            time.sleep(0.05)
        return False

    def init_pid(self):
        """The host's id of the namespace's process 1 (the child of unshare)."""
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == self.proc.pid:
                            return int(entry)
                except (OSError, IndexError, ValueError):
                    pass
        return None

    def signal(self, sig):
        pid = self.init_pid()
        if pid:
            os.kill(pid, sig)

    def end(self, timeout=10.0):
        """Waits for the namespace to end by itself; kills it when it does not."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.signal(signal.SIGKILL)
            self.proc.wait(5)
        self.reader.join(5)
        return self.proc.returncode

    def kill(self):
        self.signal(signal.SIGKILL)
        return self.end(5)


def in_order(lines, expected):
    """True when `expected` lines appear in `lines` in this order."""
    it = iter(lines)
    return all(any(line == want for line in it) for want in expected)


# --- a full boot: start-up entries, the table rules, respawn, then reboot -d ---------
MAIN_TAB = """# comment line, then a blank one

::sysinit:/bin/echo A
::sysinit:/bin/echo B
::sysinit:/bin/echo A
::bogus:/bin/echo never
::wait
::wait:/bin/echo   x   y
::wait:/bin/echo "a  b"
::once:/bin/echo C
nosuchtty::once:/bin/echo t1
/dev/nosuchtty::once:/bin/echo t2
::once:/bin/sh -c '/usr/bin/env > {dir}/env; cat /proc/1/cmdline > {dir}/cmdline'
::once:-/usr/bin/python3 -S {dir}/argv0.py
::respawn:/bin/sh -c 'echo x >> {dir}/respawns'
::shutdown:/bin/echo shutdown entry
::sysinit:/bin/echo C
::once:{bin}/reboot -d 2
"""
# Commands longer than 255 characters run whole, directly and through the shell; cut,
# the first would print a different line and the second would not parse.
LONG_WORDS = " ".join(["word%03d" % i for i in range(40)])
MAIN_TAB += "::sysinit:/bin/echo long %s end\n" % LONG_WORDS
MAIN_TAB += "::sysinit:/bin/echo 'quoted %s end'\n" % LONG_WORDS
main = Boot("main", MAIN_TAB, args=["3"])
write_file(main.dir + "/argv0.py",
           "open(%r, 'w').write(open('/proc/self/cmdline').read().split('\\0')[0])\n"
           % (main.dir + "/argv0"))

# halt and poweroff from inside: both end the namespace as SIGINT, told apart by the message.
halts = {name: Boot(name, "::once:{bin}/%s -d 1\n::shutdown:/bin/echo down %s\n" % (name, name))
         for name in ("halt", "poweroff")}

# Single-user mode ignores the table and keeps a login shell on the console.
single = Boot("single", "::sysinit:/bin/echo from the table\n", args=["single"],
              stdin=b'echo "single shell $0"\n')

# No /etc/inittab: the built-in table runs rcS, then asks on the console and vc/2..4.
builtin = Boot("builtin", None, stdin=b"\necho askfirst shell\n",
               etc_files={"init.d/rcS": ("#!/bin/sh\necho rcS ran\n", 0o755)})

# An askfirst entry on a real terminal: its own session on it, and sane modes set.
tty_master, tty_slave = os.openpty()
tty_name = os.ttyname(tty_slave)
attrs = termios.tcgetattr(tty_slave)
attrs[0] &= ~termios.ICRNL
attrs[3] &= ~termios.ECHOE
attrs[6][termios.VKILL] = b"\x18"
termios.tcsetattr(tty_slave, termios.TCSANOW, attrs)
on_tty = Boot("tty", "%s::askfirst:/bin/sh -c 'stty -a; echo on $(tty) > /dev/tty'\n" % tty_name[5:])

# CONSOLE names init's console; reads on it block, so the prompt waits for Enter.
console_master, console_slave = os.openpty()
console_name = os.ttyname(console_slave)
on_console = Boot("console", "::askfirst:/bin/sh -c 'echo started on $(tty)'\n",
                  env=dict(CLEAN_ENV, CONSOLE=console_name))

# --- reload, Ctrl-Alt-Del, pause and restart on one running init -------------------
RELOAD_TAB = """::respawn:/bin/sh -c 'trap "echo term old; exit" TERM; echo up old; sleep 60 & wait'
::respawn:/bin/sh -c 'trap "echo term kept; exit" TERM; echo up kept; sleep 60 & wait'
::respawn:/bin/sh -c 'echo x >> {dir}/ticks'
::ctrlaltdel:/bin/echo ctrl alt del
::restart:/bin/sh -c 'echo "restarted as $$"; exec sleep 60'
"""
live = Boot("live", RELOAD_TAB)
ticks = live.dir + "/ticks"


def tick_count():
    try:
        with open(ticks) as f:
            return len(f.read().split())
    except OSError:
        return 0


check("live_started", live.wait_for(b"up old") and live.wait_for(b"up kept"), live.out)
with open(live.dir + "/etc/inittab", "w") as f:
    f.write(RELOAD_TAB.replace("{dir}", live.dir).split("\n", 1)[1] +
            "::respawn:/bin/sh -c 'echo up new; sleep 60 & wait'\n")
# init -q from a process inside the namespace asks its process 1 to reload.
r = subprocess.run(["nsenter", "-t", str(live.init_pid()), "-p", "-m", os.path.join(BIN, "init"), "-q"],
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
check("init_q_status", r.returncode == 0, repr(r))
check("reload_logged", live.wait_for(b"reloading /etc/inittab"), live.out)
check("reload_ends_removed_entry", live.wait_for(b"term old"), live.out)
check("reload_starts_new_entry", live.wait_for(b"up new"), live.out)
time.sleep(1.2)
check("reload_keeps_running_entry",
      b"term kept" not in live.lines() and live.lines().count(b"up kept") == 1, live.out)

live.signal(signal.SIGINT)
check("sigint_runs_ctrlaltdel", live.wait_for(b"ctrl alt del"), live.out)

live.signal(signal.SIGTSTP)
time.sleep(1.5)
paused = tick_count()
time.sleep(2.2)
check("sigtstp_pauses_respawning", tick_count() == paused, (paused, tick_count()))
live.signal(signal.SIGCONT)
time.sleep(2.5)
check("sigcont_resumes_respawning", tick_count() > paused, (paused, tick_count()))

live.signal(signal.SIGQUIT)
check("sigquit_execs_restart_entry", live.wait_for(b"restarted as 1", timeout=6), live.out)
lines = live.lines()
check("restart_after_shutdown_sequence",
      in_order(lines, [b"The system is going down NOW!", b"Sent SIGTERM to all processes",
                       b"Sent SIGKILL to all processes", b"restarted as 1"]), live.out)
# The kept daemon's trap shows that the shutdown's SIGTERM reached every process.
check("shutdown_terminates_every_process",
      in_order(lines, [b"The system is going down NOW!", b"term kept"]), live.out)
live.kill()

# --- results of the boots started above ----------------------------------------------
status = main.end()
elapsed = time.time() - main.started
lines = main.lines()
check("reboot_ends_namespace_as_restart", status == -signal.SIGHUP, (status, main.out))
check("startup_order", in_order(lines, [
    b"B", b"A", b"C", b"x y", b"a  b", b"shutdown entry", b"The system is going down NOW!",
    b"Sent SIGTERM to all processes", b"Sent SIGKILL to all processes",
    b"Requesting system reboot"]), main.out)
check("long_command_runs_whole",
      b"long %s end" % LONG_WORDS.encode() in lines, main.out)
check("long_shell_command_runs_whole",
      b"quoted %s end" % LONG_WORDS.encode() in lines, main.out)
check("repeated_entry_runs_once_at_later_place",
      lines.count(b"A") == 1 and lines.count(b"C") == 1, main.out)
check("bad_lines_reported_by_physical_number",
      b"Bad inittab entry at line 6" in lines and b"Bad inittab entry at line 7" in lines
      and b"never" not in lines, main.out)
check("terminal_with_and_without_dev_prefix",
      lines.count(b"can't open /dev/nosuchtty: No such file or directory") == 2, main.out)
check("banner_logged", any(l.startswith(b"init started: OmniBin v") for l in lines), main.out)
env = open(main.dir + "/env").read().split("\n")
for want in ("HOME=/", "PATH=/sbin:/usr/sbin:/bin:/usr/bin:/gw/bin",
             "LD_LIBRARY_PATH=/lib:/gw/lib", "SHELL=/bin/sh", "USER=root", "RUNLEVEL=3",
             "TERM=vt102"):
    check("exports_" + want.split("=")[0], want in env, env)
cmdline = open(main.dir + "/cmdline", "rb").read()
if under_emulation():
    print("SKIP shows_as_plain_init: process 1 is the emulator, with arguments of its own")
else:
    check("shows_as_plain_init",
          cmdline.startswith(b"init\0") and cmdline[4:].strip(b"\0") == b"", cmdline)
check("leading_dash_kept_in_argv0",
      open(main.dir + "/argv0").read() == "-/usr/bin/python3", "")
respawns = len(open(main.dir + "/respawns").read().split())
check("respawn_at_most_once_a_second", 2 <= respawns <= int(elapsed) + 1, (respawns, elapsed))

for name, boot in halts.items():
    status = boot.end()
    lines = boot.lines()
    check(name + "_ends_namespace_as_halt", status == -signal.SIGINT, (status, boot.out))
    check(name + "_runs_shutdown_then_requests",
          in_order(lines, [b"down " + name.encode(), b"The system is going down NOW!",
                           b"Requesting system " + name.encode()]), boot.out)

time.sleep(max(0.0, single.started + 1.5 - time.time()))
single.kill()
check("single_user_login_shell", b"single shell -/bin/sh" in single.lines(), single.out)
check("single_user_skips_table", b"from the table" not in single.out, single.out)

builtin.wait_for(b"can't open /dev/vc/4: No such file or directory", timeout=5)
builtin.kill()
lines = builtin.lines()
check("builtin_runs_rcS", b"rcS ran" in lines, builtin.out)
check("builtin_asks_on_console",
      b"\nPlease press Enter to activate this console. " in builtin.out
      and b"askfirst shell" in lines, builtin.out)
check("builtin_asks_on_vc", all(b"can't open /dev/vc/%d: No such file or directory" % n in lines
                                for n in (2, 3, 4)), builtin.out)

def read_tty_until(text, timeout=5.0, master=tty_master):
    seen = b""
    deadline = time.time() + timeout
    os.set_blocking(master, False)
    while text not in seen and time.time() < deadline:
        try:
            seen += os.read(master, 4096)
        except BlockingIOError:
            time.sleep(0.05)
    return seen


prompt = read_tty_until(b"Please press Enter to activate this console. ")
check("askfirst_prompts_on_its_terminal",
      prompt.endswith(b"\nPlease press Enter to activate this console. "), prompt)
os.write(tty_master, b"\n")
shown = read_tty_until(b"on " + tty_name.encode())
on_tty.kill()
os.close(tty_master)
os.close(tty_slave)
words = shown.replace(b";", b" ").split()
check("askfirst_runs_with_terminal_as_controlling_tty",
      (b"on " + tty_name.encode()) in shown, shown)
check("askfirst_terminal_modes_reset",
      all(w in words for w in (b"icrnl", b"ixon", b"ixoff", b"-imaxbel", b"echoe", b"hupcl",
                               b"echoctl", b"iexten", b"^U", b"^?")), shown)

seen = read_tty_until(b"Please press Enter to activate this console. ", master=console_master)
check("console_gets_messages_and_prompt",
      b"init started: OmniBin v" in seen and b"Please press Enter" in seen, seen)
seen = read_tty_until(b"started on", timeout=1.0, master=console_master)
check("console_prompt_waits_for_enter", b"started on" not in seen, seen)
os.write(console_master, b"\n")
seen = read_tty_until(b"started on " + console_name.encode(), master=console_master)
check("console_runs_entry_after_enter", b"started on " + console_name.encode() in seen, seen)
on_console.kill()
os.close(console_master)
os.close(console_slave)

# --- init -q without the right to signal process 1 ----------------------------------
r = run("/bin/sh", "-c", "%s %s -q; echo $?" % (" ".join(as_user()), applet("init")),
        wrap=namespace_wrap(pid=True))
check("init_q_refused_status_255", r.out == b"255\n", repr(r))

# --- a fatal error in process 1 sleeps instead of ending it -------------------------
# A root directory nobody may read, and no /dev/null: the descriptor check cannot find a
# spare descriptor and fails. The program and its libraries are copied in.
def copy_with_libraries(root):
    real = os.path.realpath(applet("init"))
    shutil.copy(real, root + "/init")
    r = subprocess.run(["ldd", real], stdout=subprocess.PIPE, text=True)
    for line in r.stdout.splitlines():
        for word in line.split():
            if word.startswith("/") and os.path.exists(word):
                os.makedirs(root + os.path.dirname(word), exist_ok=True)
                shutil.copy(word, root + word)


if under_emulation():
    print("SKIP fatal_error_sleeps: needs native libraries")
else:
    root = os.path.join(SCRATCH, "fatal-root")
    os.makedirs(root)
    copy_with_libraries(root)
    os.chmod(root, 0o311)
    proc = subprocess.Popen(namespace_wrap(pid=True) + ["chroot", "--userspec=65534:65534",
                                                        root, "/init"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=CLEAN_ENV)
    try:
        proc.wait(2.5)
        check("fatal_error_sleeps", False, "ended with %r: %r" % (proc.returncode,
                                                                 proc.stderr.read()))
    except subprocess.TimeoutExpired:
        fatal = Boot.__new__(Boot)
        fatal.proc = proc
        os.kill(Boot.init_pid(fatal), signal.SIGKILL)
        err = proc.communicate(timeout=5)[1]
        # (unshare reports the kill; a sanitizer runtime may warn that /proc is missing)
        check("fatal_error_sleeps",
              b"init: can't open '/': Permission denied" in err.split(b"\n"), err)

shutil.rmtree(SCRATCH, ignore_errors=True)
finish()
