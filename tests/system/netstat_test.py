"""netstat in a network namespace of its own: sockets opened by a holder process (tcp,
udp, raw, unix; owners with -p, also as an unprivileged user), and fixture /proc/net
tables for exact layouts, states, visible paths and bogus lines; -r from a fixture."""
import os
import tempfile
import time

from harness import (Case, Re, applet, as_user, finish, namespace_wrap, peer, run_cases,
                     write_file)
from nethelp import (enter_private_netns, kernel_ipv4, kernel_ipv6, native_only,
                     route_file_ipv4, write_proc_fixture)

enter_private_netns()

work = tempfile.mkdtemp(prefix="omni-netstat-")
os.chmod(work, 0o1777)  # the unprivileged holder writes its ready file here
HOSTS = "127.0.0.1 localhost\n192.0.2.254 gw.example\n"
write_file(work + "/hosts", HOSTS)
write_file(work + "/nsswitch.conf", "hosts: files\n")
NAMES = {work + "/hosts": "/etc/hosts", work + "/nsswitch.conf": "/etc/nsswitch.conf"}

HOLDER = r"""
import os, socket, sys, time
kind, ready = sys.argv[1], sys.argv[2]
keep = []
def tcp_listen(family, host, port):
    s = socket.socket(family)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port)); s.listen(); keep.append(s); return s
if kind == "root":
    l = tcp_listen(socket.AF_INET, "127.0.0.1", 8080)
    c = socket.socket(); c.bind(("127.0.0.1", 40000)); c.connect(("127.0.0.1", 8080))
    keep += [c, l.accept()[0]]
    tcp_listen(socket.AF_INET6, "::1", 2222)
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("0.0.0.0", 5353))
    v = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); v.bind(("127.0.0.1", 40001))
    v.connect(("127.0.0.1", 9))
    r = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    x = socket.socket(socket.AF_UNIX); x.bind(os.path.dirname(ready) + "/s\x1bq"); x.listen()
    d = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); d.bind(os.path.dirname(ready) + "/d")
    keep += [u, v, r, x, d]
else:
    tcp_listen(socket.AF_INET, "127.0.0.1", 8081)
open(ready, "w").close()
time.sleep(60)
"""
LONG_NAME = "averyveryverylongprogramname"


def holder(kind, wrap=()):
    ready = os.path.join(work, kind + ".ready")
    argv = list(wrap) + ["bash", "-c", 'exec -a "/opt/%s" "$@"' % LONG_NAME, "holder",
                         "/usr/bin/python3", "-c", HOLDER, kind, ready]
    return peer(argv, ready=lambda: os.path.exists(ready))


HEAD_INET = ("Proto Recv-Q Send-Q Local Address           Foreign Address         State       ")


def lines(o):
    return sorted(o.decode().splitlines())


def table(mode, *rows, owners=False):
    """Expected text of one inet table, its rows in any order."""
    head = ["Active Internet connections " + mode,
            HEAD_INET + ("PID/Program name    " if owners else "")]
    return lambda o: lines(o) == sorted(head + list(rows))


