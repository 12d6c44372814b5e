"""The interactive line editor on real terminals: typing, cursor and control keys,
history, Tab completion, Ctrl-C and Ctrl-D.

Screens are read back from tmux, which draws what the editor's sequences do; the few
checks of exact bytes and of the exit use a pseudo-terminal of our own."""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time

from harness import applet, check, finish, have, skip_all

sh = applet("sh")
work = tempfile.mkdtemp(prefix="omni-editor-")
bin_dir = os.path.join(work, "bin")
os.makedirs(bin_dir)
with open(os.path.join(bin_dir, "omnitestprog"), "w") as f:
    f.write("#!/bin/sh\necho ran-it\n")
os.chmod(os.path.join(bin_dir, "omnitestprog"), 0o755)
files = os.path.join(work, "files")
for d in ("dir1", "dir2"):
    os.makedirs(os.path.join(files, d))
for name in ("a b", "dfile", "zz1", "zz2"):
    open(os.path.join(files, name), "w").close()
# A name with a newline must not land in the line it would split.
open(os.path.join(files, "zz\nrm"), "w").close()

ENV = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": "/", "TERM": "xterm", "PS1": "$ "}


class Tmux:
    """One shell in a detached tmux session of its own server."""
    count = 0

    def __init__(self, width=60, height=20, cwd=files):
        Tmux.count += 1
        self.socket = "omni-editor-%d-%d" % (os.getpid(), Tmux.count)
        command = "exec env -i " + " ".join("%s='%s'" % kv for kv in ENV.items()) + " " + sh
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-s", "t", "-x", str(width), "-y", str(height), "-c", cwd, command],
                       check=True)
        self.wait_for(lambda s: s.rstrip().endswith("$"))

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "t"] + list(keys), check=True)

    def type(self, text):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "t", "-l", text], check=True)

    def screen(self, joined=False):
        p = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-t", "t"] +
                           (["-J"] if joined else []),
                           stdout=subprocess.PIPE, check=True)
        return p.stdout.decode(errors="replace")

    def wait_for(self, predicate, timeout=4.0):
        end = time.time() + timeout
        while True:
            s = self.screen()
            if predicate(s) or time.time() > end:
                return s
            time.sleep(0.05)

    def lines(self):
        return [l.rstrip() for l in self.screen().rstrip("\n").split("\n")]

    def clear(self):
        # Ctrl-L rather than a command, which would go into the history.
        self.keys("C-u", "C-l")
        self.wait_for(lambda s: s.strip() == "$")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stderr=subprocess.DEVNULL)


def screen_case(t, name, steps, want, last_line=None):
    """Runs steps on a cleared screen; `want` must show up in it."""
    t.clear()
    for step in steps:
        if isinstance(step, tuple):
            t.keys(*step)
        else:
            t.type(step)
    s = t.wait_for(lambda s: want in s and (last_line is None or s.rstrip().split("\n")[-1].rstrip() == last_line))
    check(name, want in s and (last_line is None or s.rstrip().split("\n")[-1].rstrip() == last_line),
          repr(s))


if not have("tmux"):
    skip_all("needs tmux")

t = Tmux()
E = ("Enter",)
screen_case(t, "typing_and_enter", ["echo hello", E], "$ echo hello\nhello\n$")
screen_case(t, "left_then_insert", ["echo ac", ("Left", "b"), E], "\nabc\n$")
screen_case(t, "home_and_end", ["cho x", ("C-a",), "e", ("End",), "y", E], "\nxy\n$")
screen_case(t, "ctrl_b_ctrl_f_ctrl_e", ["echo ac", ("C-b", "C-b", "C-f", "B", "C-e", "d"), E],
            "\naBcd\n$")
