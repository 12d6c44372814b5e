"""kill and killall against real processes in a fresh PID namespace."""
import os
import shutil
import tempfile

from harness import (Case, Re, applet, check, finish, namespace_wrap, require_root, run,
                     run_cases, under_emulation)

# Signal numbers are the processor family's: the target lane runs MIPS, which differs.
NAMES = (b"HUP INT QUIT ILL TRAP ABRT EMT FPE KILL BUS SEGV SYS PIPE ALRM TERM USR1 USR2 CHLD "
         b"PWR WINCH URG POLL STOP TSTP CONT TTIN TTOU VTALRM PROF XCPU XFSZ") if under_emulation() \
    else (b"HUP INT QUIT ILL TRAP ABRT BUS FPE KILL USR1 SEGV USR2 PIPE ALRM TERM STKFLT CHLD "
          b"CONT STOP TSTP TTIN TTOU URG XCPU XFSZ VTALRM PROF WINCH POLL PWR SYS")
SIGNAL_LIST = b"".join(n + b"\n" for n in NAMES.split())

run_cases([
    Case("list_all", "kill", ["-l"], out=SIGNAL_LIST),
    Case("list_number", "kill", ["-l", "9"], out=b"KILL\n"),
    Case("list_exit_status", "kill", ["-l", "137"], out=b"KILL\n"),
    Case("list_name", "kill", ["-l", "term"], out=b"15\n"),
    Case("list_prefixed_name", "kill", ["-l", "SIGhup", "2"], out=b"1\nINT\n"),
    Case("list_unknown", "kill", ["-l", "bogus"], status=1, err=b"kill: unknown signal 'bogus'\n"),
    Case("bad_signal", "kill", ["-bogus", "1"], status=1, err=b"kill: bad signal name 'bogus'\n"),
    Case("nobody", "kill", [], status=1, err=b"kill: you need to specify whom to kill\n"),
    Case("signal_only", "kill", ["-9"], status=1, err=b"kill: you need to specify whom to kill\n"),
    Case("bad_pid", "kill", ["12x"], status=1, err=b"kill: bad pid '12x'\n"),
    Case("two_bad_pids", "kill", ["12x", "y"], status=2,
         err=b"kill: bad pid '12x'\nkill: bad pid 'y'\n"),
    Case("missing_pid", "kill", ["-0", "999999999"], status=1,
         err=b"kill: cannot kill pid 999999999: No such process\n"),
    Case("killall_quiet_missing", "killall", ["-q", "nosuchname"], status=1, err=b""),
    Case("killall_missing", "killall", ["nosuchname"], status=1,
         err=b"killall: nosuchname: no process killed\n"),
    Case("killall_quiet_alone", "killall", ["-q"], status=1, err=Re(b"Usage: killall ")),
])

require_root()

# Each way of naming the signal ends a sleeping process with SIGKILL.
for form in ("-9", "-s KILL", "-SIGKILL", "-kill"):
    r = run("/bin/sh", "-c", 'sleep 30 & p=$!; "%s" %s $p; wait $p; echo "status $?"'
            % (applet("kill"), form))
    check("kill_form_" + form, r.out == b"status 137\n", repr(r))

# killall finds a process by comm and one whose name is longer than the kernel's
# 15 characters (through its command line), and never signals itself: matching only
# itself is not a failure, and it lives to report status 0 rather than 143.
tmp = tempfile.mkdtemp(prefix="omni-killall-")
try:
    long_name = os.path.join(tmp, "a-very-long-program-name")
    shutil.copy("/bin/sleep", long_name)
    script = ('sleep 30 & a=$!; "%s" 30 & b=$!; sleep 0.3; '
              '"%s" sleep a-very-long-program-name; echo "rc $?"; '
              'wait $a; echo "a $?"; wait $b; echo "b $?"; "%s" killall; echo "self $?"'
              % (long_name, applet("killall"), applet("killall")))
    r = run("/bin/sh", "-c", script, wrap=namespace_wrap(pid=True))
    check("killall_by_name", r.out == b"rc 0\na 143\nb 143\nself 0\n", repr(r))
finally:
    shutil.rmtree(tmp)

# Every way of naming a process: comm, a 15-character comm confirmed by the script named
# as the second argument, argv[0], and the executable when comm and argv[0] say neither.
tmp = tempfile.mkdtemp(prefix="omni-killall-")
try:
    with open(tmp + "/a-very-long-script-name", "w") as f:
        f.write("#!/bin/sh\nsleep 30\n")
    os.chmod(tmp + "/a-very-long-script-name", 0o755)
    shutil.copy("/bin/sleep", tmp + "/a-long-executable-name")
    names = ["sleep", "a-very-long-script-name", "renamed-argv0", "a-long-executable-name",
             "sleepy", "a-very-long-scr"]
    script = ("sleep 30 & %s/a-very-long-script-name & "
              "bash -c 'exec -a renamed-argv0 sleep 30' & "
              "bash -c 'exec -a zz %s/a-long-executable-name 30' & sleep 0.5; "
              % (tmp, tmp) +
              "".join('"%s" -q -0 %s; echo "%s $?"; ' % (applet("killall"), n, n) for n in names))
    r = run("/bin/sh", "-c", script, wrap=namespace_wrap(pid=True))
    check("killall_every_kind_of_name", r.out == b"sleep 0\na-very-long-script-name 0\n"
          b"renamed-argv0 0\na-long-executable-name 0\nsleepy 1\na-very-long-scr 1\n", repr(r))
finally:
    shutil.rmtree(tmp)
finish()
