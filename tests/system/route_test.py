"""route in a network namespace of its own: the IPv4 and IPv6 tables from fixture /proc
files (exact layouts, names from a fixture /etc/hosts, hostile lines), and adding and
deleting routes on a veth, checked with `ip route`."""
import os
import re
import tempfile

from harness import Case, Re, finish, namespace_wrap, run_cases
from nethelp import (enter_private_netns, fresh_veth, native_only, route_file_ipv4, sh,
                     write_proc_fixture)

enter_private_netns()

USAGE = Re(r"^OmniBin .*\nUsage: route \[\{add\|del\|delete\}\]\n")

ROUTE_HEAD = ("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
              "Window\tIRTT\t\t\n")


def route_line(iface, dest, gw, flags, mask, refs=0, use=0, metric=0, mss=0, window=0, irtt=0):
    return "%s\t%s\t%s\t%04X\t%d\t%d\t%d\t%s\t%d\t%d\t%d\t\t\n" % (
        iface, route_file_ipv4(dest), route_file_ipv4(gw), flags, refs, use, metric,
        route_file_ipv4(mask),
        mss, window, irtt)


ROUTES = ROUTE_HEAD + "".join([
    route_line("v0", "0.0.0.0", "192.0.2.254", 0x3, "0.0.0.0"),
    route_line("v0", "10.0.0.0", "192.0.2.7", 0x3, "255.0.0.0", refs=1, use=42, metric=10),
    route_line("*", "172.16.0.0", "0.0.0.0", 0x201, "255.240.0.0"),
    route_line("v0", "192.0.2.0", "0.0.0.0", 0x1, "255.255.255.0"),
    route_line("v0", "192.0.2.77", "0.0.0.0", 0x5, "255.255.255.255"),
    route_line("v0", "198.51.100.0", "0.0.0.0", 0x1, "255.255.255.0", metric=5, mss=1000,
               window=4096, irtt=50),
    route_line("v0", "203.0.113.0", "0.0.0.0", 0x0, "255.255.255.0"),
    route_line("v0", "192.0.2.78", "192.0.2.100", 0x3F, "255.255.255.255", use=1234567),
])

V6_ZERO = "0" * 32
IPV6_ROUTES = "".join([
    "20010db8000000000000000000000000 20 %s 00 fe800000000000000000000000000001 "
    "00000400 00000001 00000000 00000003       v0\n" % V6_ZERO,
    "%s 00 %s 00 %s ffffffff 00000001 00000000 00200200       lo\n" % (V6_ZERO, V6_ZERO, V6_ZERO),
    "20010db8000100000000000000000001 80 %s 00 %s 00000000 00000002 00000007 01050007 "
    "verylongname0\n" % (V6_ZERO, V6_ZERO),
])

HOSTS = ("127.0.0.1 localhost\n192.0.2.254 gw.example\n192.0.2.77 host77.example\n"
         "10.0.0.0 tennet\n192.0.2.100 a-rather-long-gateway-name.example\n")

fixture = tempfile.mkdtemp(prefix="omni-route-")
for name, text in {"hosts": HOSTS, "nsswitch.conf": "hosts: files\n"}.items():
    with open(os.path.join(fixture, name), "w") as f:
        f.write(text)
NAMES = {fixture + "/hosts": "/etc/hosts", fixture + "/nsswitch.conf": "/etc/nsswitch.conf"}


def tables(files, names=False):
    root = write_proc_fixture(tempfile.mkdtemp(prefix="omni-rproc-", dir=fixture), files)
    return namespace_wrap(proc=root, binds=NAMES if names else None)


HEAD = ("Kernel IP routing table\n"
        "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n")
HEAD_E = ("Kernel IP routing table\n"
          "Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n")
HEAD6 = ("Kernel IPv6 routing table\n"
         "Destination                                 Next Hop                                "
         "Flags Metric Ref    Use Iface\n")

