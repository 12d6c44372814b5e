"""mount and umount in a private mount namespace: tmpfs, bind, remount, loop images,
type probing, /etc/fstab with -a, propagation, busy fallbacks and the error texts.

Only filesystems this script creates are remounted read-only: a remount changes the
superblock, which a host filesystem shares with every namespace.
"""
import os
import re
import subprocess
import time

import mountns

mountns.enter()

from harness import Re, applet, as_user, check, finish, have, run, skip_all  # noqa: E402

if not have("mkfs.ext2"):
    skip_all("mkfs.ext2 is missing")

T = mountns.scratch()
B = os.path.dirname(applet("mount"))


def d(name):
    path = os.path.join(T, name)
    os.makedirs(path, exist_ok=True)
    return path


def expect(name, result, status=0, out=b"", err=b""):
    def same(want, got):
        if want is None:
            return True
        if isinstance(want, Re):
            return want.matches(got)
        return (want.encode() if isinstance(want, str) else want) == got
    return check(name, result.status == status and same(out, result.out) and same(err, result.err),
                 repr(result))


def options_of(directory):
    found = mountns.mounted(directory)
    return found[-1][3].split(",") if found else []


def inner(script, **kw):
    """A shell script in a nested private namespace (changes there stay there)."""
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


IMG = os.path.join(T, "img")
mountns.make_image(IMG, {"marker": "ext2 image\n"})

# --- before the loop nodes exist: no loop device can be found ------------------
expect("loop_without_devices", run("mount", IMG, d("noloop")), status=2,
       err="mount: cannot setup loop device: No such file or directory\n")
check("loop_without_devices_leaves_none", mountns.loops_of(T) == [], mountns.loops_of(T))

mountns.private_dev()

# --- listing --------------------------------------------------------------
r = run("mount")
want = "".join("%s on %s type %s (%s)\n" % m for m in mountns.mounts()).encode()
check("list_all", r.status == 0 and r.out == want, repr(r))
r = run("mount", "-t", "tmpfs")
want = "".join("%s on %s type %s (%s)\n" % m for m in mountns.mounts() if m[2] == "tmpfs")
check("list_one_type", r.status == 0 and r.out == want.encode() and want, repr(r))

# --- tmpfs, option words and data ----------------------------------------------
a = d("a")
expect("tmpfs_with_data", run("mount", "-t", "tmpfs", "-o",
                              "size=1m,defaults,loop,_netdev,NOSUID,mode=0711", "none", a))
opts = options_of(a)
check("tmpfs_data_passed", "size=1024k" in opts and "mode=711" in opts, opts)
check("tmpfs_flag_words", "nosuid" in opts and "rw" in opts, opts)
for name, args, flag in [
    ("ro_then_rw_is_rw", ["-o", "ro,rw"], "rw"),
    ("upper_case_ro", ["-o", "RO"], "ro"),
    ("r_option", ["-r"], "ro"),
    ("o_given_twice", ["-o", "ro", "-o", "ro,size=2m"], "ro"),
    ("rw_then_r_is_ro", ["-o", "rw", "-r"], "ro"),
]:
    target = d(name)
    r = run("mount", "-t", "tmpfs", *args, "none", target)
    expect(name, r)
    check(name + "_flag", flag in options_of(target), options_of(target))

# --- bind and remount -----------------------------------------------------------
src = d("src")
with open(src + "/file", "w") as f:
    f.write("bound\n")
for name, args in [("bind_by_directory", []), ("bind_long_option", ["--bind"])]:
    target = d(name)
    expect(name, run("mount", *args, src, target))
    check(name + "_visible", os.path.exists(target + "/file"), os.listdir(target))

expect("remount_ro", run("mount", "-o", "remount,ro", a))
check("remount_ro_flag", "ro" in options_of(a) and "size=1024k" in options_of(a), options_of(a))
try:
    open(a + "/x", "w").close()
    check("remount_ro_refuses_writes", False, "write succeeded")
except OSError:
    check("remount_ro_refuses_writes", True)
expect("remount_rw", run("mount", "-o", "remount,rw", a))
check("remount_rw_flag", "rw" in options_of(a), options_of(a))

# --- propagation ----------------------------------------------------------------


def propagation(directory):
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[4] == directory:
                tags = fields[6:fields.index("-")]
    return tags


expect("make_shared", run("mount", "--shared", a))
check("make_shared_tag", any(t.startswith("shared:") for t in propagation(a)), propagation(a))
expect("make_private", run("mount", "-o", "private", a))
check("make_private_tag", propagation(a) == [], propagation(a))
expect("propagation_missing_point", run("mount", "--shared", T + "/nosuch"), status=1,
       err="mount: %s/nosuch: No such file or directory\n" % T)
