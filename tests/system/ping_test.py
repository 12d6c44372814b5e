"""ping and ping6 in a network namespace of its own: loopback and a veth peer in a second
namespace, counts, sizes, deadlines and waits, SIGINT, and a raw-socket responder that
sends duplicates, stray and forged replies."""
import os
import re
import signal
import subprocess
import tempfile
import time

from harness import Case, Re, applet, check, finish, peer, run_cases, under_emulation
from nethelp import enter_private_netns, fresh_veth, native_only, sh

enter_private_netns()

USAGE = Re(r"^OmniBin .*\nUsage: ping \[OPTIONS\] HOST\n")
TIME = r" time=\d+\.\d{3} ms"
# qemu-user hands the hop-limit item over in the host's byte order.
HOPS = None if under_emulation() else 64


def reply(n, host="127.0.0.1", size=64, timed=True, ttl=64):
    return r"%d bytes from %s: seq=%d ttl=%s%s\n" % (size, re.escape(host), n,
                                                     r"-?\d+" if ttl is None else ttl,
                                                     TIME if timed else "")


def statistics(host, sent, got, dups=0, loss=0, rtt=True):
    text = r"\n--- %s ping statistics ---\n%d packets transmitted, %d packets received, " % (
        re.escape(host), sent, got)
    if dups:
        text += "%d duplicates, " % dups
    text += r"%d%% packet loss\n" % loss
    if rtt:
        text += r"round-trip min/avg/max = \d+\.\d{3}/\d+\.\d{3}/\d+\.\d{3} ms\n"
    return text


def header(host, address, size=56, source=None):
    return r"^PING %s \(%s\)%s: %d data bytes\n" % (
        re.escape(host), re.escape(address), " from " + re.escape(source) if source else "", size)


def ignoring_echo(on):
    sh("sysctl -q -w net.ipv4.icmp_echo_ignore_all=%d" % (1 if on else 0))


def quiet_host(tmp):
    ignoring_echo(True)


def answering_host(tmp):
    ignoring_echo(False)


def timed(limit, case):
    """Wraps a case's check: the run must end within `limit` seconds."""
    start = {}
    setup = case.setup

    def begin(tmp):
        if setup:
            setup(tmp)
        start["t"] = time.time()

    def end(tmp, result):
        elapsed = time.time() - start["t"]
        return None if elapsed < limit else "took %.1f s" % elapsed
    case.setup, case.check = begin, end
    return case


