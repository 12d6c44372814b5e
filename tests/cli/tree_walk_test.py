"""The tree walkers of rm -r, chmod -R, du and cp -R/-a, and mkdir -p: trees whose paths
are longer than the system's path limit, links inside them left alone, a directory
renamed while rm works in it, and whole paths in the messages about unreadable ones."""
import os
import shutil
import subprocess
import tempfile

from harness import applet, as_user, check, finish, run

NAME = "n" * 200
LEVELS = 24  # about 4,800 characters below the top: beyond PATH_MAX (4096)
DEEP = "/".join([NAME] * LEVELS)


def make_deep(top, outside):
    """top/NAME/.../NAME holding 'leaf' (600 bytes, mode 0644) and 'link' to outside."""
    os.mkdir(top)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(LEVELS):
        os.mkdir(NAME, dir_fd=fd)
        deeper = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    leaf = os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(leaf, b"x" * 600)
    os.close(leaf)
    os.symlink(outside, "link", dir_fd=fd)
    return fd


def bottom(top):
    """A descriptor of the deepest directory below top, or None when it is not there."""
    try:
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None
    for _ in range(LEVELS):
        try:
            deeper = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        except OSError:
            os.close(fd)
            return None
        os.close(fd)
        fd = deeper
    return fd


def deep_cases(tmp):
    outside = tmp + "/outside"
    with open(outside, "w") as f:
        f.write("keep\n")
    os.chmod(outside, 0o640)
    top = tmp + "/top"
    os.close(make_deep(top, outside))

    r = run("chmod", "-R", "700", "top", cwd=tmp)
    fd = bottom(top)
    check("chmod_R_beyond_path_max", r.status == 0 and r.err == b"" and
          os.stat("leaf", dir_fd=fd).st_mode & 0o7777 == 0o700 and
          os.stat(outside).st_mode & 0o7777 == 0o640, repr(r))
    os.close(fd)

    for args in (["-s"], ["-a"]):
        r = run("du", *args, "top", cwd=tmp)
        peer = subprocess.run(["du"] + args + ["top"], cwd=tmp, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        check("du_%s_beyond_path_max_as_gnu_du" % args[0][1:],
              r.status == 0 and r.err == b"" and r.out == peer.stdout,
              "%r\n  GNU %r" % (r, peer.stdout[-300:]))

    r = run("cp", "-a", "top", "copy", cwd=tmp)
    fd = bottom(tmp + "/copy")
    ok = fd is not None
    if ok:
        leaf = os.stat("leaf", dir_fd=fd, follow_symlinks=False)
        ok = (leaf.st_size == 600 and leaf.st_mode & 0o7777 == 0o700 and
              os.readlink("link", dir_fd=fd) == outside)
        os.close(fd)
    check("cp_a_beyond_path_max", r.status == 0 and r.err == b"" and ok, repr(r))

    for name in ("top", "copy"):
        r = run("rm", "-r", name, cwd=tmp)
        check("rm_r_beyond_path_max " + name, r.status == 0 and r.err == b"" and
              not os.path.lexists(tmp + "/" + name) and open(outside).read() == "keep\n",
              repr(r))

    r = run("mkdir", "-p", "made/" + DEEP, cwd=tmp)
    fd = bottom(tmp + "/made")
    check("mkdir_p_beyond_path_max", r.status == 0 and r.err == b"" and fd is not None, repr(r))
    if fd is not None:
        os.close(fd)
    # Made again, every level exists already.
    r = run("mkdir", "-p", "made/" + DEEP, cwd=tmp)
    check("mkdir_p_beyond_path_max_again", r.status == 0 and r.err == b"", repr(r))
    shutil.rmtree(tmp + "/made")


def unreadable_cases(tmp):
    """An unreadable directory deep down is named by its whole path."""
    os.chmod(tmp, 0o755)
    top = tmp + "/top"
    fd = make_deep(top, "/nowhere")
    os.mkdir("locked", 0o000, dir_fd=fd)
    os.close(fd)
    whole = "top/%s/locked" % DEEP
    r = run("du", "-s", "top", cwd=tmp, wrap=as_user())
    check("du_unreadable_named_in_full", r.status == 1 and
          r.err == b"du: can't open '%s': Permission denied\n" % whole.encode(), repr(r).replace(NAME, "N"))
    r = run("grep", "-r", "-c", "x", "top", cwd=tmp, wrap=as_user())
    check("grep_r_unreadable_named_in_full", r.status == 2 and
          r.out == b"top/%s/leaf:1\n" % DEEP.encode() and
          r.err == b"grep: %s: Permission denied\n" % whole.encode(),
          repr(r).replace(NAME, "N"))


def renamed_during_rm(tmp):
    """rm -ri waits for an answer inside top/a; meanwhile top/a is moved away and a decoy
    with the same entries takes its place. The removal stays with the directory it
    opened: the moved one is emptied, the decoy is left alone."""
    for d in ("top/a", "decoy"):
        os.makedirs(tmp + "/" + d)
        for f in ("f1", "f2"):
            with open("%s/%s/%s" % (tmp, d, f), "w") as out:
                out.write(d + "\n")
    proc = subprocess.Popen([applet("rm"), "-ri", "top"], cwd=tmp, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    prompts, swapped = [], False
    while True:
        text = b""
        while not text.endswith(b"? "):
            c = proc.stderr.read(1)
            if not c:
                break
            text += c
        prompts.append(text)
        if not text.endswith(b"? "):
            break
        if b"remove 'top/a/" in text and not swapped:
            os.rename(tmp + "/top/a", tmp + "/moved")
            os.rename(tmp + "/decoy", tmp + "/top/a")
            swapped = True
        proc.stdin.write(b"y\n")
        proc.stdin.flush()
    proc.wait()
    check("rm_stays_in_the_directory_it_opened", swapped and
          sorted(os.listdir(tmp + "/moved")) == [] and
          sorted(os.listdir(tmp + "/top/a")) == ["f1", "f2"] and
          b"".join(prompts) == b"rm: descend into directory 'top'? "
          b"rm: descend into directory 'top/a'? rm: remove 'top/a/f1'? rm: remove 'top/a/f2'? "
          b"rm: remove directory 'top/a'? rm: cannot remove 'top/a': Directory not empty\n"
          b"rm: remove directory 'top'? rm: cannot remove 'top': Directory not empty\n" and
          proc.returncode == 1, "prompts %r status %r" % (prompts, proc.returncode))


for case in (deep_cases, unreadable_cases, renamed_during_rm):
    with tempfile.TemporaryDirectory(prefix="omni-walk-") as tmp:
        case(tmp)
finish()
