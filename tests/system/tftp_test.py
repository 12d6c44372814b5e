"""tftp -g/-p against tftpd-hpa on loopback, and against scripted Python peers for what
a real server will not do: strangers' packets, duplicates, bare ERROR packets, silence."""
import os
import socket
import subprocess
import tempfile
import threading
import time

from harness import (Case, Re, applet, check, finish, have, peer, run_cases, skipped,
                     under_emulation, write_file)

TFTP = applet("tftp")
USAGE = Re(r"\nUsage: tftp \[OPTIONS\] HOST \[PORT\]\n")


def udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


def udp_bound(port):
    want = ":%04X" % port
    with open("/proc/net/udp") as f:
        return any(line.split()[1].endswith(want) for line in list(f)[1:])


def packet(opcode, number, data=b""):
    return opcode.to_bytes(2, "big") + number.to_bytes(2, "big") + data


# --- scripted peers ---------------------------------------------------------

class Peer:
    """A listening socket plus a script run in a thread; the script gets the socket,
    the client's address and the request, and records what it saw in self.seen."""

    def __init__(self, script):
        self.sock = udp_port()
        self.port = self.sock.getsockname()[1]
        self.seen = []
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(script,), daemon=True)
        self.thread.start()

    def _run(self, script):
        try:
            self.sock.settimeout(5)
            request, client = self.sock.recvfrom(1024)
            self.seen.append(request)
            script(self, client, request)
        except Exception as e:  # noqa: BLE001 - reported as a failed check
            self.error = e

    def join(self):
        self.thread.join(10)
        return self.error


