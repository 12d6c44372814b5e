"""The shell's line editor on a pseudo-terminal: history, completion, wrapping."""
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time

from harness import applet, check, finish

sh = applet("sh")
prompt = "# " if os.geteuid() == 0 else "$ "


class Terminal:
    def __init__(self, env, columns=80, cwd=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            if cwd:
                os.chdir(cwd)
            os.execve(sh, ["sh"], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.seen = b""

    def read_until(self, text, timeout=10.0):
        want = text.encode() if isinstance(text, str) else text
        end = time.time() + timeout
        while want not in self.seen and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                self.seen += data
        return want in self.seen

    def send(self, text):
        os.write(self.fd, text.encode() if isinstance(text, str) else text)

    def close(self):
        self.send("exit\n")
        end = time.time() + 5
        while time.time() < end and not os.waitpid(self.pid, os.WNOHANG)[0]:
            self.read_until("\0", 0.1)
        os.close(self.fd)


work = tempfile.mkdtemp(prefix="omni-edit-")
bindir = os.path.join(work, "bin")
os.mkdir(bindir)
os.symlink("/bin/cat", os.path.join(bindir, "cat"))
os.mkdir(os.path.join(work, "dir"))
open(os.path.join(work, "a b"), "w").close()
env = {"PATH": bindir, "TERM": "vt100", "HOME": "/"}

t = Terminal(env, cwd=work)
t.read_until(prompt)
t.seen = b""
t.send("\x1b[A")
check("up_on_empty_history_rings", t.read_until(b"\x07"), repr(t.seen))
t.send("echo one\r")
t.read_until("one\r\n" + prompt)
t.send("echo one\r")
t.read_until("one\r\n" + prompt)
t.seen = b""
t.send("\x1b[A\r")
check("up_recalls_last_line", t.read_until("echo one\r\none\r\n" + prompt), repr(t.seen))
t.seen = b""
t.send("\x1b[A\x1b[A")
check("same_line_stored_once", t.read_until(b"\x07"), repr(t.seen))
t.send("\x15")  # Ctrl-U clears the recalled line
t.seen = b""
t.send("ca\t")
check("command_completion_adds_blank", t.read_until("cat "), repr(t.seen))
t.send("/dev/null\r")
t.read_until(prompt)
t.seen = b""
t.send("cd di\t")
check("directory_completion_ends_with_slash", t.read_until("cd dir/") and b"dir/ " not in t.seen,
      repr(t.seen))
t.send("\x15")
t.seen = b""
t.send("cat a\t")
check("completion_quotes_blank", t.read_until("cat a\\ b "), repr(t.seen))
t.send("\x03")
check("ctrl_c_gives_new_prompt", t.read_until(prompt), repr(t.seen))
t.seen = b""
t.send("echo ab\x02\x02X\x05Y\r")
check("cursor_keys_edit_in_place", t.read_until("XabY\r\n"), repr(t.seen))
t.seen = b""
t.send("echo abc def\x17\x17ghi\r")
check("ctrl_w_deletes_words", t.read_until("\r\nghi\r\n"), repr(t.seen))
t.close()

t = Terminal(env, columns=20, cwd=work)
t.read_until(prompt)
t.seen = b""
t.send("echo " + "x" * 25)
t.read_until("x" * 5)
time.sleep(0.3)
t.send("\x01")
check("home_across_wrap_moves_up", t.read_until(b"\r\x1b[1A"), repr(t.seen))
t.send("\r")
check("wrapped_line_runs", t.read_until("x" * 25 + "\r\n"), repr(t.seen))
t.close()

# Command completion with PATH empty, ":" alone or unset looks in the current directory.
for how, path_env, setup in (("empty", {"PATH": ""}, ""), ("colon", {"PATH": ":"}, ""),
                             ("unset", {}, "unset PATH\r")):
    t = Terminal(dict(path_env, TERM="vt100", HOME="/"), cwd=os.path.join(work, "bin"))
    t.read_until(prompt)
    if setup:
        t.send(setup)
        t.read_until(prompt)
    t.seen = b""
    t.send("ca\t")
    check("command_completion_path_%s_looks_in_dot" % how, t.read_until("cat "), repr(t.seen))
    t.send("\x15")
    t.close()

# From a pipe several lines arrive in one read; each still gets its prompt.
r = subprocess.run([sh, "-i"], input=b"echo hi\necho two\nif true\nthen echo three; fi\n",
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=10)
p = prompt.encode()
check("not_a_terminal_reads_plain_lines",
      r.stdout.endswith(p + b"hi\n" + p + b"two\n" + p + b"> three\n" + p) and r.returncode == 0,
      repr(r.stdout))
finish()