screen_case(t, "backspace", ["echo abx", ("BSpace",), "c", E], "\nabc\n$")
screen_case(t, "backspace_in_the_middle", ["echo abxc", ("Left", "BSpace"), E], "\nabc\n$")
screen_case(t, "delete_key", ["echo abxc", ("Left", "Left", "DC"), E], "\nabc\n$")
screen_case(t, "ctrl_d_deletes_under_cursor", ["echo abxc", ("Left", "Left", "C-d"), E], "\nabc\n$")
screen_case(t, "ctrl_k_cuts_to_end", ["echo abc junk", ("Left",) * 5 + ("C-k",), E], "\nabc\n$")
screen_case(t, "ctrl_u_cuts_to_start", ["junk", ("C-u",), "echo ok", E], "$ echo ok\nok\n$")
screen_case(t, "ctrl_w_cuts_a_word", ["echo abc def  ", ("C-w",), "ghi", E], "\nabc ghi\n$")
screen_case(t, "ctrl_c_abandons_line", ["echo not-run", ("C-c",), "echo $?", E],
            "$ echo not-run\n$ echo $?\n0\n$")

# History.
screen_case(t, "up_recalls_previous", ["echo one", E, "echo two", E, ("Up", "Up"), E],
            "two\n$ echo one\none\n$")
screen_case(t, "down_returns_to_typed_line", ["echo new", ("Up", "Down"), E], "\nnew\n$")
screen_case(t, "ctrl_p_ctrl_n", ["echo three", E, ("C-p", "C-p", "C-n"), E],
            "three\n$ echo three\nthree\n$")
screen_case(t, "same_line_stored_once", ["echo same", E, "echo same", E, ("Up", "Up"), E],
            "same\n$ echo three\nthree\n$")
screen_case(t, "edit_of_recalled_line_runs", ["echo first", E, ("Up", "BSpace", "BSpace"), "x", E],
            "\nfirx\n$")
for i in range(31):
    t.type(": line%d" % i)
    t.keys("Enter")
t.wait_for(lambda s: "line30" in s)
screen_case(t, "only_thirty_lines_kept", [("Up",) * 32], "$ : line1", last_line="$ : line1")
t.keys("C-u", "Enter")  # a fresh line starts at the newest entry again
screen_case(t, "down_past_newest_stays", [("Up", "Down", "Down")], "$", last_line="$")

# Completion.
screen_case(t, "tab_completes_command", ["omnitestp", ("Tab",)], "$ omnitestprog",
            last_line="$ omnitestprog")
t.keys("Enter")
check("completed_command_runs", "ran-it" in t.wait_for(lambda s: "ran-it" in s), t.screen())
screen_case(t, "tab_quotes_blank_in_name", ["echo a", ("Tab",), E], "$ echo a\\ b\na b\n$")
screen_case(t, "tab_inside_double_quotes", ["echo \"a", ("Tab",), E], "$ echo a\\ b\na b\n$")
screen_case(t, "cd_completes_directories_only", ["cd d", ("Tab",)], "$ cd dir", last_line="$ cd dir")
screen_case(t, "second_tab_lists", ["cd d", ("Tab", "Tab")], "dir1/  dir2/\n$ cd dir",
            last_line="$ cd dir")
screen_case(t, "directory_gets_slash_no_blank", ["cd dir1", ("Tab",), "X"], "$ cd dir1/X",
            last_line="$ cd dir1/X")
screen_case(t, "file_after_path", ["ls /et", ("Tab",)], "$ ls /etc/", last_line="$ ls /etc/")
screen_case(t, "name_with_newline_not_offered", ["ls zz", ("Tab", "Tab")], "zz1  zz2\n$ ls zz",
            last_line="$ ls zz")
screen_case(t, "completion_after_pipe_is_command", ["echo | omnitestp", ("Tab",)],
            "$ echo | omnitestprog", last_line="$ echo | omnitestprog")
screen_case(t, "completion_keeps_text_after_cursor", ["ls -d a XYZ", ("Left",) * 4 + ("Tab",)],
            "$ ls -d a\\ b  XYZ", last_line="$ ls -d a\\ b  XYZ")
t.keys("C-u")
t.close()

# A line longer than the terminal wraps, and moving left across the wrap stays right.
t = Tmux(width=20)
screen_case(t, "long_line_wraps", ["echo 0123456789abcdefghij"], "$ echo 0123456789abc\ndefghij")
t.keys(*(("Left",) * 10))
t.type("X")
t.keys("Enter")
t.wait_for(lambda s: s.rstrip().endswith("\n$"))
s = t.screen(joined=True)
check("insert_across_wrap", "$ echo 0123456789ab\nXcdefghij\n" not in s and
      "\n0123456789Xabcdefghij\n$" in s, repr(s))
