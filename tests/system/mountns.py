"""A private mount namespace for the filesystem tests, with loop devices of our own.

enter() re-runs the calling script inside `unshare --mount --propagation private`, so
that nothing it mounts or unmounts is seen by the host. private_dev() puts a tmpfs
over /dev there with /dev/null and the loop nodes in both naming styles; cleanup()
detaches every loop device whose backing file lies in our scratch directory.
"""
import atexit
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from harness import have, require_root, skip_all

LOOP_CLR_FD = 0x4C01
LOOP_NODES = 16


def enter():
    if os.environ.get("OMNI_PRIVATE_MOUNTS") == "1":
        return
    require_root()
    if not have("unshare") or subprocess.run(["unshare", "--mount", "true"]).returncode:
        skip_all("no mount namespaces")
    env = dict(os.environ, OMNI_PRIVATE_MOUNTS="1")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                           sys.executable] + sys.argv, env)


def scratch():
    """A scratch directory that is emptied of mounts and loops at exit."""
    path = tempfile.mkdtemp(prefix="omni-mnt-")
    os.chmod(path, 0o755)
    atexit.register(cleanup, path)
    return path


def mounts():
    """(device, directory, type, options) of /proc/mounts, escapes decoded."""
    def decode(text):
        return text.encode().decode("unicode_escape")
    with open("/proc/mounts") as f:
        return [tuple(decode(w) for w in line.split()[:4]) for line in f]


def mounted(directory):
    return [m for m in mounts() if m[1] == directory]


def unmount_below(prefix):
    for m in reversed(mounts()):
        if m[1] == prefix or m[1].startswith(prefix + "/"):
            subprocess.run(["umount", "-l", m[1]], stderr=subprocess.DEVNULL)


def private_dev():
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "devfix", "/dev"], check=True)
    os.mknod("/dev/null", 0o20666, os.makedev(1, 3))
    os.chmod("/dev/null", 0o666)
    os.mknod("/dev/loop-control", 0o20600, os.makedev(10, 237))
    os.mkdir("/dev/loop")
    for n in range(LOOP_NODES):
        os.mknod("/dev/loop/%d" % n, 0o60600, os.makedev(7, n))
        os.mknod("/dev/loop%d" % n, 0o60600, os.makedev(7, n))


def loops_of(prefix):
    """Loop numbers whose backing file lies below prefix."""
    found = []
    for path in glob.glob("/sys/block/loop*/loop/backing_file"):
        with open(path) as f:
            if f.read().strip().startswith(prefix + "/"):
                found.append(int(path.split("/")[3][4:]))
    return sorted(found)


def detach(n):
    for name in ("/dev/loop/%d" % n, "/dev/loop%d" % n):
        try:
            fd = os.open(name, os.O_RDONLY)
        except OSError:
            continue
        try:
            fcntl.ioctl(fd, LOOP_CLR_FD, 0)
        except OSError:
            pass
        os.close(fd)
        return


def cleanup(prefix):
    unmount_below(prefix)
    for n in loops_of(prefix):
        detach(n)
    shutil.rmtree(prefix, ignore_errors=True)


def make_image(path, files, size_kib=2048):
    """A small ext2 image with 1 KiB blocks holding files {name: text}."""
    source = path + ".src"
    os.makedirs(source)
    for name, text in files.items():
        full = os.path.join(source, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    subprocess.run(["mkfs.ext2", "-q", "-F", "-b", "1024", "-d", source, path, str(size_kib)],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(source)