run_cases([
    Case("three_replies", "ping", ["-c", "3", "127.0.0.1"], setup=answering_host, out=Re(
        header("127.0.0.1", "127.0.0.1") + reply(0) + reply(1) + reply(2) +
        statistics("127.0.0.1", 3, 3) + "$")),
    Case("no_data_no_time", "ping", ["-c", "2", "-s", "0", "127.0.0.1"], out=(
        "PING 127.0.0.1 (127.0.0.1): 0 data bytes\n"
        "8 bytes from 127.0.0.1: seq=0 ttl=64\n8 bytes from 127.0.0.1: seq=1 ttl=64\n"
        "\n--- 127.0.0.1 ping statistics ---\n"
        "2 packets transmitted, 2 packets received, 0% packet loss\n")),
    Case("three_data_bytes_too_few_for_a_time", "ping", ["-c", "1", "-s", "3", "127.0.0.1"],
         out=Re(header("127.0.0.1", "127.0.0.1", 3) + reply(0, size=11, timed=False) +
                statistics("127.0.0.1", 1, 1, rtt=False) + "$")),
    Case("large_data", "ping", ["-c", "1", "-s", "4000", "127.0.0.1"], out=Re(
        header("127.0.0.1", "127.0.0.1", 4000) + reply(0, size=4008) +
        statistics("127.0.0.1", 1, 1) + "$")),
    Case("too_large_to_send", "ping", ["-c", "1", "-s", "65535", "127.0.0.1"], status=1,
         out=None, err="ping: sendto: Message too long\n"),
    Case("size_range", "ping", ["-s", "65536", "127.0.0.1"], status=1,
         err="ping: number 65536 is not in 0..65535 range\n"),
    Case("quiet", "ping", ["-q", "-c", "1", "127.0.0.1"], out=Re(
        header("127.0.0.1", "127.0.0.1") + statistics("127.0.0.1", 1, 1) + "$")),
    Case("quiet_and_verbose_conflict", "ping", ["-q", "-v", "127.0.0.1"], status=1, err=USAGE),
    Case("host_missing", "ping", ["-c", "1"], status=1, err=USAGE),
    Case("two_hosts", "ping", ["127.0.0.1", "127.0.0.2"], status=1, err=USAGE),
    Case("count_not_a_number", "ping", ["-c", "x", "127.0.0.1"], status=1,
         err="ping: invalid number 'x'\n"),
    Case("ping6_loopback", "ping6", ["-c", "2", "::1"], out=Re(
        header("::1", "::1") + reply(0, "::1", ttl=HOPS) + reply(1, "::1", ttl=HOPS) +
        statistics("::1", 2, 2) + "$")),
    Case("dash_6_is_ping6", "ping", ["-6", "-c", "1", "-s", "100", "::1"], out=Re(
        header("::1", "::1", 100) + reply(0, "::1", size=108, ttl=HOPS) +
        statistics("::1", 1, 1) + "$")),
    # With -v every ICMPv6 type reaches ping: its own requests on loopback are passed over.
    Case("verbose_ping6", "ping6", ["-v", "-c", "1", "::1"], out=Re(
        header("::1", "::1") + reply(0, "::1", ttl=HOPS) + statistics("::1", 1, 1) + "$")),
    Case("verbose_ipv4_changes_nothing", "ping", ["-v", "-c", "1", "127.0.0.1"], out=Re(
        header("127.0.0.1", "127.0.0.1") + reply(0) + statistics("127.0.0.1", 1, 1) + "$")),
    Case("dash_4_refuses_ipv6_address", "ping", ["-4", "::1"], status=1,
         err="ping: bad address '::1'\n"),
    Case("interface_by_name", "ping", ["-c", "1", "-I", "lo", "127.0.0.1"], out=Re(
        header("127.0.0.1", "127.0.0.1") + reply(0))),
    Case("source_of_other_family_dropped", "ping", ["-c", "1", "-I", "::1", "127.0.0.1"],
         out=Re(header("127.0.0.1", "127.0.0.1") + reply(0))),
    Case("bad_source_address", "ping", ["-I", "not-an-address", "127.0.0.1"], status=1,
         err="ping: bad address 'not-an-address'\n"),
    Case("deadline_without_count", "ping", ["-w", "1", "127.0.0.1"], out=Re(
        header("127.0.0.1", "127.0.0.1") + reply(0) + statistics("127.0.0.1", 1, 1) + "$")),
    timed(3, Case("no_reply_waits_for_W", "ping", ["-c", "1", "-W", "1", "127.0.0.1"],
                  setup=quiet_host, status=1, out=Re(
                      header("127.0.0.1", "127.0.0.1") +
                      statistics("127.0.0.1", 1, 0, loss=100, rtt=False) + "$"))),
    timed(1, Case("wait_0_ends_at_once", "ping", ["-c", "1", "-W", "0", "127.0.0.1"],
                  setup=quiet_host, status=1, out=Re(
                      statistics("127.0.0.1", 1, 0, loss=100, rtt=False) + "$"))),
    Case("deadline_overrides_count_for_sending", "ping", ["-c", "1", "-w", "2", "127.0.0.1"],
         setup=quiet_host, status=1, out=Re(
             header("127.0.0.1", "127.0.0.1") +
             statistics("127.0.0.1", 2, 0, loss=100, rtt=False) + "$")),
] + native_only("qemu-user refuses IP_MULTICAST_IF", [
    Case("source_address", "ping", ["-c", "1", "-I", "127.0.0.1", "127.0.0.1"],
         setup=answering_host, out=Re(
        header("127.0.0.1", "127.0.0.1", source="127.0.0.1") + reply(0))),
]))
ignoring_echo(False)


