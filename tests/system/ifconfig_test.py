"""ifconfig in a network namespace of its own: the display of real veth, tun and alias
interfaces against what `ip` reports, fixture /proc/net/dev and if_inet6 layouts, and
configuration (addresses, masks, broadcast, flags, mtu, hardware address) checked
with `ip` afterwards."""
import re
import tempfile

from harness import Case, Re, finish, namespace_wrap, run_cases, under_emulation
from nethelp import enter_private_netns, fresh_veth, native_only, sh, write_proc_fixture

enter_private_netns()

USAGE = Re(r"^OmniBin .*\nUsage: ifconfig \[-a\] interface \[address\]\n")


def display_setup():
    fresh_veth("v0", "v1", [
        "ip addr add 192.0.2.1/24 brd 192.0.2.255 dev v0",
        "ip addr add 192.0.2.9/32 dev v0 label v0:1",
        "ip -6 addr add 2001:db8::1/64 dev v0 nodad",
        "ip link set v0 mtu 1400 txqueuelen 77 address 02:00:00:00:00:01",
        "ip link set v0 up",
    ])
    fresh_veth("averylongname0", "x1")
    subprocess_quiet("ip tuntap del t0 mode tun")
    sh("ip tuntap add t0 mode tun")


def subprocess_quiet(command):
    import subprocess
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def exact(text):
    """Expected display text; qemu-user does not translate SIOCGIFTXQLEN, so under
    emulation the queue length is left open."""
    if not under_emulation():
        return text
    blur = lambda t: re.sub(rb"txqueuelen:\d+ ", b"txqueuelen:N ", t)
    return lambda o: blur(o) == blur(text.encode())


def first_column(out):
    return [line.split(" ")[0] for line in out.decode().split("\n") if line and line[0] != " "]


display_setup()
QLEN_77, QLEN_1000 = (r"\d+", r"\d+") if under_emulation() else ("77", "1000")
ether = re.search(r"link/ether (\S+)", sh("ip -o link show v0")).group(1).upper()
COUNTERS = (r"          RX packets:\d+ errors:0 dropped:0 overruns:0 frame:0\n"
            r"          TX packets:\d+ errors:0 dropped:0 overruns:0 carrier:0\n"
            r"          collisions:0 txqueuelen:%s \n"
            r"          RX bytes:\d+ \(\d+\.\d [KM]?i?B\)  TX bytes:\d+ \(\d+\.\d [KM]?i?B\)\n")
ZERO_COUNTERS = ("          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n"
                 "          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n"
                 "          collisions:0 txqueuelen:%s \n"
                 "          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n")

run_cases([
    Case("lists_only_up_interfaces_by_name", "ifconfig", [],
         out=lambda o: first_column(o) == ["lo", "v0", "v0:1"]),
    Case("all_lists_down_ones_too_and_cuts_names_to_nine", "ifconfig", ["-a"],
         out=lambda o: first_column(o) == ["averylong", "lo", "t0", "v0", "v0:1", "v1", "x1"]),
    Case("ethernet_matches_ip", "ifconfig", ["v0"], out=Re(
        "^v0        Link encap:Ethernet  HWaddr %s  \n"
        r"          inet addr:192\.0\.2\.1  Bcast:192\.0\.2\.255  Mask:255\.255\.255\.0\n"
        "          inet6 addr: 2001:db8::1/64 Scope:Global\n"
        "          UP BROADCAST MULTICAST  MTU:1400  Metric:1\n" % ether
        + COUNTERS % QLEN_77 + "\n$")),
    Case("alias_has_no_counters", "ifconfig", ["v0:1"], out=(
        "v0:1      Link encap:Ethernet  HWaddr %s  \n"
        "          inet addr:192.0.2.9  Bcast:0.0.0.0  Mask:255.255.255.255\n"
        "          UP BROADCAST MULTICAST  MTU:1400  Metric:1\n\n" % ether)),
    Case("down_tun_is_unspec_with_hex_zero_address", "ifconfig", ["t0"], out=exact(
        "t0        Link encap:UNSPEC  HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n"
        "          POINTOPOINT NOARP MULTICAST  MTU:1500  Metric:1\n"
        + ZERO_COUNTERS % "500" + "\n")),
    Case("loopback_has_no_hwaddr", "ifconfig", ["lo"], out=Re(
        "^lo        Link encap:Local Loopback  \n"
        r"          inet addr:127\.0\.0\.1  Mask:255\.0\.0\.0\n"
        "          inet6 addr: ::1/128 Scope:Host\n"
        "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n" + COUNTERS % QLEN_1000 + "\n$")),
    Case("long_name_shown_by_full_name", "ifconfig", ["averylongname0"],
         out=Re("^averylong Link encap:Ethernet  HWaddr ")),
    Case("unknown_interface", "ifconfig", ["nosuch"], status=1, out="",
         err="ifconfig: nosuch: error fetching interface information: Device not found\n"),
    Case("dash_a_only_first", "ifconfig", ["lo", "-a"], status=1, out="",
         err="ifconfig: bad: '-a'\n"),
])

