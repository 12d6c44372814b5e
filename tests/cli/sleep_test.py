"""sleep: whole seconds up to 2^32-1, strict numbers, extra arguments ignored."""
import signal
import subprocess
import time

from harness import Case, Re, applet, check, finish, run_cases

USAGE = Re(rb"\nUsage: sleep N\n\n$")

run_cases([
    Case("zero_returns_at_once", "sleep", ["0"]),
    Case("no_argument_shows_usage", "sleep", [], err=USAGE, status=1),
    Case("word_is_invalid", "sleep", ["x"], err=b"sleep: invalid number 'x'\n", status=1),
    Case("negative_is_invalid", "sleep", ["-1"], err=b"sleep: invalid number '-1'\n", status=1),
    Case("plus_is_invalid", "sleep", ["+1"], err=b"sleep: invalid number '+1'\n", status=1),
    Case("suffix_is_invalid", "sleep", ["1s"], err=b"sleep: invalid number '1s'\n", status=1),
    Case("fraction_is_invalid", "sleep", ["0.5"], err=b"sleep: invalid number '0.5'\n",
         status=1),
    Case("past_32_bits_is_invalid", "sleep", ["4294967296"],
         err=b"sleep: invalid number '4294967296'\n", status=1),
])

# One second, and the second argument does not add to it.
start = time.monotonic()
r = subprocess.run([applet("sleep"), "1", "2"])
took = time.monotonic() - start
check("waits_first_argument_only", r.returncode == 0 and 0.95 <= took < 2.5, (r, took))

# The largest count is a long wait, not one cut to a few seconds by a narrow type.
p = subprocess.Popen([applet("sleep"), "4294967295"])
time.sleep(0.5)
still_running = p.poll() is None
p.send_signal(signal.SIGTERM)
p.wait(5)
check("largest_count_keeps_sleeping", still_running and p.returncode == -signal.SIGTERM,
      p.returncode)
finish()