def interrupted_run():
    proc = subprocess.Popen([applet("ping"), "127.0.0.1"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    seen = b""
    while seen.count(b"bytes from") < 2:
        seen += os.read(proc.stdout.fileno(), 4096)
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=10)
    seen += out
    check("interrupt_prints_statistics", proc.returncode == 0 and err == b"" and re.search(
        (statistics("127.0.0.1", 2, 2) + "$").encode(), seen) is not None,
        "status %r out %r err %r" % (proc.returncode, seen, err))


interrupted_run()

# A responder of our own answers in place of the kernel: every request gets a reply for
# another program's identifier, one for a sequence never sent, a truncated one, an
# unreachable notice carrying our identifier, then the reply and a duplicate of it.
RESPONDER = r"""
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
open(sys.argv[1], "w").close()
def checksum(m):
    if len(m) % 2: m += b"\0"
    total = sum(struct.unpack("!%dH" % (len(m) // 2), m))
    while total >> 16: total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF
def send(kind, ident, seq, data, to):
    m = struct.pack("!BBHHH", kind, 0, 0, ident, seq) + data
    s.sendto(m[:2] + struct.pack("!H", checksum(m)) + m[4:], to)
while True:
    packet, to = s.recvfrom(70000)
    icmp = packet[(packet[0] & 15) * 4:]
    if icmp[0] != 8: continue
    ident, seq = struct.unpack("!HH", icmp[4:8])
    data = icmp[8:]
    send(0, ident ^ 1, seq, data, to)
    send(0, ident, (seq + 100) & 0xFFFF, data, to)
    send(0, ident, seq, b"", to)
    send(3, ident, seq, data, to)
    send(0, ident, seq, data, to)
    send(0, ident, seq, data, to)
"""


def responder_runs():
    ignoring_echo(True)
    ready = tempfile.mktemp(prefix="omni-responder-")
    with peer(["python3", "-c", RESPONDER, ready], ready=lambda: os.path.exists(ready)):
        run_cases([Case("duplicates_and_strays", "ping", ["-c", "2", "127.0.0.1"], out=Re(
            header("127.0.0.1", "127.0.0.1") + reply(0) + reply(0)[:-2] + r" \(DUP!\)\n" +
            reply(1) + statistics("127.0.0.1", 2, 2, dups=1) + "$"),
            err="ping: warning: got ICMP 3 (Destination Unreachable)\n" * 2)])
    os.unlink(ready)
    ignoring_echo(False)


responder_runs()


def veth_peer_runs():
    """v0 here, v1 in a second namespace held by a sleeping process."""
    holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "60"])
    try:
        time.sleep(0.2)
        there = "nsenter -t %d -n " % holder.pid
        fresh_veth("v0", "v1", [
            "ip link set v1 netns %d" % holder.pid,
            "ip addr add 192.0.2.1/24 dev v0", "ip -6 addr add fe80::1/64 dev v0 nodad",
            "ip link set v0 up",
            there + "ip addr add 192.0.2.2/24 dev v1",
            there + "ip -6 addr add fe80::2/64 dev v1 nodad",
            there + "ip link set v1 up", there + "ip link set lo up"])
        for _ in range(50):
            if "LOWER_UP" in sh("ip -o link show v0"):
                break
            time.sleep(0.1)
        run_cases([
            Case("veth_peer", "ping", ["-c", "2", "192.0.2.2"], out=Re(
                header("192.0.2.2", "192.0.2.2") + reply(0, "192.0.2.2") + reply(1, "192.0.2.2")
                + statistics("192.0.2.2", 2, 2) + "$")),
            Case("veth_peer_link_local_through_interface", "ping6",
                 ["-c", "1", "-I", "v0", "fe80::2"], out=Re(
                     header("fe80::2", "fe80::2") + reply(0, "fe80::2", ttl=HOPS) +
                     statistics("fe80::2", 1, 1) + "$")),
            Case("unanswered_on_the_wire", "ping", ["-c", "1", "-W", "1", "192.0.2.3"],
                 status=1, out=Re(statistics("192.0.2.3", 1, 0, loss=100, rtt=False) + "$")),
        ])
    finally:
        holder.kill()
        holder.wait()


veth_peer_runs()
finish()