# Fixture /proc: the three /proc/net/dev layouts, byte units and IPv6 scopes; the
# interface settings still come from the kernel's lo.
DEV_HEAD_2 = ("Inter-|   Receive                                                |  Transmit\n"
              " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
              "packets errs drop fifo colls carrier compressed\n")
DEV_HEAD_1 = ("Inter-|   Receive                           |  Transmit\n"
              " face |bytes    packets errs drop fifo frame|bytes    packets errs drop fifo "
              "colls carrier\n")
DEV_HEAD_0 = ("Inter-|   Receive                  |  Transmit\n"
              " face |packets errs drop fifo frame|packets errs drop fifo colls carrier\n")
IF_INET6 = ("00000000000000000000000000000001 01 80 10 80       lo\n"
            "fec00000000000000000000000000001 01 40 40 80       lo\n"
            "fe800000000000000000000000000001 01 40 20 80       lo\n"
            "20010db8000000000000000000000001 01 30 30 80       lo\n"
            "20010db8000000000000000000000002 03 40 00 80       v0\n")
LO_HEAD = ("lo        Link encap:Local Loopback  \n"
           "          inet addr:127.0.0.1  Mask:255.0.0.0\n")
LO_FLAGS = "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"


def fixture_proc(dev, inet6=None):
    root = tempfile.mkdtemp(prefix="omni-ifproc-")
    files = {"net/dev": dev}
    if inet6 is not None:
        files["net/if_inet6"] = inet6
    return namespace_wrap(proc=write_proc_fixture(root, files))


run_cases([
    Case("modern_counters_units_and_scopes", "ifconfig", ["lo"],
         wrap=fixture_proc(DEV_HEAD_2 + "    lo: 1536 3 1 2 3 4 5 6 1023 7 8 9 10 11 12 13\n"
                           "    v0: 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9\n", IF_INET6),
         out=exact(LO_HEAD +
         "          inet6 addr: ::1/128 Scope:Host\n"
         "          inet6 addr: fec0::1/64 Scope:Site\n"
         "          inet6 addr: fe80::1/64 Scope:Link\n"
         "          inet6 addr: 2001:db8::1/48 Scope:Unknown\n" + LO_FLAGS +
         "          RX packets:3 errors:1 dropped:2 overruns:3 frame:4\n"
         "          TX packets:7 errors:8 dropped:9 overruns:10 carrier:12\n"
         "          collisions:11 txqueuelen:1000 \n"
         "          RX bytes:1536 (1.5 KiB)  TX bytes:1023 (1023.0 B)\n\n")),
    Case("byte_counts_beyond_32_bits", "ifconfig", ["lo"],
         wrap=fixture_proc(DEV_HEAD_2 + "lo: 1152921504606846976 5000000000 0 0 0 0 0 0 "
                           "3670016 1 0 0 0 0 0 0\n", ""),
         out=exact(LO_HEAD + LO_FLAGS +
         "          RX packets:5000000000 errors:0 dropped:0 overruns:0 frame:0\n"
         "          TX packets:1 errors:0 dropped:0 overruns:0 carrier:0\n"
         "          collisions:0 txqueuelen:1000 \n"
         "          RX bytes:1152921504606846976 (1048576.0 TiB)  TX bytes:3670016 (3.5 MiB)\n\n")),
    Case("layout_without_compressed_columns", "ifconfig", ["lo"],
         wrap=fixture_proc(DEV_HEAD_1 + "  lo:2048 4 0 0 0 0 5120 6 0 0 0 1 0\n", ""),
         out=exact(LO_HEAD + LO_FLAGS +
         "          RX packets:4 errors:0 dropped:0 overruns:0 frame:0\n"
         "          TX packets:6 errors:0 dropped:0 overruns:0 carrier:0\n"
         "          collisions:1 txqueuelen:1000 \n"
         "          RX bytes:2048 (2.0 KiB)  TX bytes:5120 (5.0 KiB)\n\n")),
    Case("layout_without_bytes_shows_zero_bytes", "ifconfig", ["lo"],
         wrap=fixture_proc(DEV_HEAD_0 + "  lo: 5 1 0 0 0 6 2 0 0 0 0\n", ""),
         out=exact(LO_HEAD + LO_FLAGS +
         "          RX packets:5 errors:1 dropped:0 overruns:0 frame:0\n"
         "          TX packets:6 errors:2 dropped:0 overruns:0 carrier:0\n"
         "          collisions:0 txqueuelen:1000 \n"
         "          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n\n")),
    Case("no_dev_file_warns_and_lists_from_the_kernel", "ifconfig", [],
         wrap=namespace_wrap(proc=write_proc_fixture(tempfile.mkdtemp(), {"net/x": ""})),
         err="ifconfig: /proc/net/dev: No such file or directory\n",
         out=lambda o: first_column(o) == ["lo", "v0", "v0:1"] and b"RX packets" not in o),
])