expect("propagation_with_all_is_usage", run("mount", "-a", "--shared"), status=1,
       err=Re(b"Usage: mount"))

# --- loop images ----------------------------------------------------------------
c1, c2 = d("c1"), d("c2")
# A device held while the image is first looped and freed before the second mount lies
# before the image's device: the second mount must still reuse the image's device.
DUMMY = os.path.join(T, "dummy")
with open(DUMMY, "wb") as f:
    f.truncate(65536)
held = subprocess.run(["losetup", "-f", "--show", DUMMY], stdout=subprocess.PIPE, text=True)
expect("loop_probed", run("mount", IMG, c1))
if held.returncode == 0:
    subprocess.run(["losetup", "-d", held.stdout.strip()])
first = mountns.mounted(c1)
check("loop_device_named", first and re.fullmatch(r"/dev/loop/\d+", first[0][0]), first)
with open(c1 + "/marker") as f:
    check("loop_contents", f.read() == "ext2 image\n")
loop_dev = first[0][0] if first else "/dev/loop/none"
expect("loop_option_reuses_device", run("mount", "-t", "ext2", "-o", "loop", IMG, c2))
check("loop_same_device", [m[0] for m in mountns.mounted(c2)] == [loop_dev],
      mountns.mounted(c2))
check("loop_one_device", len(mountns.loops_of(T)) == 1, mountns.loops_of(T))
expect("umount_device_all_mounts", run("umount", loop_dev))
check("umount_device_all_gone", not mountns.mounted(c1) and not mountns.mounted(c2),
      mountns.mounts())
check("umount_keeps_loop_without_d", len(mountns.loops_of(T)) == 1, mountns.loops_of(T))
expect("loop_again", run("mount", IMG, c1))
expect("umount_d_releases_loop", run("umount", "-d", c1))
check("umount_d_loop_gone", mountns.loops_of(T) == [], mountns.loops_of(T))

# Names beyond the 63 characters the kernel records: reused by identity, and an image
# whose name shares those characters is not taken for it.
deep = d("l" * 70)
long_a, long_b = deep + "/image-a", deep + "/image-b"
mountns.make_image(long_a, {"marker": "a\n"})
mountns.make_image(long_b, {"marker": "b\n"})
c3 = d("c3")
for name, image, target in [("long_name_first", long_a, c1), ("long_name_again", long_a, c2),
                            ("long_name_other", long_b, c3)]:
    expect(name, run("mount", "-t", "ext2", image, target))
devices = [(mountns.mounted(t) or [("?",)])[0][0] for t in (c1, c2, c3)]
check("long_name_reused", devices[0] == devices[1] != devices[2], devices)
with open(c3 + "/marker") as f:
    check("long_name_other_contents", f.read() == "b\n")
for t in (c1, c2, c3):
    run("umount", "-d", t)
check("long_name_detached", mountns.loops_of(T) == [], mountns.loops_of(T))

expect("loop_wrong_type", run("mount", "-t", "xfs", IMG, c1), status=255,
       err=Re(br"^mount: mounting /dev/loop/\d+ on %s failed: .+\n$" % c1.encode()))
check("loop_wrong_type_detached", mountns.loops_of(T) == [], mountns.loops_of(T))

# A failed mount that reused the device of a live mount must leave that device alone:
# releasing it would mark it to vanish when the live mount is unmounted.
expect("loop_live_again", run("mount", IMG, c1))
expect("loop_reused_wrong_type", run("mount", "-t", "xfs", IMG, c2), status=255,
       err=Re(br"^mount: mounting /dev/loop/\d+ on %s failed: .+\n$" % c2.encode()))
check("loop_reused_failure_keeps_mount", len(mountns.mounted(c1)) == 1, mountns.mounts())
expect("loop_live_umount", run("umount", c1))
check("loop_reused_failure_keeps_device", len(mountns.loops_of(T)) == 1, mountns.loops_of(T))
for n in mountns.loops_of(T):
    mountns.detach(n)

# Probing reads /etc/filesystems before /proc/filesystems, in order.
for name, listed, expected_type in [
    ("probe_etc_first_ext4", "ext4\\next2\\n", "ext4"),
    ("probe_strips_blanks_skips_comments", "# ext4\\n*\\n\\n   ext2\\n", "ext2"),
]:
    p = inner("mount -t tmpfs etcfix /etc && printf '%s' > /etc/filesystems && "
              "%s/mount %s %s && grep ' %s ' /proc/mounts; %s/umount -d %s"
              % (listed, B, IMG, c1, c1, B, c1))
    fields = p.stdout.split()
    check(name, p.returncode == 0 and fields[2:3] == [expected_type.encode()],
          (p.stdout, p.stderr))
PROC_FS = os.path.join(T, "proc_filesystems")
with open(PROC_FS, "w") as f:
    f.write("nodev\ttmpfs\nnodev ext2\n")