screen_case(t, "ctrl_l_redraws_at_top", ["echo kept", ("C-l",)], "$ echo kept")
check("ctrl_l_line_on_top_row", t.lines()[0] == "$ echo kept", repr(t.screen()))
t.close()


# Exact bytes and the end of input, on a pseudo-terminal of our own.
class Terminal:
    def __init__(self, columns=20, env=ENV):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.chdir(files)
            os.execve(sh, ["sh"], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.seen = b""

    def read_until(self, data, timeout=4.0):
        end = time.time() + timeout
        while data not in self.seen and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk
        return data in self.seen

    def send(self, data):
        os.write(self.fd, data)

    def wait(self, timeout=4.0):
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return status
            self.read_until(b"\0", 0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None


p = Terminal()
p.read_until(b"$ ")
p.seen = b""
p.send(b"echo 0123456789abcdefghij")
p.read_until(b"hij")
p.seen = b""
p.send(b"\x1b[D" * 12)
check("left_across_wrap_moves_up_and_right", p.read_until(b"\r\x1b[1A\x1b[19C"), repr(p.seen))
p.send(b"\x05\x15")
p.seen = b""
p.send(b"\x1b[A")
check("up_on_empty_history_rings", p.read_until(b"\x07"), repr(p.seen))
p.send(b"\x1bx")  # a lone escape does nothing; the x after it is typed
p.send(b"\x7f\x04")
status = p.wait()
check("ctrl_d_on_empty_line_ends_shell", status is not None and os.WIFEXITED(status)
      and os.WEXITSTATUS(status) == 0, repr(status))
os.close(p.fd)

p = Terminal()
p.read_until(b"$ ")
p.send(b"stty -a | grep -o ' icanon '; stty -a | grep -o ' echo '\r")
check("terminal_modes_restored_for_commands", p.read_until(b" icanon ") and p.read_until(b" echo "),
      repr(p.seen))
p.seen = b""
# The prompts are typed quoted apart, so that the echo of the line does not look like them.
p.send(b"read -p 'PROMPT''> ' v; echo \"got $v\"\r")
check("read_prompt_on_terminal", p.read_until(b"PROMPT> "), repr(p.seen))
p.send(b"val\r")
check("read_on_terminal", p.read_until(b"got val"), repr(p.seen))
p.seen = b""
p.send(b"read -p 'R''> ' v; echo aft''er-read\r")
p.read_until(b"R> ")  # read has the terminal, back in its normal modes
p.send(b"\x03")
check("ctrl_c_ends_read", p.read_until(b"^C") and p.read_until(b"\n$ ") and
      b"after-read\r" not in p.seen, repr(p.seen))
p.seen = b""
p.send(b"exit 3\r")
status = p.wait(10)
check("enter_as_carriage_return", status is not None and os.WEXITSTATUS(status) == 3,
      "%r %r" % (status, p.seen))
os.close(p.fd)

p = Terminal(env=dict(ENV, PS1="top\nbottom$ "))
p.read_until(b"top\r\nbottom$ ")
p.seen = b""
p.send(b"ab\x01\x0c")
check("multi_line_prompt_redraws_last_line", p.read_until(b"\x1b[H\rbottom$ ab\x1b[J"),
      repr(p.seen))
p.send(b"\x05\x15")
p.read_until(b"\x1b[J")
time.sleep(0.2)
os.kill(p.pid, signal.SIGINT)  # not from the keyboard: the editor has ISIG off
p.read_until(b"bottom$ ")
time.sleep(0.2)
p.seen = b""
p.send(b"echo o''k\r")
check("interrupt_signal_at_prompt_spares_next_command", p.read_until(b"ok\r\n"), repr(p.seen))
p.send(b"exit\r")
p.wait()
os.close(p.fd)

# Without a terminal to edit on, the prompt is shown and lines are read plainly.
r = subprocess.run([sh, "-i"], input=b"echo plain\n", stdout=subprocess.PIPE,
                   stderr=subprocess.PIPE, env=ENV, timeout=10)
check("pipe_input_plain_reading", b"\n$ plain\n$ " in r.stdout and r.returncode == 0,
      repr(r))

shutil.rmtree(work, ignore_errors=True)
finish()
