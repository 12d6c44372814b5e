"""halt, poweroff and reboot, always inside a fresh PID namespace.

Process 1 there is a shell that reports the signals it catches. With -f the call reaches
the kernel, which in a child namespace ends that namespace's process 1 (SIGHUP for a
restart, SIGINT for halt and power-off) and leaves the machine alone.
"""
import os
import signal
import subprocess
import tempfile
import time

from harness import (Case, applet, as_user, check, finish, have, namespace_wrap, require_root,
                     run, run_cases, under_emulation)

require_root()

PID_NS = namespace_wrap(pid=True)
# Process 1 of the namespace: traps the three requests, then runs the command.
CATCHER = ['sh', '-c', 'trap "echo USR1" USR1; trap "echo USR2" USR2; trap "echo TERM" TERM; '
           '"$@"; echo "status $?"', 'sh']
WRAP = PID_NS + CATCHER

run_cases([
    Case("halt_signals_usr1", "halt", [], wrap=WRAP, out=b"USR1\nstatus 0\n"),
    Case("poweroff_signals_usr2", "poweroff", ["-n"], wrap=WRAP, out=b"USR2\nstatus 0\n"),
    Case("reboot_signals_term", "reboot", ["-i"], wrap=WRAP, out=b"TERM\nstatus 0\n"),
    Case("w_only_waits", "halt", ["-w", "-d", "0"], wrap=WRAP, out=b"status 0\n"),
    Case("bad_delay", "reboot", ["-d", "soon"], wrap=WRAP, out=b"status 1\n",
         err=b"reboot: invalid number 'soon'\n"),
    Case("not_permitted_to_signal", "poweroff", [], wrap=WRAP + as_user(), out=b"status 1\n",
         err=b"poweroff: Operation not permitted\n"),
    Case("not_permitted_to_reboot", "reboot", ["-f"], wrap=WRAP + as_user(), out=b"status 1\n",
         err=b"reboot: Operation not permitted\n"),
])

# -d sleeps before it signals.
start = time.time()
r = run("reboot", "-d", "1", wrap=WRAP)
check("delay_then_signal", r.out == b"TERM\nstatus 0\n" and time.time() - start >= 1.0, repr(r))

# -f: the kernel ends the namespace the way it ends it for each request.
for name, sig in (("reboot", signal.SIGHUP), ("halt", signal.SIGINT),
                  ("poweroff", signal.SIGINT)):
    r = run(name, "-f", wrap=PID_NS)
    check(name + "_f_reaches_kernel", r.status == -sig, repr(r))

# The command value and the sync, watched from outside the namespace.
if under_emulation() or not have("strace"):
    print("SKIP traced calls: needs strace on a native build")
else:
    TRACED = [
        ("halt_f_syncs_then_halts", "halt", ["-f"], [b"sync()", b"LINUX_REBOOT_CMD_HALT"]),
        ("poweroff_nf_skips_sync", "poweroff", ["-n", "-f"], [b"LINUX_REBOOT_CMD_POWER_OFF"]),
        ("reboot_f_restarts", "reboot", ["-f"], [b"sync()", b"LINUX_REBOOT_CMD_RESTART"]),
        ("reboot_n_signals_without_sync", "reboot", ["-n"], [b"kill(1, SIGTERM)"]),
    ]
    with tempfile.TemporaryDirectory(prefix="omni-halt-") as tmp:
        for name, program, args, expected in TRACED:
            trace = os.path.join(tmp, name)
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=sync,reboot,kill", "-o", trace]
                           + PID_NS + [applet(program)] + args,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
            text = open(trace, "rb").read()
            calls = [line.split(None, 1)[1] for line in text.splitlines() if b" " in line]
            # unshare's own calls are kill(its own pid, ...) after the namespace ends.
            ours = [c for c in calls if c.startswith((b"sync(", b"reboot(", b"kill(1,"))]
            found = all(any(want in c for c in ours) for want in expected)
            check(name, found and (b"sync()" in expected) == any(c.startswith(b"sync(")
                                                                for c in ours), text)
finish()
