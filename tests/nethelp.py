"""Shared set-up of the network tests: each script runs whole inside a network namespace
of its own (so veths, addresses and routes never touch this machine's), plus small
helpers to build interfaces there and to write kernel-style /proc/net fixtures."""
import os
import socket
import struct
import subprocess
import sys

from harness import require_root, skip_all, skipped, under_emulation

_MARK = "OMNI_PRIVATE_NETNS"


def enter_private_netns():
    """Re-runs the calling script under `unshare --net`; returns inside the namespace."""
    if os.environ.get(_MARK) == "1":
        sh("ip link set lo up")
        return
    require_root()
    probe = subprocess.run(["unshare", "--net", "--", "true"], stderr=subprocess.PIPE)
    if probe.returncode != 0:
        skip_all("no network namespaces here: %s" % probe.stderr.decode().strip())
    env = dict(os.environ, **{_MARK: "1"})
    r = subprocess.run(["unshare", "--net", "--", sys.executable] + sys.argv, env=env)
    sys.exit(r.returncode)


def sh(command):
    """Runs a set-up command line; a failure stops the script with its output."""
    r = subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (command, r.stdout.decode()))
    return r.stdout.decode()


def fresh_veth(name="v0", peer="v1", commands=()):
    """A new veth pair (both down), after removing an old one of that name."""
    subprocess.run(["ip", "link", "del", name], stderr=subprocess.DEVNULL)
    sh("ip link add %s type veth peer name %s" % (name, peer))
    for c in commands:
        sh(c)


def target_is_big_endian():
    return under_emulation() or sys.byteorder == "big"


def kernel_ipv4(dotted):
    """An IPv4 address as /proc/net prints it: its in-memory word as a number."""
    word = struct.unpack("<I" if not target_is_big_endian() else ">I",
                         socket.inet_aton(dotted))[0]
    return "%08X" % word


def route_file_ipv4(dotted):
    """An IPv4 address as a fixture /proc/net/route must hold it: in this machine's order,
    since qemu-user rewrites that one file into the target's order itself."""
    word = struct.unpack("=I", socket.inet_aton(dotted))[0]
    return "%08X" % word


def native_only(reason, cases):
    """Cases that rest on the kernel speaking the target's byte order, or on qemu-user
    translating a call it does not know; under emulation they are reported as skipped."""
    if not under_emulation():
        return cases
    for case in cases:
        skipped(case.name, reason)
    return []


def kernel_ipv6(text):
    """An IPv6 address as /proc/net/tcp6 prints it: four in-memory words as numbers."""
    raw = socket.inet_pton(socket.AF_INET6, text)
    fmt = "<4I" if not target_is_big_endian() else ">4I"
    return "".join("%08X" % w for w in struct.unpack(fmt, raw))


def write_proc_fixture(root, files):
    """A fixture /proc tree: files maps a path below /proc to its text (str or bytes)."""
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
    return root
