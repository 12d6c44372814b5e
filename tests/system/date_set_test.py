"""date: setting the clock without the right to do so warns, prints the time, ends with 1.

Only the refusal path is tested: every run goes without CAP_SYS_TIME (checked with a
probe first), and the TIME asked for is the current second, so that even a fault
could not move this machine's clock noticeably.
"""
import os
import subprocess
import time

from harness import Case, applet, as_user, finish, run_cases, skip_all

DROP = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time", "--"]
CAP_SYS_TIME = 1 << 25
ENV = {"TZ": "UTC0", "LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def lacks_sys_time(wrap):
    """True when a command run under `wrap` can by no means set the clock."""
    try:
        status = subprocess.run(wrap + ["cat", "/proc/self/status"], stdout=subprocess.PIPE,
                                check=True).stdout.decode()
    except (OSError, subprocess.CalledProcessError):
        return False
    caps = {k: int(v, 16) for k, v in (line.split(":\t") for line in status.splitlines()
                                      if line.startswith("Cap"))}
    return not any(caps[k] & CAP_SYS_TIME for k in ("CapPrm", "CapEff", "CapAmb", "CapInh"))


wraps = []
if os.geteuid() == 0:
    wraps.append(("without_capability", DROP))
    # Only when the build tree is open to that user; showing the time sets nothing.
    if subprocess.run(DROP + as_user() + [applet("date"), "+x"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        wraps.append(("as_user", DROP + as_user()))
else:
    wraps.append(("unprivileged", []))
wraps = [(name, w) for name, w in wraps if lacks_sys_time(w)]
if not wraps:
    skip_all("no way to run without CAP_SYS_TIME")

REFUSED = b"date: cannot set date: Operation not permitted\n"
cases = []
for label, wrap in wraps:
    now = time.gmtime()
    text = time.strftime("%Y%m%d%H%M.%S", now)
    shown = time.strftime("%a %b %e %H:%M:%S UTC %Y\n", now).encode()
    mmddhhmm = time.strftime("%m%d%H%M", now)
    cases += [
        Case("set_option_%s" % label, "date", ["-u", "-s", text], env=ENV, wrap=wrap or None,
             out=shown, err=REFUSED, status=1),
        Case("set_operand_%s" % label, "date", ["-u", text], env=ENV, wrap=wrap or None,
             out=shown, err=REFUSED, status=1),
        # The printed time is the parsed one, in the format asked for.
        Case("set_operand_format_%s" % label, "date", ["-u", "+%m%d%H%M %S", mmddhhmm],
             env=ENV, wrap=wrap or None, out=("%s 00\n" % mmddhhmm).encode(), err=REFUSED,
             status=1),
        # A TIME that does not parse never reaches the clock.
        Case("set_invalid_%s" % label, "date", ["-s", "12:3x"], env=ENV, wrap=wrap or None,
             err=b"date: invalid date '12:3x'\n", status=1),
    ]
run_cases(cases)
finish()
