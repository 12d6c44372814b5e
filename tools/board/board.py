"""The board: the cached kernel, roots built by tools/mkroot.py, and boots under
qemu-system-mips -M malta with the serial console driven through pexpect.

The console is the first serial port (ttyS0). A boot may also get a second port
(ttyS1) written to a host file: the board's test runner sends its results there as
text lines, so nothing depends on the byte order of the host.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.dirname(HERE))


def kernel_dir():
    """Builds the kernel on the first call of a machine (progress on stderr), else finds it."""
    out = subprocess.run(["sh", os.path.join(HERE, "kernel.sh")], stdout=subprocess.PIPE,
                         check=True, text=True)
    return out.stdout.strip().splitlines()[-1]


def make_root(work, omnibin, modules=None, adds=(), files=None, hard=False):
    """A root tree and initramfs under `work`; `files` maps /PATH to (text, mode)."""
    extra = os.path.join(work, "extra")
    for path, (text, mode) in (files or {}).items():
        target = os.path.join(extra, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)
        os.chmod(target, mode)
    argv = [sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--omnibin", omnibin,
            "--root", os.path.join(work, "root"), "--cpio", os.path.join(work, "root.cpio.gz")]
    if modules:
        argv += ["--modules", modules]
    if hard:
        argv.append("--hard")
    for source, destination in adds:
        argv += ["--add", "%s:%s" % (source, destination)]
    if files:
        argv += ["--add", "%s:/" % extra]
    subprocess.run(argv, check=True)
    return os.path.join(work, "root.cpio.gz")


def qemu_argv(kernel, initrd, results=None, append="", memory=256):
    argv = ["qemu-system-mips", "-M", "malta", "-m", str(memory), "-kernel",
            os.path.join(kernel, "vmlinux"), "-initrd", initrd,
            "-append", ("console=ttyS0 rdinit=/sbin/init panic=-1 " + append).strip(),
            "-display", "none", "-no-reboot", "-serial", "mon:stdio"]
    if results:
        argv += ["-serial", "file:" + results]
    return argv


# Seconds a boot may take to show its first expected words.
BOOT_TIMEOUT = 300

class Board:
    """One running board. `log` collects everything its console printed."""

    def __init__(self, kernel, initrd, log_path, results=None, append="", timeout=30):
        import pexpect
        self.pexpect = pexpect
        self.log = open(log_path, "wb")
        argv = qemu_argv(kernel, initrd, results, append)
        self.started = time.time()
        self.booted = False
        self.child = pexpect.spawn(argv[0], argv[1:], timeout=timeout, logfile=self.log,
                                   dimensions=(24, 80))

    def expect(self, pattern, timeout=-1):
        """True when the console shows `pattern` (a regular expression, bytes or str) within
        `timeout` seconds (the board's own timeout by default; pexpect's None never ends)."""
        # The first thing looked for comes after the kernel's boot, which a loaded host
        # (CI on two cores, other work) can slow many times over.
        if not self.booted:
            timeout = max(BOOT_TIMEOUT, self.child.timeout if timeout == -1 else timeout)
        try:
            self.child.expect(pattern, timeout=timeout)
            self.booted = True
            return True
        except (self.pexpect.TIMEOUT, self.pexpect.EOF):
            return False

    def send(self, text):
        self.child.send(text)

    def sendline(self, text=""):
        self.child.send(text + "\r")

    def monitor(self, command):
        """A command to qemu's monitor, reached by Ctrl-A C on the console."""
        self.child.send("\x01c")
        self.child.expect(r"\(qemu\) ")
        self.child.send(command + "\r")
        self.child.expect(r"\(qemu\) ")
        self.child.send("\x01c")

    def wait_end(self, timeout=30):
        """True when the machine ended by itself (qemu exited) within `timeout`."""
        try:
            self.child.expect(self.pexpect.EOF, timeout=timeout)
        except self.pexpect.TIMEOUT:
            self.kill()
            return False
        self.child.close()
        return True

    def kill(self):
        self.child.terminate(force=True)

    def text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r", "")

    def close(self):
        if self.child.isalive():
            self.kill()
        self.log.close()