run_cases([
    Case("numeric_table", "route", ["-n"], wrap=tables({"net/route": ROUTES}), out=HEAD +
         "0.0.0.0         192.0.2.254     0.0.0.0         UG    0      0        0 v0\n"
         "10.0.0.0        192.0.2.7       255.0.0.0       UG    10     1       42 v0\n"
         "172.16.0.0      0.0.0.0         255.240.0.0     !     0      0        0 *\n"
         "192.0.2.0       0.0.0.0         255.255.255.0   U     0      0        0 v0\n"
         "192.0.2.77      0.0.0.0         255.255.255.255 UH    0      0        0 v0\n"
         "198.51.100.0    0.0.0.0         255.255.255.0   U     5      0        0 v0\n"
         "192.0.2.78      192.0.2.100     255.255.255.255 UGHRDM0      0  1234567 v0\n"),
    # Destinations that name a network (every host route's does, with its /32 mask) stay
    # numeric; gateways are looked up; the all-zero address is "default" or "*".
    Case("named_table", "route", [], wrap=tables({"net/route": ROUTES}, names=True), out=HEAD +
         "default         gw.example      0.0.0.0         UG    0      0        0 v0\n"
         "10.0.0.0        192.0.2.7       255.0.0.0       UG    10     1       42 v0\n"
         "172.16.0.0      *               255.240.0.0     !     0      0        0 *\n"
         "192.0.2.0       *               255.255.255.0   U     0      0        0 v0\n"
         "192.0.2.77      *               255.255.255.255 UH    0      0        0 v0\n"
         "198.51.100.0    *               255.255.255.0   U     5      0        0 v0\n"
         "192.0.2.78      a-rather-long-g 255.255.255.255 UGHRDM0      0  1234567 v0\n"),
    Case("extended_columns", "route", ["-ne"], wrap=tables({"net/route": ROUTES}),
         out=lambda o: o.startswith(HEAD_E.encode()) and
         b"198.51.100.0    0.0.0.0         255.255.255.0   U      1000 4096      50 v0\n" in o),
    Case("header_only_table", "route", ["-n"], wrap=tables({"net/route": ROUTE_HEAD}), out=HEAD),
    Case("missing_table", "route", [], wrap=tables({"net/x": ""}), status=1,
         err="route: can't open '/proc/net/route': No such file or directory\n", out=None),
    Case("ipv6_table", "route", ["-A", "inet6"], wrap=tables({"net/ipv6_route": IPV6_ROUTES}),
         out=HEAD6 +
         "2001:db8::/32                               fe80::1                                 "
         "UG    1024   1        0 v0      \n"
         "2001:db8:1::1/128                           ::                                      "
         "UGHDAC 0      2        7 verylongname0\n"),
    Case("ipv6_short_address_is_fatal", "route", ["-A", "inet6"],
         wrap=tables({"net/ipv6_route": "20010db8 20 %s 00 %s 0 0 0 1 lo\n" % (V6_ZERO, V6_ZERO)}),
         status=1, out=HEAD6, err="route: fscanf\n"),
    # An endless interface name is read in bounded pieces: the rest is a bad entry.
    Case("ipv6_endless_interface_name", "route", ["-A", "inet6"],
         wrap=tables({"net/ipv6_route": IPV6_ROUTES.splitlines(True)[0][:-3] + "x" * 5000 + "\n"}),
         status=1, err="route: fscanf\n", out=Re(r"^Kernel IPv6 routing table\n.*\n2001:db8::/32 ")),
] + native_only("qemu-user rewrites /proc/net/route and drops what it cannot parse", [
    Case("bogus_line_is_fatal_after_the_good_ones", "route", ["-n"],
         wrap=tables({"net/route": ROUTE_HEAD + route_line("v0", "10.0.0.0", "0.0.0.0", 1,
                                                           "255.0.0.0") + "v0\tzz\n"}),
         status=1, err="route: fscanf\n", out=HEAD +
         "10.0.0.0        0.0.0.0         255.0.0.0       U     0      0        0 v0\n"),
]))


# --- adding and deleting ------------------------------------------------------------

def veth(tmp=None):
    sh("ip route flush table main; ip -6 route flush table main")
    fresh_veth("v0", "v1", ["ip addr add 192.0.2.1/24 dev v0", "ip link set v1 up",
                            "ip link set v0 up",
                            "ip -6 addr add 2001:db8:1::1/64 dev v0 nodad"])


