"""The confined applets while they run: slow peers hold wget, tftp, nc and tar mid-job
while /proc/PID/status is read (NoNewPrivs, Seccomp, capability sets), then let them
finish, so that what they did under confinement is checked too."""
import os
import socket
import subprocess
import tempfile
import threading
import time

from harness import applet, check, finish, namespace_wrap, skipped, under_emulation
from nethelp import enter_private_netns
from tar_blocks import confined_extraction

enter_private_netns()

TAR_ROOT_CAPS = "000000000800001b"  # chown, dac_override, fowner, fsetid, mknod
NO_CAPS = "0000000000000000"


def status_of(pid):
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        pass
    return fields


def wait_confined(pid, timeout=10.0):
    """The status once no-new-privileges shows: confinement is the applet's first step
    after set-up, and the rest of it follows at once."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        fields = status_of(pid)
        if fields.get("NoNewPrivs") == "1":
            time.sleep(0.05)
            return status_of(pid)
        time.sleep(0.02)
    return status_of(pid)


def check_profile(name, pid, caps):
    fields = wait_confined(pid)
    check(name + "_no_new_privs", fields.get("NoNewPrivs") == "1", fields)
    if under_emulation():
        # qemu-user refuses a guest's seccomp filter: it would judge qemu's own calls.
        skipped(name + "_seccomp", "qemu-user installs no seccomp filter for its guest")
    else:
        check(name + "_seccomp", fields.get("Seccomp") == "2", fields)
    if os.geteuid() == 0:
        check(name + "_caps", (fields.get("CapEff"), fields.get("CapPrm"), fields.get("CapBnd"))
              == (caps, caps, caps), fields)


def start(name, *args, **kw):
    return subprocess.Popen([applet(name)] + [str(a) for a in args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kw)


# --- wget ---------------------------------------------------------------------

def wget_held_by_a_slow_server():
    release = threading.Event()
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    port = server.getsockname()[1]

    def serve():
        conn, _ = server.accept()
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                head += conn.recv(4096)
            release.wait(20)
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nslow!\n")

    threading.Thread(target=serve, daemon=True).start()
    with tempfile.TemporaryDirectory() as tmp:
        proc = start("wget", "-q", "http://127.0.0.1:%d/held.txt" % port, cwd=tmp)
        check_profile("wget", proc.pid, NO_CAPS)
        release.set()
        out, err = proc.communicate(timeout=20)
        check("wget_finishes_confined", proc.returncode == 0, (proc.returncode, err))
        # The file comes from the helper started before confining.
        path = os.path.join(tmp, "held.txt")
        check("wget_output_written", os.path.exists(path) and open(path, "rb").read() == b"slow!\n",
              os.listdir(tmp))
    server.close()


def wget_redirect_resolved_after_confinement():
    """A redirection to a host name is looked up after confining: the resolver's files
    stay readable."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    port = server.getsockname()[1]
    replies = [
        b"HTTP/1.0 302 Found\r\nLocation: http://confined.example:%d/there\r\n\r\n" % port,
        b"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nthere\n",
    ]

    def serve():
        for reply in replies:
            conn, _ = server.accept()
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    head += conn.recv(4096)
                conn.sendall(reply)

    threading.Thread(target=serve, daemon=True).start()
    with tempfile.TemporaryDirectory() as tmp:
        hosts = os.path.join(tmp, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 confined.example\n")
        wrap = namespace_wrap(binds={hosts: "/etc/hosts"})
        r = subprocess.run(wrap + [applet("wget"), "-O", "-", "http://127.0.0.1:%d/here" % port],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        check("wget_redirect_by_name", r.returncode == 0 and r.stdout == b"there\n"
              and b"Connecting to confined.example:%d (127.0.0.1:%d)" % (port, port) in r.stderr, r)
    server.close()


# --- tftp ---------------------------------------------------------------------

def tftp_held_by_a_slow_server():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 0))
    port = server.getsockname()[1]
    with tempfile.TemporaryDirectory() as tmp:
        proc = start("tftp", "-g", "-r", "held.bin", "127.0.0.1", port, cwd=tmp)
        server.settimeout(10)
        request, client = server.recvfrom(600)
        check("tftp_request", request.startswith(b"\0\1held.bin\0"), request)
        check_profile("tftp", proc.pid, NO_CAPS)
        server.sendto(b"\0\3\0\1slow", client)
        ack = request
        while ack[:2] == b"\0\1":  # the request again, resent while we looked
            ack, _ = server.recvfrom(600)
        out, err = proc.communicate(timeout=20)
        check("tftp_finishes_confined", proc.returncode == 0 and ack == b"\0\4\0\1",
              (proc.returncode, ack, err))
        path = os.path.join(tmp, "held.bin")
        check("tftp_output_written", open(path, "rb").read() == b"slow", os.listdir(tmp))

        # A failed get: the file is removed by the helper, nothing else is.
        with open(os.path.join(tmp, "neighbour"), "w") as f:
            f.write("stays\n")
        proc = start("tftp", "-g", "-r", "gone.bin", "127.0.0.1", port, cwd=tmp)
        request, client = server.recvfrom(600)
        server.sendto(b"\0\5\0\1nope\0", client)
        out, err = proc.communicate(timeout=20)
        check("tftp_failed_get_removes_its_file", proc.returncode == 1
              and sorted(os.listdir(tmp)) == ["held.bin", "neighbour"], (err, os.listdir(tmp)))
    server.close()