with holder("root") as root_holder, holder("nobody", as_user()) as nobody_holder:
    root_owner = ("%d/%s" % (root_holder.pid, LONG_NAME))[:19]
    nobody_owner = ("%d/%s" % (nobody_holder.pid, LONG_NAME))[:19]
    unix_inode = r"\s+\d+ "
    run_cases([
        Case("raw_state_in_decimal", "netstat", ["-wna"], out=table(
            "(servers and established)",
            "raw        0      0 0.0.0.0:1               0.0.0.0:*               7           ")),
        Case("unix_listening_with_visible_path", "netstat", ["-lx"], out=Re(
            r"^Active UNIX domain sockets \(only servers\)\n"
            "Proto RefCnt Flags       Type       State         I-Node Path\n"
            r"unix  \d      \[ ACC \]     STREAM     LISTENING    " + unix_inode +
            work + r"/s\^\[q\n$")),
        Case("unix_connected_with_owner", "netstat", ["-xp"], out=Re(
            r"^Active UNIX domain sockets \(w/o servers\)\n"
            "Proto RefCnt Flags       Type       State         I-Node PID/Program name    Path\n"
            r"unix  \d      \[ \]         DGRAM                   " + unix_inode +
            "%-20s" % root_owner + work + "/d\n$")),
    ] + native_only("qemu-user passes the host's /proc/net/tcp and udp in the host's byte order", [
        Case("tcp_connected_numeric", "netstat", ["-tn"], out=table(
            "(w/o servers)",
            "tcp        0      0 127.0.0.1:40000         127.0.0.1:8080          ESTABLISHED ",
            "tcp        0      0 127.0.0.1:8080          127.0.0.1:40000         ESTABLISHED ")),
        Case("tcp_listening_only", "netstat", ["-ltn"], out=table(
            "(only servers)",
            "tcp        0      0 127.0.0.1:8080          0.0.0.0:*               LISTEN      ",
            "tcp        0      0 127.0.0.1:8081          0.0.0.0:*               LISTEN      ",
            "tcp        0      0 ::1:2222                :::*                    LISTEN      ")),
        Case("udp_all", "netstat", ["-una"], out=table(
            "(servers and established)",
            "udp        0      0 0.0.0.0:5353            0.0.0.0:*                           ",
            "udp        0      0 127.0.0.1:40001         127.0.0.1:9             ESTABLISHED ")),
        Case("names_and_services", "netstat", ["-t"], wrap=namespace_wrap(binds=NAMES),
             out=Re("\ntcp        0      0 localhost:40000         localhost:http-alt      "
                    "ESTABLISHED \n")),
        Case("wide_columns", "netstat", ["-tnW"], out=lambda o: lines(o) == sorted([
            "Active Internet connections (w/o servers)",
            "Proto Recv-Q Send-Q %-51s %-51s State       " % ("Local Address", "Foreign Address"),
            "tcp        0      0 %-51s %-51s ESTABLISHED " % ("127.0.0.1:40000", "127.0.0.1:8080"),
            "tcp        0      0 %-51s %-51s ESTABLISHED " % ("127.0.0.1:8080", "127.0.0.1:40000"),
        ])),
        Case("owners_as_root", "netstat", ["-ltnp"], out=table(
            "(only servers)",
            "tcp        0      0 127.0.0.1:8080          0.0.0.0:*               LISTEN      "
            + root_owner,
            "tcp        0      0 127.0.0.1:8081          0.0.0.0:*               LISTEN      "
            + nobody_owner,
            "tcp        0      0 ::1:2222                :::*                    LISTEN      "
            + root_owner, owners=True)),
        Case("owners_as_unprivileged_user", "netstat", ["-ltnp"], wrap=as_user(),
             err="netstat: showing only processes with your user ID\n", out=table(
                 "(only servers)",
                 "tcp        0      0 127.0.0.1:8080          0.0.0.0:*               LISTEN      -",
                 "tcp        0      0 127.0.0.1:8081          0.0.0.0:*               LISTEN      "
                 + nobody_owner,
                 "tcp        0      0 ::1:2222                :::*                    LISTEN      -",
                 owners=True)),
        Case("no_owner_found_at_all", "netstat", ["-ltnp"], wrap=as_user(12345, 12345),
             err="netstat: can't scan /proc - are you root?\n", out=None),
        Case("default_is_connected_inet_then_unix", "netstat", ["-n"], out=lambda o:
             b"Active Internet connections (w/o servers)\n" in o and b"LISTEN" not in o
             and b"127.0.0.1:40001         127.0.0.1:9" in o
             and b"Active UNIX domain sockets (w/o servers)\n" in o and b"/d\n" in o
             and b"s^[q" not in o),
    ]))


# --- fixture tables -----------------------------------------------------------------

UDP_HEAD = ("   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid"
            "  timeout inode ref pointer drops\n")
TCP_HEAD = ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid"
            "  timeout inode\n")
UNIX_HEAD = "Num       RefCount Protocol Flags    Type St Inode Path\n"


def inet_line(n, local, lport, remote, rport, state, tx=0, rx=0, inode=1000):
    return ("%4d: %s:%04X %s:%04X %02X %08X:%08X 00:00000000 00000000     0        0 %d 2 "
            "0000000000000000 0\n" % (n, local, lport, remote, rport, state, tx, rx, inode))


