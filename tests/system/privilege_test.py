"""A set-user-id root installation run by an ordinary user: applets drop to the caller's ids."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import applet, as_user, check, finish, require_root, skip_all, under_emulation

require_root()
if under_emulation():
    # binfmt_misc starts the emulator with the caller's ids: the set-user-id bit never applies.
    skip_all("set-user-id programs run without their privileges under qemu-user")

tmp = tempfile.mkdtemp(prefix="omni-suid-")
try:
    os.chmod(tmp, 0o755)
    binary = os.path.join(tmp, "omnibin")
    shutil.copy(os.path.realpath(applet("omnibin")), binary)
    os.chmod(binary, 0o4755)
    os.symlink("omnibin", os.path.join(tmp, "sleep"))
    proc = subprocess.Popen(as_user() + [os.path.join(tmp, "sleep"), "3"])
    try:
        status = ""
        deadline = time.time() + 5
        # Wait until the child runs our binary (not setpriv any more).
        while time.time() < deadline:
            try:
                if os.path.realpath("/proc/%d/exe" % proc.pid) == binary:
                    with open("/proc/%d/status" % proc.pid) as f:
                        status = f.read()
                    if "Uid:\t65534\t65534\t65534" in status:
                        break
            except OSError:
                pass
            time.sleep(0.05)
        uid = [l for l in status.splitlines() if l.startswith(("Uid:", "Gid:"))]
        check("drop_sets_all_ids_to_the_caller",
              "Uid:\t65534\t65534\t65534\t65534" in uid and "Gid:\t65534\t65534\t65534\t65534" in uid,
              repr(uid))
    finally:
        proc.kill()
        proc.wait()
finally:
    shutil.rmtree(tmp)
finish()