# --- nc -----------------------------------------------------------------------

def nc_connected():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    proc = start("nc", "127.0.0.1", port, stdin=subprocess.PIPE)
    conn, _ = server.accept()
    check_profile("nc", proc.pid, NO_CAPS)
    proc.stdin.write(b"ping\n")
    proc.stdin.close()
    proc.stdin = None
    got = b""
    while not got.endswith(b"\n"):
        data = conn.recv(64)
        if not data:
            break
        got += data
    conn.sendall(b"pong\n")
    conn.close()
    out, err = proc.communicate(timeout=20)
    check("nc_relays_confined", (proc.returncode, got, out) == (0, b"ping\n", b"pong\n"),
          (proc.returncode, got, out, err))
    server.close()


# --- ping ---------------------------------------------------------------------

def ping_running():
    for name, host in (("ping", "127.0.0.1"), ("ping6", "::1")):
        proc = start(name, "-c", "2", host)
        check_profile(name, proc.pid, NO_CAPS)
        out, err = proc.communicate(timeout=20)
        check(name + "_finishes_confined", proc.returncode == 0 and b"2 packets received" in out,
              (proc.returncode, out, err))


# --- tar ----------------------------------------------------------------------

def archive():
    return confined_extraction()


def tar_held_by_its_input():
    with tempfile.TemporaryDirectory() as tmp:
        proc = start("tar", "-x", "-C", tmp, stdin=subprocess.PIPE)
        check_profile("tar_extract", proc.pid, TAR_ROOT_CAPS)
        out, err = proc.communicate(archive(), timeout=20)
        check("tar_extracts_confined", proc.returncode == 0, (proc.returncode, err))
        if os.geteuid() == 0:
            st = os.stat(os.path.join(tmp, "d/owned"))
            check("tar_sets_owner_and_set_gid_mode_confined",
                  (st.st_uid, st.st_gid, st.st_mode & 0o7777, int(st.st_mtime), st.st_nlink)
                  == (1234, 5678, 0o2755, 1000000000, 2), st)
            node = os.stat(os.path.join(tmp, "d/null"))
            check("tar_makes_device_node_confined", os.major(node.st_rdev) == 1
                  and os.minor(node.st_rdev) == 3, node)
            check("tar_writes_into_read_only_directory_confined",
                  open(os.path.join(tmp, "ro/inside")).read() == "in\n")
        check("tar_makes_symlink_confined", os.readlink(os.path.join(tmp, "d/link")) == "owned")

        # The zone file is read before confining: times still print in local time.
        zoned = os.path.exists("/usr/share/zoneinfo/Asia/Tokyo")
        env = dict(os.environ, TZ="Asia/Tokyo") if zoned else None
        proc = start("tar", "-tv", stdin=subprocess.PIPE, env=env)
        check_profile("tar_list", proc.pid, NO_CAPS)
        out, err = proc.communicate(archive(), timeout=20)
        check("tar_lists_confined", proc.returncode == 0 and out.count(b"\n") == 7, (out, err))
        if zoned:
            check("tar_lists_local_times_confined", b"2001-09-09 10:46:40" in out, out)
        else:
            skipped("tar_lists_local_times_confined", "no zone file for Asia/Tokyo here")


wget_held_by_a_slow_server()
wget_redirect_resolved_after_confinement()
tftp_held_by_a_slow_server()
nc_connected()
ping_running()
tar_held_by_its_input()
finish()
