"""watchdog fed into a FIFO standing in for the device: the NUL feeds at the interval,
the magic "V" on a terminating signal, detaching only after the checks that can fail.
"""
import os
import select
import signal
import subprocess
import tempfile
import time

from harness import Case, Re, applet, check, finish, run_cases

# A FIFO refuses the device requests (an emulator may name another error).
IOCTL_WARNINGS = Re(rb"^watchdog: WDIOC_SETOPTIONS: [^\n]+\nwatchdog: WDIOC_SETTIMEOUT: [^\n]+\n$")
USAGE = Re(rb"\nUsage: watchdog \[-t N\[ms\]\] \[-T N\[ms\]\] \[-F\] DEV\n\n$")


def collect(fd, seconds):
    """Everything the device receives during `seconds`."""
    data = b""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return data
        if select.select([fd], [], [], left)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                return data
            data += chunk


def until_eof(fd, seconds=5):
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
    return data


def fifo_device(tmp):
    path = os.path.join(tmp, "watchdog")
    os.mkfifo(path)
    # Opened first, so the watchdog's write-only open does not wait for a reader.
    return path, os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def holder_of(path):
    """The process that has `path` open as descriptor 3."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue  # this script's own reader may be descriptor 3 too
        try:
            if os.readlink("/proc/%s/fd/3" % pid) == path:
                return int(pid)
        except OSError:
            pass
    return None


with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
    # Bad numbers are reported before the device is opened (a FIFO without a reader
    # would block the open) and before detaching, with status 1.
    os.mkfifo(tmp + "/noreader")
    run_cases([
        Case("bad_reset_number", "watchdog", ["-T", "x", tmp + "/noreader"], status=1,
             err=b"watchdog: invalid number 'x'\n", timeout=5),
        Case("seconds_suffix_is_invalid", "watchdog", ["-t", "5s", tmp + "/noreader"],
             status=1, err=b"watchdog: invalid number '5s'\n", timeout=5),
        Case("missing_device_reported", "watchdog", [tmp + "/nodev"], status=1,
             err=("watchdog: can't open '%s/nodev': No such file or directory\n" % tmp).encode()),
        Case("no_device_shows_usage", "watchdog", [], status=1, err=USAGE),
        Case("two_devices_show_usage", "watchdog", ["a", "b"], status=1, err=USAGE),
    ])

    # A signal while the open still waits (a FIFO without reader) ends the run without
    # writing "V" into whatever descriptor 3 the caller left open.
    spill_r, spill_w = os.pipe()
    p = subprocess.Popen(["sh", "-c", 'exec "$0" "$@" 3>&%d' % spill_w, applet("watchdog"),
                          "-F", tmp + "/noreader"], pass_fds=(spill_w,))
    time.sleep(0.3)
    p.send_signal(signal.SIGTERM)
    p.wait(5)
    os.close(spill_w)
    spilled = os.read(spill_r, 100)
    os.close(spill_r)
    check("signal_before_device_writes_nothing", p.returncode == 0 and spilled == b"",
          (p.returncode, spilled))

    # Foreground: a feed at once, then one per interval; SIGTERM writes "V" and exits 0.
    path, reader = fifo_device(tmp)
    p = subprocess.Popen([applet("watchdog"), "-F", "-T", "10", "-t", "100ms", path],
                         stderr=subprocess.PIPE)
    fed = collect(reader, 0.55)
    p.send_signal(signal.SIGTERM)
    rest = until_eof(reader)
    p.wait(5)
    err = p.stderr.read()
    check("feeds_nul_bytes_at_interval", set(fed) == {0} and 3 <= len(fed) <= 7, fed)
    check("term_writes_magic_close", rest.endswith(b"V") and set(rest[:-1]) <= {0}, rest)
    check("term_exits_0", p.returncode == 0, p.returncode)
    check("ioctl_failures_only_warn", IOCTL_WARNINGS.matches(err), err)
    os.close(reader)
    os.unlink(path)

    # Every stop signal of the list disarms the same way.
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGUSR1, signal.SIGALRM):
        path, reader = fifo_device(tmp)
        p = subprocess.Popen([applet("watchdog"), "-F", path], stderr=subprocess.DEVNULL)
        first = collect(reader, 0.2)
        p.send_signal(sig)
        rest = until_eof(reader)
        p.wait(5)
        check("signal_%s_writes_V" % sig.name, first == b"\0" and rest == b"V" and
              p.returncode == 0, (first, rest, p.returncode))
        os.close(reader)
        os.unlink(path)

    # An interval whose microseconds pass 2^32 still waits that long: one feed only.
    path, reader = fifo_device(tmp)
    p = subprocess.Popen([applet("watchdog"), "-F", "-t", "4295", path],
                         stderr=subprocess.DEVNULL)
    fed = collect(reader, 0.6)
    p.send_signal(signal.SIGTERM)
    rest = until_eof(reader)
    p.wait(5)
    check("long_interval_not_wrapped", fed == b"\0" and rest == b"V", (fed, rest))
    os.close(reader)
    os.unlink(path)

    # Background: the caller gets 0 at once; the fed child lives on in its own session
    # in "/", standard descriptors on /dev/null, the device still on descriptor 3.
    path, reader = fifo_device(tmp)
    pid = None
    try:
        r = subprocess.run([applet("watchdog"), "-t", "100ms", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=5)
        check("background_caller_status_0", r.returncode == 0 and r.stderr == b"", repr(r))
        deadline = time.monotonic() + 5
        while pid is None and time.monotonic() < deadline:
            pid = holder_of(path)
            time.sleep(0.02)
        check("background_child_found", pid is not None)
        if pid:
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            check("background_new_session", int(fields[3]) == pid, fields[:4])
            check("background_in_root", os.readlink("/proc/%d/cwd" % pid) == "/")
            check("background_std_on_null",
                  all(os.readlink("/proc/%d/fd/%d" % (pid, n)) == "/dev/null" for n in (0, 1, 2)))
            fed = collect(reader, 0.35)
            check("background_feeds", len(fed) >= 3 and set(fed) == {0}, fed)
            os.kill(pid, signal.SIGTERM)
            rest = until_eof(reader)
            check("background_term_writes_V", rest.endswith(b"V"), rest)
            pid = None
    finally:
        if pid:
            os.kill(pid, signal.SIGKILL)
        os.close(reader)
finish()