def with_route(*commands):
    def setup(tmp):
        veth()
        for c in commands:
            sh(c)
    return setup


def shows(command, *patterns, absent=()):
    def check_state(tmp, result):
        text = sh(command)
        for p in patterns:
            if not re.search(p, text, re.M):
                return "%s: %r lacks %r" % (command, text, p)
        for p in absent:
            if re.search(p, text, re.M):
                return "%s: %r has %r" % (command, text, p)
        return None
    return check_state


IP4 = "ip -4 route show"
IP6 = "ip -6 route show"
RESOLVER = namespace_wrap(binds=NAMES)

run_cases([
    Case("add_net_with_prefix_and_gateway", "route",
         ["add", "-net", "10.0.0.0/8", "gw", "192.0.2.7"], setup=veth,
         check=shows(IP4, r"^10\.0\.0\.0/8 via 192\.0\.2\.7 dev v0 $")),
    Case("prefix_without_net_is_a_host_route", "route",
         ["add", "10.0.0.0/8", "gw", "192.0.2.7"], setup=veth, status=1,
         err="route: netmask ff000000 and host route conflict\n"),
    Case("address_outside_netmask", "route",
         ["add", "-net", "10.0.0.1", "netmask", "255.0.0.0", "v0"], setup=veth, status=1,
         err="route: netmask and route address conflict\n"),
    Case("non_contiguous_netmask", "route",
         ["add", "-net", "10.0.0.0", "netmask", "255.0.255.0", "v0"], setup=veth, status=1,
         err="route: bogus netmask 255.0.255.0\n"),
    Case("default_gateway", "route", ["add", "default", "gw", "192.0.2.254"], setup=veth,
         check=shows(IP4, r"^default via 192\.0\.2\.254 dev v0 $")),
    Case("reject_route", "route", ["add", "-net", "10.0.0.0/8", "reject"], setup=veth,
         check=shows(IP4, r"^unreachable 10\.0\.0\.0/8 ")),
    Case("host_route_metric_0", "route", ["add", "-host", "192.0.2.77", "metric", "0", "dev", "v0"],
         setup=veth, check=shows(IP4, r"^192\.0\.2\.77 dev v0 scope link $")),
    Case("host_route_metric_5", "route", ["add", "-host", "192.0.2.77", "metric", "5", "v0"],
         setup=veth, check=shows(IP4, r"^192\.0\.2\.77 dev v0 scope link metric 5 $")),
    Case("net_route_options", "route",
         ["add", "-net", "198.51.100.0", "netmask", "255.255.255.0", "mss", "1000", "window",
          "4096", "irtt", "50", "device", "v0"], setup=veth,
         check=shows(IP4, r"^198\.51\.100\.0/24 dev v0 scope link window 4096 rtt 50ms advmss 960")),
    Case("delete_route", "route", ["del", "-net", "10.0.0.0/8", "gw", "192.0.2.7"],
         setup=with_route("ip route add 10.0.0.0/8 via 192.0.2.7"),
         check=shows(IP4, absent=[r"^10\.0\.0\.0"])),
    Case("delete_missing_route", "route", ["delete", "-net", "10.0.0.0/8"], setup=veth,
         status=1, err="route: SIOCDELRT: No such process\n"),
    Case("display_of_the_kernel_table", "route", ["-n"], setup=veth, out=HEAD +
         "192.0.2.0       0.0.0.0         255.255.255.0   U     0      0        0 v0\n"),
    Case("gateway_default_is_a_network", "route", ["add", "-host", "192.0.2.9", "gw", "default"],
         setup=veth, status=1, err="route: gateway default is a NETWORK\n"),
    Case("unknown_target", "route", ["add", "-net", "no.such.invalid"], setup=veth, status=1,
         wrap=RESOLVER, err="route: resolving no.such.invalid\n"),
    Case("unknown_gateway", "route", ["add", "default", "gw", "no.such.invalid"], setup=veth,
         status=1, wrap=RESOLVER, err="route: resolving no.such.invalid\n"),
    # The kernel keeps metric and irtt in 16 bits: larger values are refused, not wrapped.
    Case("metric_beyond_the_record", "route", ["add", "-host", "192.0.2.9", "metric", "65541", "v0"],
         setup=veth, status=1, err="route: number 65541 is not in 0..32766 range\n",
         check=shows(IP4, absent=[r"^192\.0\.2\.9 "])),
    Case("irtt_beyond_the_record", "route", ["add", "-host", "192.0.2.9", "irtt", "65586", "v0"],
         setup=veth, status=1, err="route: number 65586 is not in 0..65535 range\n"),
    Case("mss_range", "route", ["add", "-host", "192.0.2.9", "mss", "63"], setup=veth,
         status=1, err="route: number 63 is not in 64..32768 range\n"),
    Case("window_range", "route", ["add", "-host", "192.0.2.9", "window", "127"], setup=veth,
         status=1, err="route: number 127 is not in 128..2147483647 range\n"),
    Case("prefix_range", "route", ["add", "-net", "10.0.0.0/33"], setup=veth, status=1,
         err="route: number 33 is not in 0..32 range\n"),
    Case("bad_family", "route", ["-A", "ipx"], status=1, err=USAGE),
    Case("unknown_verb", "route", ["frob", "10.0.0.0"], status=1, err=USAGE),
    Case("verb_alone", "route", ["add"], status=1, err=USAGE),
    Case("kind_without_target", "route", ["add", "-net"], status=1, err=USAGE),
    Case("keyword_without_argument", "route", ["add", "-net", "10.0.0.0/8", "gw"], status=1,
         err=USAGE),
    Case("second_gateway", "route",
         ["add", "default", "gw", "192.0.2.7", "gw", "192.0.2.8"], status=1, err=USAGE),
    Case("netmask_after_prefix", "route",
         ["add", "-net", "10.0.0.0/8", "netmask", "255.0.0.0"], status=1, err=USAGE),
    Case("second_device", "route", ["add", "-net", "10.0.0.0/8", "dev", "v0", "v1"], status=1,
         err=USAGE),
    Case("device_word_not_last", "route", ["add", "-net", "10.0.0.0/8", "v0", "metric", "1"],
         status=1, err=USAGE),
    Case("ipv6_refuses_ipv4_options", "route",
         ["-A", "inet6", "add", "2001:db8::/32", "reject"], status=1, err=USAGE),
    Case("ipv6_prefix_range", "route", ["-A", "inet6", "add", "2001:db8::/129"], status=1,
         err="route: number 129 is not in 0..128 range\n"),
    Case("ipv6_unknown_device", "route", ["-A", "inet6", "add", "2001:db8::/32", "dev", "nosuch0"],
         status=1, err="route: SIOGIFINDEX: No such device\n"),
    Case("ipv6_unresolvable", "route", ["-A", "inet6", "add", "zz::zz::/64", "v0"], status=1,
         wrap=RESOLVER, err=Re(r"^route: getaddrinfo: zz::zz::: -?\d+\nroute: resolving zz::zz::/64\n$")),
] + native_only("qemu-user translates SIOCADDRT and SIOCDELRT as IPv4 records", [
    Case("ipv6_add_with_gateway_and_device", "route",
         ["-A", "inet6", "add", "2001:db8::/32", "gw", "fe80::1", "v0"], setup=veth,
         check=shows(IP6, r"^2001:db8::/32 via fe80::1 dev v0 metric 1 ")),
    Case("ipv6_host_route_and_metric", "route",
         ["-A", "inet6", "add", "2001:db9::1", "dev", "v0", "metric", "7"], setup=veth,
         check=shows(IP6, r"^2001:db9::1 dev v0 metric 7 ")),
    Case("ipv6_default", "route", ["-A", "inet6", "add", "default", "gw", "fe80::1", "dev", "v0"],
         setup=veth, check=shows(IP6, r"^default via fe80::1 dev v0 metric 1 ")),
    Case("ipv6_delete", "route", ["-A", "inet6", "del", "2001:db8::/32", "gw", "fe80::1", "v0"],
         setup=with_route("ip -6 route add 2001:db8::/32 via fe80::1 dev v0 metric 1"),
         check=shows(IP6, absent=[r"^2001:db8::/32"])),
]))

finish()