A4 = kernel_ipv4
ZERO4 = "00000000"
UDP = UDP_HEAD + "".join([
    inet_line(0, A4("0.0.0.0"), 53, ZERO4, 0, 7, inode=11),
    inet_line(1, A4("192.0.2.1"), 4000, A4("192.0.2.9"), 53, 1, tx=0x10, rx=0x20, inode=12),
    "   2: garbage\n",
    inet_line(3, A4("192.0.2.1"), 4001, A4("192.0.2.9"), 53, 3, inode=13),
])
TCP6 = TCP_HEAD + "".join([
    inet_line(0, kernel_ipv6("2001:db8::1"), 22, kernel_ipv6("2001:db8::2"), 50000, 1),
    inet_line(1, kernel_ipv6("::"), 0, kernel_ipv6("2001:db8::3"), 80, 12),
    inet_line(2, kernel_ipv6("::1"), 631, kernel_ipv6("::"), 0, 10),
])
# Rows off the kernel's exact layout (tabs, a long hex field, text after the inode) still
# read as the kernel's rows would.
TCP_ODD = TCP_HEAD + "".join([
    "   0:\t%s:0050\t%s:0000 0A 00000000:00000000 00:00000000 00000000     0        0 21\n"
    % (A4("127.0.0.1"), ZERO4),
    "   1: %s:0051 %s:0000 00000000A 00000000:00000000 00:00000000 00000000     0        0 22 2\n"
    % (A4("127.0.0.1"), ZERO4),
    "   2: %s:0052 %s:1F90 01 00000003:00000004 00:00000000 00000000     0        0 23x\n"
    % (A4("127.0.0.1"), A4("127.0.0.9")),
    inet_line(3, A4("127.0.0.1"), 83, A4("127.0.0.9"), 8080, 1, tx=5, rx=6, inode=24),
])
UNIX = (UNIX_HEAD + "".join([
    "0000000000000000: 00000002 00000000 00010000 0001 01 100 /run/listening\n",
    "\n",
    "0000000000000000: 00000003 00000000 00060000 0002 03 101 @abstract\n",
    "0000000000000000: 00000001 00000001 00000000 0003 00 102 \x01ctl\x7fdel\x9bcsi\n",
    "0000000000000000: 00000001 00000000 00000000 0004 02 103\n",
    "0000000000000000: 00000001 00000000 00000000 0005 04 104 /s\n",
    "0000000000000000: 00000001 00000000 00000000 0009 07 105 /u\n",
    "not a socket line\n",
    "0000000000000000: 00000001 00000000 00000000 0001 01 106 /plain stream\n",
])).encode("latin-1")


def fixture(files, binds=None):
    root = write_proc_fixture(tempfile.mkdtemp(prefix="proc-", dir=work), files)
    return namespace_wrap(proc=root, binds=binds)


UNIX_TOP = ("Active UNIX domain sockets (servers and established)\n"
            "Proto RefCnt Flags       Type       State         I-Node Path\n")
ROUTE = ("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
         "v0\t%s\t%s\t0003\t0\t0\t0\t%s\t1400\t0\t0\n" % (
             ZERO4, route_file_ipv4("192.0.2.254"), ZERO4))

def owner_fixture():
    """A fixture /proc with one process holding three socket links and one that ended
    while the scan ran (its directory is there, its files are gone)."""
    root = write_proc_fixture(tempfile.mkdtemp(prefix="proc-", dir=work), {
        "4242/cmdline": b"/usr/sbin/gatewayd\0-f\0",
        "net/tcp": TCP_HEAD + "".join(
            inet_line(n, A4("0.0.0.0"), 80 + n, ZERO4, 0, 10, inode=inode)
            for n, inode in enumerate([77, 78, 79])),
        "net/tcp6": TCP_HEAD,
    })
    os.makedirs(root + "/4242/fd")
    os.makedirs(root + "/4243")
    for fd, target in [("3", "socket:[77]"), ("4", "[0000]:78"), ("5", "socket:[79"),
                       ("6", "/dev/null")]:
        os.symlink(target, root + "/4242/fd/" + fd)
    return namespace_wrap(proc=root)


