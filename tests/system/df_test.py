"""df on tmpfs mounts of known sizes and on a loop-mounted ext2 image, in a private
mount namespace; the ext2 figures are compared with GNU df.
"""
import os
import subprocess

import mountns

mountns.enter()

from harness import check, finish, have, run, skip_all  # noqa: E402

if not have("mkfs.ext2"):
    skip_all("mkfs.ext2 is missing")

T = mountns.scratch()
HEADER = "Filesystem           1024-blocks    Used Available Use% Mounted on\n"


def d(name):
    path = os.path.join(T, name)
    os.makedirs(path, exist_ok=True)
    return path


def expect(name, result, out, err="", status=0):
    ok = (result.status, result.out, result.err) == (status, out.encode(), err.encode())
    return check(name, ok, "%r\n  expected out=%r err=%r" % (result, out, err))


def line(device, total, used, available, percent, directory):
    text = "%-20s" % device
    if len(text) > 20:
        text += "\n" + " " * 20
    return text + " %9d %9d %9d %3d%% %s\n" % (total, used, available, percent, directory)


m = d("m")
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1024k", "sizedfs", m], check=True)
os.makedirs(m + "/sub")
expect("empty_tmpfs", run("df", m), HEADER + line("sizedfs", 1024, 0, 1024, 0, m))
with open(m + "/data", "wb") as f:
    f.write(b"x" * 100 * 1024)
# 100 of 1024: 9.8% rounds to the nearest, 10.
expect("used_tmpfs", run("df", m + "/sub"), HEADER + line("sizedfs", 1024, 100, 924, 10, m))
expect("capacity_header", run("df", "-P", m),
       HEADER.replace("Use%", "Capacity") + line("sizedfs", 1024, 100, 924, 10, m))
expect("posix_header_keeps_kib", run("df", "-k", m, extra_env={"POSIXLY_CORRECT": "1"}),
       HEADER.replace("1024-blocks", "512-blocks ") + line("sizedfs", 1024, 100, 924, 10, m))

# 8 TiB in KiB needs more than 32 bits.
big = d("big")
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8t", "bigfs", big], check=True)
expect("size_beyond_32_bits", run("df", big),
       HEADER + line("bigfs", 8 << 30, 0, 8 << 30, 0, big))

long_name = "a_device_name_of_28_letters_"
ln = d("long")
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", long_name, ln], check=True)
expect("long_device_wraps", run("df", ln), HEADER + line(long_name, 2048, 0, 2048, 0, ln))

expect("no_mount_point", run("df", "/no/such"), HEADER,
       err="df: /no/such: can't find mount point\n", status=1)
expect("arguments_in_order", run("df", ln, "/no/such", m),
       HEADER + line(long_name, 2048, 0, 2048, 0, ln) + line("sizedfs", 1024, 100, 924, 10, m),
       err="df: /no/such: can't find mount point\n", status=1)

r = run("df")
lines = r.out.decode().split("\n")
check("all_has_header", r.status == 0 and lines[0] + "\n" == HEADER, r)
check("all_has_our_mounts", line("sizedfs", 1024, 100, 924, 10, m) in r.out.decode(), r.out)
check("all_skips_empty_pseudo", not any(l.endswith(" /proc") or l.endswith(" /sys")
                                        for l in lines), r.out)
check("all_no_rootfs", not any(l.startswith("rootfs") for l in lines), r.out)

# The loop-mounted image, by mount point and by its block device.
mountns.private_dev()
img = os.path.join(T, "img")
mountns.make_image(img, {"a/file": "y" * 5000})
c = d("c")
if run("mount", "-t", "ext2", img, c).status == 0:
    device = mountns.mounted(c)[0][0]
    r = run("df", c)
    gnu = subprocess.run(["df", "-k", "--output=size,used,avail", c], stdout=subprocess.PIPE,
                         text=True).stdout.split("\n")[1].split()
    fields = r.out.decode().split("\n")[1].split()
    check("ext2_matches_gnu", r.status == 0 and fields[0] == device and fields[1:4] == gnu,
          (r, gnu))
    by_device = run("df", device)
    check("ext2_by_block_device", by_device.status == 0 and by_device.out == r.out, by_device)
    run("umount", "-d", c)
else:
    check("ext2_mounted", False, "mount failed")
finish()