p = inner("mount -t tmpfs etcfix /etc && mount --bind %s /proc/filesystems && %s/mount %s %s"
          % (PROC_FS, B, IMG, c1))
check("probe_empty_list_fails", p.returncode == 255 and re.fullmatch(
    br"mount: mounting /dev/loop/\d+ on %s failed\n" % c1.encode(), p.stderr), p)
check("probe_empty_list_detached", mountns.loops_of(T) == [], mountns.loops_of(T))

# A read-only medium: one silent read-only retry, or a warning with "loud".
ro_img = os.path.join(T, "roimg")
mountns.make_image(ro_img, {"marker": "ro\n"})
p = subprocess.run(["losetup", "-r", "-f", "--show", ro_img], stdout=subprocess.PIPE, text=True)
if p.returncode == 0:
    ro_dev = "/dev/loop/" + p.stdout.strip()[len("/dev/loop"):]
    ro = d("ro")
    expect("write_protected_silent", run("mount", "-t", "ext2", ro_dev, ro))
    check("write_protected_mounted_ro", "ro" in options_of(ro), options_of(ro))
    run("umount", ro)
    expect("write_protected_loud", run("mount", "-t", "ext2", "-o", "loud", ro_dev, ro),
           err="mount: %s is write-protected, mounting read-only\n" % ro_dev)
    run("umount", ro)
else:
    check("losetup_read_only", False, p)

# --- /etc/fstab -----------------------------------------------------------------
FSTAB = os.path.join(T, "fstab")


def fstab(lines):
    with open(FSTAB, "w") as f:
        f.write("# fixture table\n" + "".join(line + "\n" for line in lines))


F = {n: d("f" + n) for n in "12345"}
fstab([
    "none %s tmpfs size=1m 0 0" % F["1"],
    "none %s tmpfs noauto 0 0" % F["2"],
    "none %s swap defaults 0 0" % F["3"],
    "none %s tmpfs sw 0 0" % F["4"],
    "none %s/missing tmpfs defaults 0 0" % T,
    "none %s tmpfs _netdev,size=2m 0 0" % F["5"],
    "none %s/missing2 tmpfs _netdev 0 0" % T,
])
subprocess.run(["mount", "--bind", FSTAB, "/etc/fstab"], check=True)


def mounted_set():
    return sorted(n for n, path in F.items() if mountns.mounted(path))


def clear_f():
    for path in F.values():
        mountns.unmount_below(path)


r = run("mount", "-a")
expect("all_counts_failures", r, status=2, err=None)
check("all_failure_texts", r.err == (
    "mount: mounting none on %s/missing failed: No such file or directory\n"
    "mount: mounting none on %s/missing2 failed: No such file or directory\n" % (T, T)).encode(),
    r.err)
check("all_skips_noauto_and_swap", mounted_set() == ["1", "5"], mounted_set())
check("all_uses_entry_options", "size=2048k" in options_of(F["5"]), options_of(F["5"]))
clear_f()
expect("all_type_filter_negated", run("mount", "-a", "-t", "notmpfs"))
check("all_type_filter_mounts_none", mounted_set() == [], mounted_set())
expect("all_option_filter", run("mount", "-a", "-O", "_netdev"), status=1, err=None)
check("all_option_filter_mounts", mounted_set() == ["5"], mounted_set())
clear_f()
expect("all_option_filter_negated", run("mount", "-a", "-O", "no_netdev"), status=1, err=None)
check("all_option_filter_negated_mounts", mounted_set() == ["1"], mounted_set())
clear_f()

fstab([
    "none %s tmpfs size=1m 0 0" % F["1"],
    "first %s tmpfs size=2m 0 0" % F["1"],
    "none %s tmpfs size=1m 0 0" % F["2"],
])
expect("fstab_last_line_wins", run("mount", F["1"]))
check("fstab_last_line_options", [m[0] for m in mountns.mounted(F["1"])] == ["first"] and
      "size=2048k" in options_of(F["1"]), mountns.mounted(F["1"]))
expect("fstab_by_device_name", run("mount", "-o", "ro,mode=0700", "first"), err=None)
check("fstab_merges_command_line", {"ro", "mode=700", "size=2048k"} <=
      set(options_of(F["1"])), options_of(F["1"]))
os.chdir(T)
expect("fstab_relative_path", run("mount", "f2"))
check("fstab_relative_path_mounted", mounted_set() == ["1", "2"], mounted_set())
os.chdir("/")
clear_f()
# A busy device (mounted already, as another type) counts as mounted for -a only.
expect("busy_setup", run("mount", "-t", "ext2", IMG, c1))
busy_dev = (mountns.mounted(c1) or [("?",)])[0][0]
fstab(["%s %s ext4 defaults 0 0" % (busy_dev, c2)])
expect("all_busy_is_success", run("mount", "-a"))
expect("one_busy_fails", run("mount", c2), status=255,
       err="mount: mounting %s on %s failed: Device or resource busy\n" % (busy_dev, c2))
