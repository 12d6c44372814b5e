"""Runs the real binary under applet names and checks what it does.

A test script builds a table of Case rows and hands it to run_cases(); each row
runs one command and compares standard output, standard error and the status.
See tests/README.md for the whole interface.
"""
import contextlib
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BIN_DIR = os.environ.get("OMNIBIN_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "bin")

SKIP = 77  # ctest reads this status as "skipped"


def applet(name):
    """Path of the link that runs applet `name`."""
    return os.path.join(BIN_DIR, name)


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __repr__(self):
        return "status=%r\n  out=%r\n  err=%r" % (self.status, self.out, self.err)


def _bytes(v):
    if v is None or isinstance(v, bytes):
        return v
    return v.encode()


def run(name, *args, stdin=b"", env=None, cwd=None, argv0=None, wrap=None, timeout=20,
        path=None, extra_env=None):
    """Runs applet `name` (or an absolute program path) with `args`.

    argv0 overrides what the program sees as argv[0]; wrap is a list of words put
    in front of the command (unshare, setpriv, ...); env replaces the environment,
    extra_env adds to it.
    """
    program = name if os.path.isabs(name) else (path or applet(name))
    argv = [argv0 if argv0 is not None else program] + [str(a) for a in args]
    full_env = dict(os.environ) if env is None else dict(env)
    for keep in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        # A sanitizer report must fail the case even when the case sets its own env.
        if keep in os.environ:
            full_env.setdefault(keep, os.environ[keep])
    if extra_env:
        full_env.update(extra_env)
    cmd = argv
    exe = program
    if wrap:
        cmd = list(wrap) + [program] + argv[1:]
        exe = None
        if argv0 is not None:
            # exec -a keeps the wrapper honest about argv[0].
            cmd = list(wrap) + ["bash", "-c", 'exec -a "$0" "$@"', argv0, program] + argv[1:]
    proc = subprocess.run(cmd, executable=exe, input=_bytes(stdin), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=full_env, cwd=cwd, timeout=timeout)
    return Result(proc.returncode, proc.stdout, proc.stderr)


def sh(command, **kw):
    """Runs a command line with this machine's /bin/sh (for setup, not for the tests)."""
    return subprocess.run(command, shell=True, check=kw.pop("check", True),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Re:
    """Expected text given as a regular expression (searched, bytes)."""

    def __init__(self, pattern, flags=re.S):
        self.rx = re.compile(_bytes(pattern), flags)

    def matches(self, actual):
        return self.rx.search(actual) is not None

    def __repr__(self):
        return "Re(%r)" % self.rx.pattern


class Case:
    """One row of a table: what to run and what must come out.

    out/err: exact bytes or str, Re(...), a callable(actual) -> bool, or None to
    ignore. status: an int, or None to ignore. setup(tmpdir) runs first in a fresh
    temporary directory, which is also the working directory unless cwd is given.
    """

    def __init__(self, name, applet, args=(), stdin=b"", out=b"", err=b"", status=0,
                 env=None, extra_env=None, cwd=None, setup=None, argv0=None, wrap=None,
                 check=None, timeout=20):
        self.__dict__.update(locals())
        del self.__dict__["self"]


def _matches(expected, actual):
    if expected is None:
        return True
    if isinstance(expected, Re):
        return expected.matches(actual)
    if callable(expected):
        return bool(expected(actual))
    return _bytes(expected) == actual


_results = {"passed": 0, "failed": 0, "skipped": 0}


def passed(name):
    _results["passed"] += 1


def failed(name, detail):
    _results["failed"] += 1
    sys.stdout.write("FAIL %s\n  %s\n" % (name, detail))


def skipped(name, reason):
    _results["skipped"] += 1
    sys.stdout.write("SKIP %s: %s\n" % (name, reason))


def check(name, condition, detail=""):
    """Records a plain assertion made by a script outside a table."""
    if condition:
        passed(name)
    else:
        failed(name, detail)
    return condition


def run_case(case):
    with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
        if case.setup:
            case.setup(tmp)
        args = [a.replace("{tmp}", tmp) if isinstance(a, str) else a for a in case.args]
        try:
            r = run(case.applet, *args, stdin=case.stdin, env=case.env,
                    extra_env=case.extra_env, cwd=case.cwd or tmp, argv0=case.argv0,
                    wrap=case.wrap, timeout=case.timeout)
        except subprocess.TimeoutExpired:
            failed(case.name, "timed out")
            return
        problems = []
        if case.status is not None and r.status != case.status:
            problems.append("status %r, expected %r" % (r.status, case.status))
        if not _matches(case.out, r.out):
            problems.append("stdout %r, expected %r" % (r.out, case.out))
        if not _matches(case.err, r.err):
            problems.append("stderr %r, expected %r" % (r.err, case.err))
        if case.check and not problems:
            msg = case.check(tmp, r)
            if msg:
                problems.append(msg)
        if problems:
            failed(case.name, "\n  ".join(problems))
        else:
            passed(case.name)


def run_cases(cases):
    for case in cases:
        run_case(case)


def finish():
    """Prints the closing line and exits: 1 on any failure, 77 if all were skipped."""
    r = _results
    line = "%d passed, %d failed" % (r["passed"], r["failed"])
    if r["skipped"]:
        line += ", %d skipped" % r["skipped"]
    print(line)
    if r["failed"]:
        sys.exit(1)
    if r["skipped"] and not r["passed"]:
        sys.exit(SKIP)
    sys.exit(0)


def skip_all(reason):
    print("SKIP: %s" % reason)
    sys.exit(SKIP)


def require_root():
    if os.geteuid() != 0:
        skip_all("needs root")


def have(program):
    return shutil.which(program) is not None


def under_emulation():
    """True when the binary is not native to this machine (the target lane)."""
    return os.environ.get("OMNIBIN_EMULATED") == "1"


# --- namespaces -----------------------------------------------------------

def namespace_wrap(pid=False, mount=False, uts=False, net=False, binds=None, setup=None,
                   proc=None):
    """Words to put in front of a command to run it in fresh namespaces.

    binds maps a fixture path to the path it is bound over (/etc/hosts, ...), in a
    private mount namespace; setup is a shell snippet run inside first. proc is a
    fixture /proc tree: it is bound over /proc with the real /proc/self kept
    reachable through it (sanitizer runtimes and the C library read it).
    """
    words = ["unshare"]
    if mount or binds or setup or proc:
        words += ["--mount", "--propagation", "private"]
    if pid:
        words += ["--pid", "--fork", "--mount-proc"]
    if uts:
        words += ["--uts"]
    if net:
        words += ["--net"]
    script = []
    if proc:
        real = os.path.join(proc, ".real")
        os.makedirs(real, exist_ok=True)
        for link in ("self", "thread-self"):
            if not os.path.lexists(os.path.join(proc, link)):
                os.symlink(".real/" + link, os.path.join(proc, link))
        script.append("mount --bind /proc %s && mount --rbind %s /proc"
                      % (shlex.quote(real), shlex.quote(proc)))
    for src, dst in (binds or {}).items():
        script.append("mount --bind %s %s" % (shlex.quote(src), shlex.quote(dst)))
    if setup:
        script.append(setup)
    if script:
        script.append('exec "$@"')
        words += ["--", "sh", "-c", "; ".join(script), "sh"]
    else:
        words += ["--"]
    return words


def run_in_namespaces(name, *args, ns=None, **kw):
    """run() inside namespace_wrap(**ns)."""
    return run(name, *args, wrap=namespace_wrap(**(ns or {})), **kw)


def as_user(uid=65534, gid=65534):
    """Words that run a command as an unprivileged user (setpriv)."""
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", "--"]


# --- peers ----------------------------------------------------------------

def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, host="127.0.0.1", timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with contextlib.suppress(OSError), socket.create_connection((host, port), 0.2):
            return True
        time.sleep(0.05)
    return False


@contextlib.contextmanager
def peer(argv, port=None, ready=None, cwd=None, env=None, timeout=10.0):
    """Starts a peer server, waits until it is ready, stops it afterwards.

    Ready means: the TCP port accepts connections, or ready() returns true, or
    (with neither) a short pause.
    """
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        if port is not None:
            if not wait_for_port(port, timeout=timeout):
                raise RuntimeError("peer %s did not listen on %d: %s" % (
                    argv[0], port, proc.stderr.read1(4096) if proc.poll() is not None else ""))
        elif ready is not None:
            deadline = time.time() + timeout
            while not ready():
                if time.time() > deadline:
                    raise RuntimeError("peer %s not ready" % argv[0])
                time.sleep(0.05)
        else:
            time.sleep(0.3)
        yield proc
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, 15)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()


# The environment for running a classic peer tool: its C-locale output, this PATH.
PEER_ENV = {"LC_ALL": "C", "PATH": os.environ["PATH"]}


def lay(tmp, files):
    """Writes each name -> contents of `files` below tmp."""
    for name, data in files.items():
        write_file(os.path.join(tmp, name), data)


def write_file(path, data, mode=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(_bytes(data))
    if mode is not None:
        os.chmod(path, mode)
