"""nc against socat peers on loopback: both directions, half-close at end of input,
the server closing first, service names and the usage errors."""
import os
import subprocess
import tempfile

from harness import (Case, Re, applet, check, finish, free_port, have, namespace_wrap, peer,
                     run, run_cases, skip_all)

if not have("socat"):
    skip_all("socat is not installed")

NC = applet("nc")
USAGE = Re(r"\nUsage: nc \[IPADDR PORT\]\n")


def listen(port, *rest, options=()):
    return (["socat"] + list(options) + ["TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port]
            + list(rest))


def listening(port):
    """True once something listens on the port; probing by connecting would use up the
    single connection a socat peer accepts."""
    want = ":%04X 00000000:0000 0A" % port
    with open("/proc/net/tcp") as f:
        return any(want in line for line in f)


def serve(port, *rest, options=()):
    return peer(listen(port, *rest, options=options), ready=lambda: listening(port))


# Half-close: the echo peer sees end of input only through nc's shutdown, then closes.
port = free_port()
with serve(port, "EXEC:cat"):
    r = run("nc", "127.0.0.1", port, stdin=b"hello\n")
    check("echo_after_half_close", (r.status, r.out, r.err) == (0, b"hello\n", b""), repr(r))

# Client to server: every byte arrives, and the server's close ends nc with 0.
data = os.urandom(300 * 1024)
with tempfile.TemporaryDirectory(prefix="omni-nc-") as tmp:
    out = os.path.join(tmp, "received")
    port = free_port()
    with serve(port, "CREATE:" + out, options=["-u"]) as p:
        r = run("nc", "127.0.0.1", port, stdin=data)
        p.wait(5)
    with open(out, "rb") as f:
        got = f.read()
    check("upload_arrives_whole", r.status == 0 and got == data,
          "status %r, %d of %d bytes" % (r.status, len(got), len(data)))

# Server to client, with the port carried in the host text (it wins over the argument).
with tempfile.TemporaryDirectory(prefix="omni-nc-") as tmp:
    src = os.path.join(tmp, "source")
    with open(src, "wb") as f:
        f.write(data)
    port = free_port()
    with serve(port, "OPEN:%s,rdonly" % src):
        r = run("nc", "127.0.0.1:%d" % port, "1", stdin=b"")
    check("download_arrives_whole", r.status == 0 and r.out == data,
          "status %r, %d bytes" % (r.status, len(r.out)))

# The server closes first while standard input stays open: nc ends at once with 0.
port = free_port()
with serve(port, "SYSTEM:printf greeting"):
    proc = subprocess.Popen([NC, "127.0.0.1", str(port)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        proc.wait(5)
        out = proc.stdout.read()
        check("server_close_ends_relay", (proc.returncode, out) == (0, b"greeting"),
              "status %r out %r" % (proc.returncode, out))
    except subprocess.TimeoutExpired:
        proc.kill()
        check("server_close_ends_relay", False, "nc kept waiting on its open input")
    finally:
        proc.stdin.close()

closed = free_port()
run_cases([
    Case("one_argument_is_usage", "nc", ["127.0.0.1"], status=1, err=USAGE),
    Case("three_arguments_is_usage", "nc", ["127.0.0.1", "80", "x"], status=1, err=USAGE),
    Case("refused_names_the_address", "nc", ["127.0.0.1", str(closed)], status=1,
         err="nc: cannot connect to remote host (127.0.0.1): Connection refused\n"),
    Case("unknown_service_is_port_0", "nc", ["127.0.0.1", "nosuchservice"], status=1,
         err="nc: cannot connect to remote host (127.0.0.1): Connection refused\n"),
    Case("bad_bracket_address", "nc", ["[::1]x", "80"], status=1,
         err="nc: bad address '[::1]x'\n"),
    Case("bad_port_in_host", "nc", ["127.0.0.1:99999", "80"], status=1,
         err="nc: bad port spec '127.0.0.1:99999'\n"),
])

# A service name goes through the services database; port 80 is only ours inside a
# private network namespace.
if os.geteuid() == 0:
    setup = ("ip link set lo up && "
             "(socat TCP-LISTEN:80,bind=127.0.0.1,reuseaddr SYSTEM:'printf by-name' &) && "
             "for i in $(seq 100); do grep -q ':0050 00000000:0000 0A' /proc/net/tcp && break; "
             "sleep 0.02; done")
    r = run("nc", "127.0.0.1", "http", stdin=b"", wrap=namespace_wrap(net=True, setup=setup))
    check("service_name_port", (r.status, r.out) == (0, b"by-name"), repr(r))

finish()
