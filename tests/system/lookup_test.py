"""User, host and service names come from the /etc files in every build, and an id
without an entry shows as its number. /etc/nsswitch.conf names a module after the files,
as Debian's default does: a fully static build must neither load it nor fail on it."""
import os
import pwd
import subprocess
import tempfile
import shutil
import time

from harness import (Re, as_user, check, finish, have, namespace_wrap, require_root, run,
                     skip_all, under_emulation, write_file)

require_root()
if not have("setpriv"):
    skip_all("no setpriv")

NOBODY_UID = 4999  # no entry in /etc/passwd
try:
    pwd.getpwuid(NOBODY_UID)
    skip_all("uid %d has an entry here" % NOBODY_UID)
except KeyError:
    pass

tmp = tempfile.mkdtemp(prefix="omni-lookup-")
sleeper = None
try:
    write_file(tmp + "/nsswitch.conf", "passwd: files systemd\ngroup: files systemd\n"
               "hosts: files dns\nservices: files\n")
    with open("/etc/hosts") as f:
        write_file(tmp + "/hosts", f.read() + "127.0.0.9 omni-lookup-host\n")
    with open("/etc/services") as f:
        write_file(tmp + "/services", f.read() + "omni-lookup 4998/tcp\n")
    binds = {tmp + "/nsswitch.conf": "/etc/nsswitch.conf", tmp + "/hosts": "/etc/hosts",
             tmp + "/services": "/etc/services"}
    wrap = namespace_wrap(binds=binds)

    sleeper = subprocess.Popen(as_user(NOBODY_UID, NOBODY_UID) + ["sleep", "30"])
    time.sleep(0.3)
    r = run("ps", wrap=wrap)
    check("ps_shows_uid_without_entry", r.status == 0 and r.err == b""
          and Re(rb"\n *%d 4999 " % sleeper.pid).matches(r.out), repr(r)[-300:])
    r = run("top", "-b", "-n", "1", wrap=wrap)
    check("top_shows_uid_without_entry", r.status == 0 and r.err == b""
          and Re(rb"\n *%d +\d+ 4999 " % sleeper.pid).matches(r.out), repr(r)[-300:])
    r = run("renice", "5", "-u", "nosuchuser", wrap=wrap)
    check("renice_unknown_user", r.status == 1
          and r.err == b"renice: unknown user nosuchuser\n", repr(r))
    r = run("renice", "5", "-u", "root", "-u", "nosuchuser", wrap=wrap)
    check("renice_known_then_unknown_user", r.status == 1
          and r.err == b"renice: unknown user nosuchuser\n", repr(r))

    # Host and service names, both ways, from the fixture files in a network of our own;
    # the listener ends with the PID namespace, that is with the applet.
    listen = ("python3 -c 'import socket,time; s=socket.socket(); s.bind((\"127.0.0.9\", 4998));"
              " s.listen(); c=s.accept()[0]; c.sendall(b\"hi\\n\"); c.close(); time.sleep(20)'"
              " >/dev/null 2>&1 & sleep 0.5")
    netwrap = namespace_wrap(pid=True, net=True, binds=binds,
                             setup="ip link set lo up; " + listen)
    # Under qemu-user the kernel's tables are the host's, in its byte order: only the
    # port survives.
    r = run("netstat", "-lt", wrap=netwrap)
    local = rb":omni-lookup " if under_emulation() else rb" omni-lookup-host:omni-lookup "
    check("netstat_names_from_files", r.status == 0 and Re(local).matches(r.out), repr(r))
    r = run("nc", "omni-lookup-host", "omni-lookup", wrap=netwrap, stdin=b"")
    check("nc_resolves_host_and_service", r.status == 0 and r.out == b"hi\n"
          and r.err == b"", repr(r))
    r = run("nc", "omni-no-such-host.invalid", "80", wrap=netwrap, stdin=b"")
    check("nc_unknown_host", r.status == 1
          and r.err == b"nc: bad address 'omni-no-such-host.invalid'\n", repr(r))
finally:
    if sleeper:
        sleeper.kill()
        sleeper.wait()
    shutil.rmtree(tmp)
finish()