run_cases([
    Case("owners_from_descriptor_links", "netstat", ["-ltnp"], wrap=owner_fixture(), out=(
        "Active Internet connections (only servers)\n" + HEAD_INET + "PID/Program name    \n"
        "tcp        0      0 0.0.0.0:80              0.0.0.0:*               LISTEN      "
        "4242/gatewayd\n"
        "tcp        0      0 0.0.0.0:81              0.0.0.0:*               LISTEN      "
        "4242/gatewayd\n"
        "tcp        0      0 0.0.0.0:82              0.0.0.0:*               LISTEN      -\n")),
    Case("bogus_udp_line_is_skipped_with_a_warning", "netstat", ["-una"],
         wrap=fixture({"net/udp": UDP, "net/udp6": UDP_HEAD}),
         err="netstat: /proc/net/udp: bogus data on line 4\n", out=(
             "Active Internet connections (servers and established)\n" + HEAD_INET + "\n"
             "udp        0      0 0.0.0.0:53              0.0.0.0:*                           \n"
             "udp       32     16 192.0.2.1:4000          192.0.2.9:53            ESTABLISHED \n"
             "udp        0      0 192.0.2.1:4001          192.0.2.9:53            UNKNOWN     \n")),
    Case("tcp6_addresses_states_and_port_zero", "netstat", ["-tna"],
         wrap=fixture({"net/tcp6": TCP6, "net/tcp": TCP_HEAD}), out=(
             "Active Internet connections (servers and established)\n" + HEAD_INET + "\n"
             "tcp        0      0 2001:db8::1:22          2001:db8::2:50000       ESTABLISHED \n"
             "tcp        0      0 :::*                    2001:db8::3:80          UNKNOWN     \n"
             "tcp        0      0 ::1:631                 :::*                    LISTEN      \n")),
    Case("rows_off_the_kernel_layout", "netstat", ["-tna"],
         wrap=fixture({"net/tcp": TCP_ODD, "net/tcp6": TCP_HEAD}), out=(
             "Active Internet connections (servers and established)\n" + HEAD_INET + "\n"
             "tcp        0      0 127.0.0.1:80            0.0.0.0:*               LISTEN      \n"
             "tcp        0      0 127.0.0.1:81            0.0.0.0:*               LISTEN      \n"
             "tcp        4      3 127.0.0.1:82            127.0.0.9:8080          ESTABLISHED \n"
             "tcp        6      5 127.0.0.1:83            127.0.0.9:8080          ESTABLISHED \n")),
    Case("missing_tables_warn", "netstat", ["-tn"], wrap=fixture({"net/x": ""}),
         err="netstat: /proc/net/tcp: No such file or directory\n"
             "netstat: /proc/net/tcp6: No such file or directory\n",
         out="Active Internet connections (w/o servers)\n" + HEAD_INET + "\n"),
    Case("unix_types_states_flags_and_paths", "netstat", ["-xa"], wrap=fixture({"net/unix": UNIX}),
         err="netstat: /proc/net/unix: bogus data on line 9\n", out=(
             UNIX_TOP.encode() +
             b"unix  2      [ ACC ]     STREAM     LISTENING        100 /run/listening\n"
             b"unix  3      [ W N ]     DGRAM      CONNECTED        101 @abstract\n"
             b"??    1      [ ]         RAW        FREE             102 ^Actl^?del^{csi\n"
             b"unix  1      [ ]         RDM        CONNECTING       103 \n"
             b"unix  1      [ ]         SEQPACKET  DISCONNECTING    104 /s\n"
             b"unix  1      [ ]         UNKNOWN    UNKNOWN          105 /u\n"
             b"unix  1      [ ]         STREAM                      106 /plain stream\n")),
    Case("unix_listening_needs_acc", "netstat", ["-xl"], wrap=fixture({"net/unix": UNIX}),
         err=None, out=Re(b"I-Node Path\nunix  2      \\[ ACC \\]     STREAM     LISTENING "
                          b"       100 /run/listening\n$")),
    Case("routes_with_mss_columns", "netstat", ["-rn"], wrap=fixture({"net/route": ROUTE}), out=(
        "Kernel IP routing table\n"
        "Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n"
        "0.0.0.0         192.0.2.254     0.0.0.0         UG     1400 0          0 v0\n")),
    Case("routes_by_name_with_metric_columns", "netstat", ["-re"],
         wrap=fixture({"net/route": ROUTE}, binds=NAMES), out=(
             "Kernel IP routing table\n"
             "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
             "default         gw.example      0.0.0.0         UG    0      0        0 v0\n")),
])

finish()