run("umount", "-d", c1)

# 256 failures must not wrap the status around to success.
fstab(["none %s/gone%d tmpfs defaults 0 0" % (T, i) for i in range(256)])
expect("all_failure_count_capped", run("mount", "-a"), status=255, err=None)

expect("fstab_not_found", run("mount", T + "/nothere"), status=1,
       err="mount: can't find %s/nothere in /etc/fstab\n" % T)

# --- error texts ----------------------------------------------------------------
expect("missing_mount_point", run("mount", "-t", "tmpfs", "none", T + "/nosuch"), status=255,
       err="mount: mounting none on %s/nosuch failed: No such file or directory\n" % T)
expect("unknown_type", run("mount", "-t", "bogusfs", "none", d("u")), status=255,
       err="mount: mounting none on %s failed: No such device\n" % d("u"))
expect("not_root", run("mount", "-t", "tmpfs", "none", d("u"), wrap=as_user()), status=1,
       err="mount: permission denied. (are you root?)\n")
before = mountns.loops_of(T)
expect("not_root_loop", run("mount", IMG, d("u"), wrap=as_user()), status=13,
       err="mount: permission denied. (are you root?)\n")
check("not_root_loop_leaves_none", mountns.loops_of(T) == before, mountns.loops_of(T))
expect("three_operands_usage", run("mount", "a", "b", "c"), status=1, err=Re(b"Usage: mount"))

# --- umount ---------------------------------------------------------------------
expect("umount_alone_usage", run("umount"), status=1, err=Re(b"Usage: umount"))
expect("umount_not_mounted", run("umount", d("plain")), status=1,
       err="umount: can't umount %s: Invalid argument\n" % d("plain"))
expect("umount_missing", run("umount", T + "/nosuch"), status=1,
       err="umount: can't umount %s/nosuch: No such file or directory\n" % T)

t1, t2, t3 = d("t1"), d("t2"), d("t3")
for t in (t1, t2):
    run("mount", "-t", "tmpfs", "none", t)
expect("umount_type_newest_only", run("umount", "-t", "tmpfs"))
check("umount_type_newest_gone", bool(mountns.mounted(t1)) and not mountns.mounted(t2),
      (mountns.mounted(t1), mountns.mounted(t2)))
run("mount", "-t", "tmpfs", "none", t3)
expect("umount_type_then_argument", run("umount", "-t", "tmpfs", t1))
check("umount_type_then_argument_gone", not mountns.mounted(t1) and not mountns.mounted(t3))

busy = d("busy")
run("mount", "-t", "tmpfs", "busyfs", busy)
holder = subprocess.Popen(["sleep", "30"], cwd=busy)
try:
    expect("umount_busy", run("umount", busy), status=1,
           err="umount: can't umount %s: Device or resource busy\n" % busy)
    expect("umount_busy_forced", run("umount", "-f", busy), status=1,
           err="umount: can't forcibly umount %s: Device or resource busy\n" % busy)
    expect("umount_busy_remounts_ro", run("umount", "-r", busy),
           err="umount: busyfs busy - remounted read-only\n")
    check("umount_busy_now_ro", "ro" in options_of(busy), options_of(busy))
    expect("umount_lazy", run("umount", "-l", busy))
    check("umount_lazy_gone", not mountns.mounted(busy), mountns.mounted(busy))
finally:
    holder.kill()
    holder.wait()

# -a in nested namespaces: every tmpfs, and a busy ext2 remounted read-only.
# Lazily, because the host's tmpfs on /sys/fs/cgroup carries mounts of other types.
p = inner("for n in 1 2; do %s/mount -t tmpfs none %s/f$n; done; %s/umount -a -l -t tmpfs; "
          "echo status=$?; grep -c ' tmpfs ' /proc/mounts" % (B, T, B))
check("umount_all_of_type", p.stdout.split() == [b"status=0", b"0"], p)
expect("loop_for_all", run("mount", "-t", "ext2", IMG, c1))
loop_dev = (mountns.mounted(c1) or [("?",)])[0][0]
p = inner("(cd %s && exec sleep 5) & sleep 0.3; %s/umount -a -r -t ext2; echo status=$?; "
          "grep ' %s ' /proc/mounts; kill $!" % (c1, B, c1))
check("umount_all_read_only_fallback", p.stderr == (
    "umount: %s busy - remounted read-only\n" % loop_dev).encode() and
    p.stdout.startswith(b"status=0\n") and b" ext2 ro," in p.stdout, p)
run("umount", "-d", c1)

finish()
