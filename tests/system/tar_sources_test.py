"""tar against GNU tar on real source releases: Debian's sed, grep and gzip upstream
archives (the v7 layout of Automake's "make dist"), decompressed and piped in, extract
to the same tree in names, types, modes, owners, contents, link targets and file
mtimes as GNU tar's extraction. Directory and symbolic-link times are left out, as in
tar_test.py (GNU tar restores them at the end; we do not).

The archives are not fetched here (tests make no outside traffic): they are read from
$OMNIBIN_SOURCES_DIR, default /var/cache/omnibin/realworld, where
    apt-get source --download-only sed grep gzip
run inside that directory puts them (tools/target-setup.sh adds the deb-src entry).
"""
import glob
import os
import shutil
import subprocess
import tempfile

from harness import applet, check, finish, have, require_root, skip_all
import tar_blocks as tb

require_root()  # owners are kept only for root, on both sides
SOURCES = os.environ.get("OMNIBIN_SOURCES_DIR", "/var/cache/omnibin/realworld")
PACKAGES = ("sed", "grep", "gzip")
for tool in ("tar", "xz"):
    if not have(tool):
        skip_all("GNU %s is not installed" % tool)
archives = {}
for package in PACKAGES:
    found = sorted(glob.glob(os.path.join(SOURCES, package + "_*.orig.tar.xz")))
    if found:
        archives[package] = found[-1]
missing = [p for p in PACKAGES if p not in archives]
if missing:
    skip_all("no %s in %s (run 'apt-get source --download-only %s' there)" % (
        ", ".join(p + "_*.orig.tar.xz" for p in missing), SOURCES, " ".join(missing)))

GNU_TAR = shutil.which("tar")
OURS = applet("tar")


def sh(*argv, **kw):
    return subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


for package, path in sorted(archives.items()):
    with tempfile.TemporaryDirectory(prefix="omni-tar-src-") as tmp:
        plain = sh("xz", "-dc", path)
        if not check(package + "_decompressed", plain.returncode == 0, plain.stderr):
            continue
        data = plain.stdout
        theirs = sh(GNU_TAR, "-t", input=data)
        ours = sh(OURS, "-t", input=data)
        check(package + "_listing", ours.returncode == 0 and ours.stdout == theirs.stdout and
              not ours.stderr, "ours %r\n  err %r" % (ours.stdout[:300], ours.stderr))
        os.mkdir(tmp + "/gnu")
        os.mkdir(tmp + "/ours")
        sh(GNU_TAR, "-x", "-C", tmp + "/gnu", input=data, check=True)
        r = sh(OURS, "-x", "-C", tmp + "/ours", input=data)
        check(package + "_extracts", r.returncode == 0 and not r.stderr, r.stderr)
        want = tb.tree_listing(tmp + "/gnu", dir_times=False)
        got = tb.tree_listing(tmp + "/ours", dir_times=False)
        # Rows hold whole contents: name only the paths that differ.
        check(package + "_tree", got == want and len(want) > 100, "only ours %r\nonly gnu %r" % (
            sorted(row[0] for row in set(got) - set(want))[:10],
            sorted(row[0] for row in set(want) - set(got))[:10]))

finish()
