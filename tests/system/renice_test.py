"""renice: absolute and relative priorities of real processes, groups and users.

Each case starts its own sleeping processes and reads their nice values back.
"""
import os
import pwd
import subprocess
import time

from harness import Re, applet, as_user, check, finish, require_root, run

require_root()

USER = "games"  # a user of the base system that runs nothing here


def sleeper(wrap=(), session=False):
    return subprocess.Popen(list(wrap) + ["sleep", "60"], start_new_session=session)


def nice(pid):
    return os.getpriority(os.PRIO_PROCESS, pid)


def group_members(pgid):
    members = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[2]) == pgid:
            members.append(int(entry))
    return members


def user_processes(uid):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.stat("/proc/" + entry).st_uid == uid:
                    pids.append(int(entry))
            except FileNotFoundError:
                pass
    return pids


started = []


def start(*a, **kw):
    p = sleeper(*a, **kw)
    started.append(p)
    return p


def wait_owned(proc, uid):
    """setpriv runs as root until it has switched: wait until the user owns the process."""
    for _ in range(500):
        if os.stat("/proc/%d" % proc.pid).st_uid == uid:
            return
        time.sleep(0.01)


def expect(name, result, status=0, err=b""):
    ok = result.status == status and result.out == b"" and (
        err.matches(result.err) if isinstance(err, Re) else result.err == err)
    return check(name, ok, repr(result))


try:
    a, b = start(), start()
    expect("absolute_priority", run("renice", "10", "-p", a.pid))
    check("absolute_priority_set", nice(a.pid) == 10, nice(a.pid))
    expect("id_attached_to_switch", run("renice", "3", "-p%d" % b.pid))
    check("id_attached_set", nice(b.pid) == 3, nice(b.pid))
    expect("relative_two_ids", run("renice", "-n", "5", "-p", a.pid, b.pid))
    check("relative_adds_to_each", (nice(a.pid), nice(b.pid)) == (15, 8),
          (nice(a.pid), nice(b.pid)))
    expect("relative_attached_negative", run("renice", "-n-2", str(a.pid)))
    check("relative_attached_lowers", nice(a.pid) == 13, nice(a.pid))
    expect("default_kind_is_process", run("renice", "1", str(b.pid)))
    check("default_kind_set", nice(b.pid) == 1, nice(b.pid))

    # A group: a shell and its two children share the process group the shell leads.
    group = subprocess.Popen(["sh", "-c", "sleep 60 & sleep 60 & wait"], start_new_session=True)
    started.append(group)
    for _ in range(200):
        members = group_members(group.pid)
        if len(members) == 3:
            break
        time.sleep(0.01)
    expect("group_priority", run("renice", "7", "-g", group.pid))
    check("group_members_set", len(members) == 3 and all(nice(m) == 7 for m in members),
          [(m, nice(m)) for m in members])

    # A user: only when that user runs nothing else here.
    uid = pwd.getpwnam(USER).pw_uid
    if user_processes(uid):
        print("SKIP user_priority: %s runs processes" % USER)
    else:
        u = start(wrap=["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"])
        c = start()
        wait_owned(u, uid)
        r = run("renice", "6", "-u", USER, "-p", c.pid)
        expect("user_then_process", r)
        check("user_processes_set", nice(u.pid) == 6 and nice(c.pid) == 6,
              (nice(u.pid), nice(c.pid)))

    # Failures warn, set status 1 and leave the other ids to be processed.
    gone = 999999999
    r = run("renice", "2", "-p", gone, "12x", "-u", "nosuchuser", "-p", a.pid)
    expect("failures_go_on", r, status=1, err=b"renice: setpriority: No such process\n"
           b"renice: bad value: 12x\nrenice: unknown user nosuchuser\n")
    check("failures_go_on_set", nice(a.pid) == 2, nice(a.pid))
    expect("relative_missing_process", run("renice", "-n", "1", gone), status=1,
           err=b"renice: getpriority: No such process\n")
    expect("switch_alone_is_no_id", run("renice", "4", "-p", a.pid, "-g"))
    expect("signed_id_is_bad", run("renice", "4", "-5"), status=1, err=b"renice: bad value: -5\n")

    # Without privilege a process may raise its nice value but never lower it.
    if subprocess.run(as_user() + [applet("free")], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode == 0:
        n = start(wrap=as_user())
        wait_owned(n, 65534)
        expect("unprivileged_raise", run("renice", "9", "-p", n.pid, wrap=as_user()))
        expect("unprivileged_lower", run("renice", "0", "-p", n.pid, wrap=as_user()), status=1,
               err=b"renice: setpriority: Permission denied\n")
        check("unprivileged_kept", nice(n.pid) == 9, nice(n.pid))

    usage = Re(rb"\nUsage: renice ")
    expect("no_arguments", run("renice"), status=1, err=usage)
    expect("increment_missing", run("renice", "-n"), status=1, err=usage)
    expect("bad_number", run("renice", "x", "-p", a.pid), status=1,
           err=b"renice: invalid number 'x'\n")
    expect("number_out_of_range", run("renice", "-n", "1073741824", a.pid), status=1,
           err=b"renice: number 1073741824 is not in -1073741824..1073741823 range\n")
finally:
    for p in started:
        try:
            os.killpg(p.pid, 9) if os.getpgid(p.pid) == p.pid else p.kill()
        except ProcessLookupError:
            pass
        p.wait()
finish()