def transfer_socket(host="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, 0))
    s.settimeout(5)
    return s


def expect_ack(s, number):
    while True:
        data, _ = s.recvfrom(1024)
        if data == packet(4, number):
            return


def strangers_ignored(p, client, request):
    """A packet from another port and one from another host must not be taken as data."""
    other_host = transfer_socket("127.0.0.2")
    other_host.sendto(packet(3, 1, b"EVIL-HOST"), client)
    time.sleep(0.02)
    tid = transfer_socket()
    tid.sendto(packet(3, 1, b"A" * 512), client)
    expect_ack(tid, 1)
    other_port = transfer_socket()
    other_port.sendto(packet(3, 2, b"EVIL-PORT"), client)
    time.sleep(0.05)
    tid.sendto(packet(3, 2, b"good"), client)
    expect_ack(tid, 2)


def duplicate_ignored(p, client, request):
    tid = transfer_socket()
    tid.sendto(packet(3, 1, b"B" * 512), client)
    expect_ack(tid, 1)
    tid.sendto(packet(3, 1, b"B" * 512), client)
    time.sleep(0.02)
    tid.sendto(packet(3, 2, b"end"), client)
    expect_ack(tid, 2)


def oversized_ignored(p, client, request):
    """A short packet and a DATA packet too large for a block are no data."""
    tid = transfer_socket()
    tid.sendto(b"\0\3", client)
    tid.sendto(packet(3, 1, b"O" * 600), client)
    tid.settimeout(0.03)
    try:
        data, _ = tid.recvfrom(1024)
        p.seen.append(data)
    except socket.timeout:
        pass
    tid.settimeout(5)
    tid.sendto(packet(3, 1, b"C" * 512), client)
    expect_ack(tid, 1)
    tid.sendto(packet(3, 2, b"end"), client)
    expect_ack(tid, 2)


def records_put(p, client, request):
    tid = transfer_socket()
    tid.sendto(packet(4, 0), client)
    number = 0
    while True:
        data, _ = tid.recvfrom(1024)
        if data[:2] != b"\0\3" or int.from_bytes(data[2:4], "big") != number + 1:
            continue
        number += 1
        p.seen.append(data)
        tid.sendto(packet(4, number), client)
        if len(data) < 516:
            return


def sends_data(p, client, request):
    tid = transfer_socket()
    tid.sendto(packet(3, 1, b"x" * 100), client)
    p.seen.append(tid.recvfrom(1024)[0])


def acks_request(p, client, request):
    tid = transfer_socket()
    tid.sendto(packet(4, 0), client)
    p.seen.append(tid.recvfrom(1024)[0])


def error_reply(code, text):
    def script(p, client, request):
        transfer_socket().sendto(packet(5, code, text), client)
    return script


def silent(p, client, request):
    """Records when every copy of the request arrives."""
    p.sock.settimeout(0.5)
    p.seen = [time.monotonic()]
    try:
        while True:
            p.sock.recvfrom(1024)
            p.seen.append(time.monotonic())
    except socket.timeout:
        pass


def run_tftp(args, cwd, stdin=b""):
    return subprocess.run([TFTP] + args, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=20)


with tempfile.TemporaryDirectory(prefix="omni-tftp-") as tmp:
    # Silence: the whole retransmission schedule runs alongside the other cases.
    quiet = udp_port()
    quiet_port = quiet.getsockname()[1]
    started = time.monotonic()
    silent_client = subprocess.Popen([TFTP, "-g", "-r", "x", "-l", "-", "127.0.0.1",
                                      str(quiet_port)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)

    p = Peer(strangers_ignored)
    r = run_tftp(["-g", "-r", "f", "-l", "out", "127.0.0.1", str(p.port)], tmp)
    with open(os.path.join(tmp, "out"), "rb") as f:
        got = f.read()
    check("data_only_from_server_tid",
          r.returncode == 0 and got == b"A" * 512 + b"good" and p.join() is None,
          "status %r err %r file %r peer %r" % (r.returncode, r.stderr, got[-16:], p.error))
    check("request_is_octet_rrq", p.seen[:1] == [b"\0\1f\0octet\0"], repr(p.seen[:1]))

    p = Peer(duplicate_ignored)
    r = run_tftp(["-g", "-r", "f", "-l", "-", "127.0.0.1", str(p.port)], tmp)
    check("duplicate_data_written_once", r.returncode == 0 and r.stdout == b"B" * 512 + b"end"
          and p.join() is None, "status %r out %d bytes %r" % (r.returncode, len(r.stdout),
                                                               p.error))

    p = Peer(oversized_ignored)
    r = run_tftp(["-g", "-r", "f", "-l", "-", "127.0.0.1", str(p.port)], tmp)
    check("short_and_oversized_packets_ignored", r.returncode == 0 and p.join() is None and
          r.stdout == b"C" * 512 + b"end" and p.seen[1:] == [],
          "status %r out %r acks %r %r" % (r.returncode, r.stdout[-8:], p.seen[1:], p.error))

    write_file(os.path.join(tmp, "k1024"), b"k" * 1024)
    p = Peer(records_put)
    r = run_tftp(["-p", "-l", "k1024", "127.0.0.1", str(p.port)], tmp)
    blocks = [(int.from_bytes(d[2:4], "big"), len(d) - 4) for d in p.seen[1:]]
    check("put_1024_ends_with_empty_block", r.returncode == 0 and p.join() is None
          and blocks == [(1, 512), (2, 512), (3, 0)] and p.seen[0] == b"\0\2k1024\0octet\0",
          "status %r blocks %r first %r" % (r.returncode, blocks, p.seen[:1]))

    for name, code, text, message in [
            ("error_without_text_uses_table", 1, b"\0", "(1) file not found"),
            ("error_code_beyond_table", 42, b"", "(42) "),
            ("error_text_from_server", 2, b"no way\0", "(2) no way"),
            ("error_text_cut_at_control", 0, b"bad\x1b[2Jthing\0", "(0) bad"),
            ("error_text_without_nul", 3, b"full", "(3) full"),
            ("oversized_error_text_cut", 2, b"e" * 700, "(2) " + "e" * 511)]:
        p = Peer(error_reply(code, text))
        local = os.path.join(tmp, "failed_" + name)
        r = run_tftp(["-g", "-r", "x", "-l", local, "127.0.0.1", str(p.port)], tmp)
        p.join()
        check(name, r.returncode == 1 and r.stderr == b"tftp: server error: %s\n"
              % message.encode() and not os.path.exists(local),
              "status %r err %r exists %r" % (r.returncode, r.stderr, os.path.exists(local)))

    # Local failures are reported to the server too; a device given as the file stays.
    if os.path.exists("/dev/full"):
        p = Peer(sends_data)
        r = run_tftp(["-g", "-r", "f", "-l", "/dev/full", "127.0.0.1", str(p.port)], tmp)
        check("write_error_reported", r.returncode == 1 and r.stderr == b"tftp: write error\n"
              and p.join() is None and p.seen[1:] == [b"\0\5\0\3write error\0"]
              and os.path.exists("/dev/full"), "%r %r" % (r, p.seen))
    p = Peer(acks_request)
    r = run_tftp(["-p", "-l", tmp, "-r", "d", "127.0.0.1", str(p.port)], tmp)
    check("read_error_reported", r.returncode == 1 and r.stderr == b"tftp: read error\n"
          and p.join() is None and p.seen[1:] == [b"\0\5\0\0read error\0"],
          "%r %r" % (r.stderr, p.seen))

    # The first waits of the schedule, from the arrival times of the repeated request.
    p = Peer(silent)
    proc = subprocess.Popen([TFTP, "-g", "-r", "x", "-l", "-", "127.0.0.1", str(p.port)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.5)
    proc.kill()
    proc.wait()
    p.join()
    gaps = [round((b - a) * 1000) for a, b in zip(p.seen, p.seen[1:])][:6]
    expected = [50, 75, 112, 168, 252, 378]
    slack = 150 if under_emulation() else 60  # a busy machine wakes the client late
    check("retransmission_schedule", len(gaps) == 6 and
          all(e - 5 <= g <= e + slack for g, e in zip(gaps, expected)), "gaps %r" % gaps)

    silent_client.wait(20)
    elapsed = time.monotonic() - started
    check("gives_up_after_12_waits", silent_client.returncode == 1 and
          silent_client.stderr.read() == b"tftp: timeout\n" and
          9.5 <= elapsed <= (14 if under_emulation() else 11.5),
          "status %r elapsed %.2f" % (silent_client.returncode, elapsed))
    quiet.close()

long_name = "n" * 507
run_cases([
    Case("get_and_put_together_is_usage", "tftp", ["-g", "-p", "-r", "x", "127.0.0.1"],
         status=1, err=USAGE),
    Case("neither_get_nor_put_is_usage", "tftp", ["-r", "x", "127.0.0.1"], status=1, err=USAGE),
    Case("no_file_name_is_usage", "tftp", ["-g", "127.0.0.1"], status=1, err=USAGE),
    Case("no_host_is_usage", "tftp", ["-g", "-r", "x"], status=1, err=USAGE),
    Case("too_many_operands_is_usage", "tftp", ["-g", "-r", "x", "127.0.0.1", "69", "x"],
         status=1, err=USAGE),
    Case("remote_name_too_long", "tftp", ["-g", "-r", long_name, "-l", "o", "127.0.0.1", "9"],
         status=1, err="tftp: remote filename is too long\n",
         check=lambda d, r: "local file left behind" if os.path.exists(d + "/o") else None),
    Case("missing_local_file_for_put", "tftp", ["-p", "-l", "nope", "127.0.0.1"], status=1,
         err="tftp: can't open 'nope': No such file or directory\n"),
    Case("bad_host_leaves_no_file", "tftp", ["-g", "-r", "x", "[::1"], status=1,
         err="tftp: bad address '[::1'\n",
         check=lambda d, r: "local file created" if os.path.exists(d + "/x") else None),
])

# --- tftpd-hpa ---------------------------------------------------------------
if not have("in.tftpd"):
    skipped("tftpd_hpa_cases", "in.tftpd is not installed")
else:
    with tempfile.TemporaryDirectory(prefix="omni-tftpd-") as tmp:
        srv = os.path.join(tmp, "srv")
        work = os.path.join(tmp, "work")
        os.makedirs(srv + "/dir")
        os.makedirs(work)
        os.chmod(srv, 0o777)  # the server drops to an unprivileged user to create files
        payload = os.urandom(1500)
        write_file(srv + "/dir/file.bin", payload, 0o644)
        write_file(srv + "/empty", b"", 0o644)
        write_file(srv + "/k512", b"k" * 512, 0o644)
        s = udp_port()
        port = s.getsockname()[1]
        s.close()
        with peer(["in.tftpd", "-L", "-s", srv, "-a", "127.0.0.1:%d" % port, "--create"],
                  ready=lambda: udp_bound(port)):
            P = str(port)

            def saved(name, data):
                def verify(d, r):
                    with open(os.path.join(d, name), "rb") as f:
                        got = f.read()
                    return None if got == data else "%s holds %d bytes" % (name, len(got))
                return verify

            def stored(name, data):
                def verify(d, r):
                    with open(os.path.join(srv, name), "rb") as f:
                        got = f.read()
                    return None if got == data else "server %s: %d bytes" % (name, len(got))
                return verify

            up = os.urandom(2048)
            run_cases([
                Case("get_saves_last_component", "tftp", ["-g", "-r", "dir/file.bin",
                                                          "127.0.0.1", P],
                     check=saved("file.bin", payload)),
                Case("get_with_port_in_host", "tftp", ["-g", "-r", "dir/file.bin", "-l", "o",
                                                       "127.0.0.1:" + P],
                     check=saved("o", payload)),
                Case("get_empty_file", "tftp", ["-g", "-r", "empty", "127.0.0.1", P],
                     check=saved("empty", b"")),
                Case("get_exact_block_multiple", "tftp", ["-g", "-r", "k512", "-l", "-",
                                                          "127.0.0.1", P], out=b"k" * 512),
                Case("get_missing_removes_local", "tftp", ["-g", "-r", "nope", "127.0.0.1", P],
                     status=1, err="tftp: server error: (1) File not found\n",
                     check=lambda d, r: "left nope" if os.path.exists(d + "/nope") else None),
                Case("put_under_local_name", "tftp", ["-p", "-l", "up.bin", "127.0.0.1", P],
                     setup=lambda d: write_file(d + "/up.bin", up), check=stored("up.bin", up)),
                Case("put_from_stdin", "tftp", ["-p", "-l", "-", "-r", "fromstdin", "127.0.0.1",
                                                P], stdin=b"x" * 1024,
                     check=stored("fromstdin", b"x" * 1024)),
            ])

finish()