# --- configuration --------------------------------------------------------------

def veth(*commands):
    return lambda tmp: fresh_veth("v0", "v1", commands)


def shows(command, *patterns, absent=()):
    """A check: `command` (an ip listing) matches every pattern and none of `absent`."""
    def check_state(tmp, result):
        text = sh(command)
        for p in patterns:
            if not re.search(p, text):
                return "%s: %r lacks %r" % (command, text, p)
        for p in absent:
            if re.search(p, text):
                return "%s: %r has %r" % (command, text, p)
        return None
    return check_state


LINK = "ip -o link show v0"
ADDR = "ip -o -4 addr show dev v0"
ADDR6 = "ip -o -6 addr show dev v0"
UP = r"<[^>]*\bUP\b"

run_cases([
    Case("address_netmask_broadcast_plus", "ifconfig",
         ["v0", "192.0.2.1", "netmask", "255.255.255.0", "broadcast", "+"], setup=veth(),
         check=shows(ADDR, r"inet 192\.0\.2\.1/24 brd 192\.0\.2\.255 ")),
    Case("address_brings_interface_up", "ifconfig", ["v0", "192.0.2.1"], setup=veth(),
         check=shows(LINK, UP)),
    Case("broadcast_plus_without_address_is_a_host", "ifconfig", ["v0", "broadcast", "+"],
         setup=veth(), status=1, err="ifconfig: bad address '+'\n"),
    Case("dash_form_not_allowed", "ifconfig", ["v0", "-mtu", "100"], setup=veth(), status=1,
         err="ifconfig: bad: '-mtu'\n"),
    Case("missing_argument_is_usage", "ifconfig", ["v0", "mtu"], setup=veth(), status=1,
         err=USAGE),
    Case("mtu_set", "ifconfig", ["v0", "mtu", "1400"], setup=veth(),
         check=shows(LINK, r" mtu 1400 ")),
    Case("mtu_base_0", "ifconfig", ["v0", "mtu", "0x500"], setup=veth(),
         check=shows(LINK, r" mtu 1280 ")),
    Case("mtu_without_digits_passes_0", "ifconfig", ["v0", "mtu", "abc"], setup=veth(),
         status=1, err="ifconfig: SIOCSIFMTU: Invalid argument\n"),
    Case("mtu_beyond_32_bits_does_not_wrap", "ifconfig", ["v0", "mtu", "4294968696"],
         setup=veth(), status=1, err="ifconfig: SIOCSIFMTU: Invalid argument\n",
         check=shows(LINK, r" mtu 1500 ")),
    Case("metric_refused_by_kernel", "ifconfig", ["v0", "metric", "3"], setup=veth(),
         status=1, err=Re(r"^ifconfig: SIOCSIFMETRIC: ")),
    Case("hw_ether_colons", "ifconfig", ["v0", "hw", "ether", "0:1:2:3:4:5"], setup=veth(),
         check=shows(LINK, r"link/ether 00:01:02:03:04:05 ")),
    Case("hw_ether_packed", "ifconfig", ["v0", "hw", "ether", "0A0b0C0d0E0f"], setup=veth(),
         check=shows(LINK, r"link/ether 0a:0b:0c:0d:0e:0f ")),
    Case("hw_class_prefix", "ifconfig", ["v0", "hw", "e", "02:01:02:03:04:05"], setup=veth(),
         check=shows(LINK, r"link/ether 02:01:02:03:04:05 ")),
    Case("hw_five_bytes", "ifconfig", ["v0", "hw", "ether", "00:11:22:33:44"], setup=veth(),
         status=1, err="ifconfig: invalid hw-addr 00:11:22:33:44\n"),
    Case("hw_seven_bytes", "ifconfig", ["v0", "hw", "ether", "00:11:22:33:44:55:66"],
         setup=veth(), status=1, err="ifconfig: invalid hw-addr 00:11:22:33:44:55:66\n"),
    Case("hw_bad_digit", "ifconfig", ["v0", "hw", "ether", "00:11:22:33:44:5g"], setup=veth(),
         status=1, err="ifconfig: invalid hw-addr 00:11:22:33:44:5g\n"),
    Case("hw_unknown_class", "ifconfig", ["v0", "hw", "ax25", "00:11:22:33:44:55"],
         setup=veth(), status=1, err=USAGE),
    Case("hw_without_address", "ifconfig", ["v0", "hw", "ether"], setup=veth(), status=1,
         err=USAGE),
    # The kernel keeps an alias's flags with its address, so UP on the alias shows nowhere.
    Case("alias_address", "ifconfig", ["v0:1", "10.0.0.1"], setup=veth(),
         check=shows(ADDR, r"inet 10\.0\.0\.1/8 .* v0:1")),
    Case("alias_ending_in_dash_keeps_flags", "ifconfig", ["v0:2-", "10.0.0.2"], setup=veth(),
         check=shows(LINK + "; " + ADDR, r"inet 10\.0\.0\.2/8 ", absent=[UP])),
    Case("ipv6_prefix_out_of_range", "ifconfig", ["v0", "add", "2001:db8::1/129"],
         setup=veth(), status=1, err="ifconfig: number 129 is not in 0..128 range\n"),
    Case("add_without_address_rewrites_flags", "ifconfig", ["v0", "add"], setup=veth()),
    Case("ipv4_prefix_is_ignored", "ifconfig", ["v0", "10.0.0.1/24"], setup=veth(),
         check=shows(ADDR, r"inet 10\.0\.0\.1/8 ")),
    Case("inet_word_skipped", "ifconfig", ["v0", "inet", "10.0.0.1", "up"], setup=veth(),
         check=shows(ADDR, r"inet 10\.0\.0\.1/8 ")),
    Case("minus_arp_sets_noarp", "ifconfig", ["v0", "-arp"], setup=veth(),
         check=shows(LINK, r"NOARP")),
    Case("arp_clears_noarp", "ifconfig", ["v0", "arp"], setup=veth("ip link set v0 arp off"),
         check=shows(LINK, absent=[r"NOARP"])),
    Case("flag_words_in_order", "ifconfig",
         ["v0", "promisc", "allmulti", "-multicast", "dynamic", "up"], setup=veth(),
         check=shows(LINK, r"PROMISC", r"ALLMULTI", r"DYNAMIC", UP, absent=[r"MULTICAST,"])),
    Case("minus_promisc_and_down", "ifconfig", ["v0", "-promisc", "down"],
         setup=veth("ip link set v0 promisc on up"),
         check=shows(LINK, absent=[r"PROMISC", UP])),
    Case("minus_up_not_allowed", "ifconfig", ["v0", "-up"], setup=veth(), status=1,
         err="ifconfig: bad: '-up'\n"),
    Case("second_netmask_is_usage", "ifconfig",
         ["v0", "10.0.0.1", "netmask", "255.0.0.0", "netmask", "255.0.0.0"], setup=veth(),
         status=1,
         err=USAGE),
    Case("pointopoint_sets_peer", "ifconfig", ["v0", "10.9.0.1", "pointopoint", "10.1.1.1"],
         setup=veth(), check=shows(ADDR, r"inet 10\.9\.0\.1 peer 10\.1\.1\.1/8 ")),
    Case("dstaddr_sets_peer", "ifconfig", ["v0", "10.9.0.1", "dstaddr", "10.1.1.2"],
         setup=veth(), check=shows(ADDR, r"inet 10\.9\.0\.1 peer 10\.1\.1\.2/8 ")),
    Case("netmask_then_broadcast", "ifconfig",
         ["v0", "10.9.0.1", "netmask", "255.255.0.0", "broadcast", "10.9.255.254"],
         setup=veth(), check=shows(ADDR, r"inet 10\.9\.0\.1/16 brd 10\.9\.255\.254 ")),
    Case("dash_a_then_configuration", "ifconfig", ["-a", "v0", "mtu", "1300"], setup=veth(),
         check=shows(LINK, r" mtu 1300 ")),
    Case("unknown_interface_flags", "ifconfig", ["nosuch0", "up"], status=1,
         err="ifconfig: SIOCGIFFLAGS: No such device\n"),
    Case("unresolvable_address", "ifconfig", ["v0", "no.such.host.invalid"], setup=veth(),
         status=1, err="ifconfig: bad address 'no.such.host.invalid'\n",
         wrap=namespace_wrap(binds={})),
] + native_only("qemu-user translates the IPv6 interface request and SIOCSIFTXQLEN wrongly", [
    Case("ipv6_del", "ifconfig", ["v0", "del", "2001:db8::1/64"],
         setup=veth("ip -6 addr add 2001:db8::1/64 dev v0 nodad"),
         check=shows(ADDR6, absent=[r"2001:db8::1"])),
    Case("ipv6_add_with_prefix_leaves_flags", "ifconfig", ["v0", "add", "2001:db8::1/64"],
         setup=veth(), check=shows(LINK + "; " + ADDR6, r"inet6 2001:db8::1/64 ", absent=[UP])),
    Case("txqueuelen_set", "ifconfig", ["v0", "txqueuelen", "77"], setup=veth(),
         check=shows(LINK, r" qlen 77")),
]))

finish()
