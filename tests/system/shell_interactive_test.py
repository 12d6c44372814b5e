"""The shell on a pseudo-terminal: banner, prompts, recovery after errors and Ctrl-C,
end of input, and signals reaching non-interactive shells."""
import os
import pty
import select
import signal
import subprocess
import time

from harness import applet, check, finish


class Terminal:
    """Runs a program on a fresh pseudo-terminal and collects what it writes."""

    def __init__(self, argv, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # Whoever started the tests may have left SIGINT ignored; the shell keeps that.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.execve(argv[0], argv[1:] and [argv[1]] + argv[2:] or argv, env or os.environ)
        self.seen = b""

    def read_until(self, text, timeout=10.0):
        end = time.time() + timeout
        while text.encode() not in self.seen and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                self.seen += data
        return text.encode() in self.seen

    def send(self, text):
        os.write(self.fd, text.encode())

    def wait(self, timeout=5.0):
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return status
            self.read_until("\0", 0.1)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None


env = {"PATH": os.environ.get("PATH", "/bin:/usr/bin"), "TERM": "dumb", "HOME": "/"}


def wait_for_foreground_job(shell_pid, timeout=10.0):
    """Waits until a child of the shell owns the terminal, so keys reach the job."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            stat = open("/proc/%d/stat" % shell_pid).read()
        except OSError:
            return
        if int(stat.rsplit(")", 1)[1].split()[5]) != shell_pid:
            time.sleep(0.2)  # let it get as far as its own work
            return
        time.sleep(0.05)
sh = applet("sh")
prompt = "# " if os.geteuid() == 0 else "$ "

t = Terminal([sh, "sh"], env)
check("banner_shown", t.read_until("built-in shell (ash)\r\nEnter 'help' for a list of built-in "
                                   "commands.\r\n\r\n"), repr(t.seen))
check("first_prompt", t.read_until(prompt), repr(t.seen))
t.seen = b""
t.send('echo "<$->"\n')
t.read_until(">\r\n")
letters = t.seen.split(b">\r\n")[0].rsplit(b"<", 1)[-1]
check("interactive_letters", b"i" in letters and b"m" in letters, repr(t.seen))
t.seen = b""
t.send("fi\n")
check("syntax_error_without_line_number",
      t.read_until('sh: syntax error: unexpected "fi"\r\n'), repr(t.seen))
t.send("echo $?\n")
check("error_status_is_2", t.read_until("2\r\n"), repr(t.seen))
t.seen = b""
# With job control on, a substitution's value must survive the fork bookkeeping.
t.send('x=$(echo hi); y=`echo yo`; echo "[$x$y$(echo z)]"\n')
check("substitution_under_job_control", t.read_until("[hiyoz]\r\n"), repr(t.seen))
t.seen = b""
t.send("if true\n")
check("continuation_prompt", t.read_until("> "), repr(t.seen))
t.send("then echo cont; fi\n")
check("continued_command_runs", t.read_until("cont\r\n"), repr(t.seen))
t.seen = b""
t.send("sleep 5; echo not-reached\n")
wait_for_foreground_job(t.pid)
t.send("\x03")
check("interrupt_abandons_line",
      t.read_until("^C\r\n" + prompt, 8) and b"not-reached" not in t.seen.split(b"^C")[-1],
      repr(t.seen))
t.send("echo alive\n")
# The key must reach the shell at its prompt, not while it is still between commands.
check("shell_survives_interrupt", t.read_until("alive\r\n" + prompt), repr(t.seen))
t.seen = b""
t.send("\x03")
# Wait for the prompt that follows the ^C, not the one left over from "alive".
check("interrupt_at_prompt_gives_new_prompt", t.read_until("\r\n" + prompt), repr(t.seen))
t.seen = b""
t.send("sleep 30 & wait; echo not-reached\n")
# The shell itself owns the terminal while it waits: the key reaches it, not the job.
for _ in range(100):
    with open("/proc/%d/task/%d/children" % (t.pid, t.pid)) as f:
        if f.read().split():
            break
    time.sleep(0.05)
time.sleep(0.3)
t.send("\x03")
check("interrupt_ends_wait", t.read_until("^C\r\n" + prompt, 8) and b"not-reached" not in t.seen.split(b"^C")[-1],
      repr(t.seen))
t.seen = b""
t.send("echo st=$?; kill %1\n")
check("interrupted_wait_status_130", t.read_until("st=130\r\n"), repr(t.seen))
t.read_until(prompt)
t.send("exit 7\n")
status = t.wait()
check("exit_status_from_terminal", status is not None and os.WEXITSTATUS(status) == 7,
      repr(status))
os.close(t.fd)

t = Terminal([sh, "sh", "-o", "ignoreeof"], env)
t.read_until(prompt)
t.send("\x04")
check("ignoreeof_message", t.read_until('Use "exit" to leave shell.'), repr(t.seen))
t.send("echo still\n")
check("ignoreeof_keeps_reading_terminal", t.read_until("still\r\n"), repr(t.seen))
t.send("exit\n")
check("ignoreeof_exit", t.wait() is not None)
os.close(t.fd)

t = Terminal([sh, "sh"], env)
t.read_until(prompt)
t.send("\x04")
status = t.wait()
check("end_of_input_leaves", status is not None and os.WIFEXITED(status), repr(status))
os.close(t.fd)

# Job control on the terminal.
def foreground_group(pid):
    return int(open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[5])


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(x) for x in f.read().split()]


t = Terminal([sh, "sh"], env)
t.read_until(prompt)
t.seen = b""
t.send("sleep 30\n")
wait_for_foreground_job(t.pid)
t.send("\x1a")
check("stop_reported_before_prompt",
      t.read_until("[1]+  Stopped                    sleep 30\r\n" + prompt), repr(t.seen))
t.seen = b""
t.send("jobs\n")
check("jobs_lists_stopped_job",
      t.read_until("[1]+  Stopped                    sleep 30\r\n" + prompt), repr(t.seen))
t.seen = b""
t.send("bg\n")
check("bg_prints_job", t.read_until("[1] sleep 30\r\n" + prompt), repr(t.seen))
t.seen = b""
t.send("jobs -l\n")
check("jobs_long_lists_pid", t.read_until("sleep 30\r\n" + prompt) and
      b"[1]+  %d Running" % children(t.pid)[0] in t.seen, repr(t.seen))
t.seen = b""
t.send("fg\n")
t.read_until("sleep 30\r\n")
wait_for_foreground_job(t.pid)
kids = children(t.pid)
check("fg_gives_terminal_to_job", kids and foreground_group(t.pid) == kids[0],
      "%r %r" % (kids, foreground_group(t.pid)))
t.send("\x03")
check("interrupted_job_gives_prompt", t.read_until("^C\r\n" + prompt, 10), repr(t.seen))
check("terminal_back_to_shell", foreground_group(t.pid) == t.pid)
t.seen = b""
t.send("sleep 30 &\n")
t.read_until(prompt)
t.send("kill %1\n")
t.read_until(prompt)
# The report comes at the first prompt after the job is reaped: on a loaded machine that
# may take more than one empty line.
reported = False
for _ in range(20):
    t.send("\n")
    if t.read_until("[1]+  Terminated                 sleep 30\r\n", 0.5):
        reported = True
        break
check("killed_job_reported", reported, repr(t.seen))
t.seen = b""
t.send("sleep 30\n")
wait_for_foreground_job(t.pid)
t.send("\x1a")
t.read_until(prompt)
t.send("exit\n")
check("exit_warns_about_stopped_jobs", t.read_until("You have stopped jobs.\r\n"), repr(t.seen))
t.send("exit\n")
status = t.wait()
check("second_exit_leaves", status is not None and os.WIFEXITED(status), repr(status))
os.close(t.fd)

r = subprocess.run(["setsid", sh, "-i", "-c", "echo x"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
check("no_terminal_no_job_control",
      r.stderr.endswith(b"sh: can't access tty; job control turned off\n"), repr(r.stderr))

# Started in a background group with SIGTTIN ignored, the shell must stop, not spin.
pid, fd = pty.fork()
if pid == 0:
    signal.signal(signal.SIGTTIN, signal.SIG_IGN)
    inner = os.fork()
    if inner == 0:
        os.setpgid(0, 0)
        os.execve(sh, ["sh", "-i"], env)
    code = 2
    for _ in range(50):
        done, status = os.waitpid(inner, os.WUNTRACED | os.WNOHANG)
        if done:
            code = 0 if os.WIFSTOPPED(status) else 1
            break
        time.sleep(0.1)
    os.kill(inner, signal.SIGKILL)
    os._exit(code)
_, status = os.waitpid(pid, 0)
os.close(fd)
check("background_start_with_ttin_ignored_stops", os.WEXITSTATUS(status) == 0,
      "code %d (1 exited, 2 still running)" % os.WEXITSTATUS(status))

# The file named by ENV is read by interactive shells; an error abandons only it.
import tempfile
with tempfile.NamedTemporaryFile("w", suffix=".env", delete=False) as f:
    f.write("echo from-env\nfi\necho after-error\n")
t = Terminal([sh, "sh"], dict(env, ENV=f.name))
check("env_file_read", t.read_until("from-env\r\n"), repr(t.seen))
check("env_file_error_reported", t.read_until('syntax error: unexpected "fi"\r\n'), repr(t.seen))
check("env_file_abandoned_then_prompt", t.read_until(prompt) and b"after-error" not in t.seen,
      repr(t.seen))
t.send("exit\n")
t.wait()
os.close(t.fd)
os.unlink(f.name)

# A non-interactive shell interrupted while it waits dies of the signal itself.
p = subprocess.Popen([sh, "-c", "sleep 5; echo after"], stdout=subprocess.PIPE,
                     start_new_session=True,
                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
time.sleep(1.0)
os.killpg(p.pid, signal.SIGINT)
out, _ = p.communicate(timeout=10)
check("script_dies_of_sigint", p.returncode == -signal.SIGINT and out == b"",
      "status %r out %r" % (p.returncode, out))
finish()
