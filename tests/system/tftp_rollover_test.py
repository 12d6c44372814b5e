"""A tftp get of more than 65535 blocks from tftpd-hpa: the block number wraps to 0 and
the transfer goes on (the data of every block lands once, in order)."""
import filecmp
import os
import socket
import tempfile

from harness import check, finish, have, peer, run, skip_all

if not have("in.tftpd"):
    skip_all("in.tftpd is not installed")


def udp_bound(port):
    want = ":%04X" % port
    with open("/proc/net/udp") as f:
        return any(line.split()[1].endswith(want) for line in list(f)[1:])


with tempfile.TemporaryDirectory(prefix="omni-tftpd-") as tmp:
    srv = os.path.join(tmp, "srv")
    os.makedirs(srv)
    big = os.path.join(srv, "big")
    with open(big, "wb") as f:
        f.write(os.urandom(65536 * 512 + 100))
    os.chmod(big, 0o644)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    with peer(["in.tftpd", "-L", "-s", srv, "-a", "127.0.0.1:%d" % port],
              ready=lambda: udp_bound(port)):
        local = os.path.join(tmp, "copy")
        r = run("tftp", "-g", "-r", "big", "-l", local, "127.0.0.1", port, timeout=60)
        check("get_past_block_65535", r.status == 0 and filecmp.cmp(big, local, shallow=False),
              repr(r))

finish()
