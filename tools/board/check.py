#!/usr/bin/env python3
"""The board lane: boots the big-endian build on a real kernel under qemu-system-mips.

  tools/board/check.py [--build build-mips] [--only NAME]...

First boot: init runs tests/board/*_test.sh in our shell and the unit executables
listed in tools/board/unit_tests.txt, each result sent to the second serial port, then
powers off. Further boots (--only init) drive init on the serial console: the start-up
entries, respawn, askfirst, a shell with job control, reload, Ctrl-Alt-Del, the root
exactly as mkroot.py makes it, and each way of ending the machine. Prints "ok"/"not ok"
lines and fails when any case failed; the consoles stay in BUILD/board/.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board  # noqa: E402

sys.path.insert(0, os.path.join(board.TOP, "tests"))
from tar_blocks import confined_extraction  # noqa: E402

TOP = board.TOP
RESULTS = []


def check(name, ok, detail=""):
    RESULTS.append((name, bool(ok)))
    print("%s - %s" % ("ok" if ok else "not ok", name), flush=True)
    if not ok and detail:
        text = detail if isinstance(detail, str) else repr(detail)
        print("  " + text[-3000:].replace("\n", "\n  "), flush=True)


def ext2_image(work):
    """A small ext2 image with known contents, made on the host (ext2 is little-endian
    on disk whatever the machine)."""
    content = os.path.join(work, "ext2-content")
    shutil.rmtree(content, ignore_errors=True)
    os.makedirs(content + "/dir")
    with open(content + "/hello.txt", "w") as f:
        f.write("hello from ext2\n")
    with open(content + "/dir/data", "wb") as f:
        f.write(b"x" * 40960)
    image = os.path.join(work, "ext2.img")
    if os.path.exists(image):
        os.unlink(image)
    subprocess.run(["mke2fs", "-q", "-F", "-E", "root_owner=0:0", "-t", "ext2", "-b", "1024", "-d", content, image, "2048"],
                   check=True, env=dict(os.environ, E2FSPROGS_FAKE_TIME="0"))
    return image


def runas_helper(work):
    out = os.path.join(work, "runas")
    subprocess.run(["mips-linux-gnu-gcc", "-static", "-O2", "-o", out,
                    os.path.join(HERE, "runas.c")], check=True)
    return out


def peer_helper(work):
    out = os.path.join(work, "peer")
    subprocess.run(["mips-linux-gnu-gcc", "-static", "-O2", "-Wall", "-o", out,
                    os.path.join(HERE, "peer.c")], check=True)
    return out


def confine_archive(work):
    """What the confined tar extracts on the board: owners, a set-group-id mode, links, a
    device node and a read-only directory with contents."""
    path = os.path.join(work, "confine.tar")
    with open(path, "wb") as f:
        f.write(confined_extraction())
    return path


def unit_executables(build):
    names = []
    with open(os.path.join(HERE, "unit_tests.txt")) as f:
        for line in f:
            line = line.split("#")[0].strip()
            if line:
                names.append(line)
    found = []
    for name in names:
        path = os.path.join(build, "tests", name)
        if os.path.isfile(path):
            found.append((name, path))
        else:
            print("skip - unit %s: not built in %s" % (name, build), flush=True)
    return found


def parse_results(path):
    """{name: (status, output lines)} from the results port, and whether it finished."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r", "")
    except OSError:
        return {}, False
    results, current, lines = {}, None, []
    for line in text.split("\n"):
        m = re.match(r"=== (begin|end) (\S+)(?: (\d+))?$", line)
        if m and m.group(1) == "begin":
            current, lines = m.group(2), []
        elif m and m.group(1) == "end" and current == m.group(2):
            results[current] = (int(m.group(3)), lines)
            current = None
        elif current is not None:
            lines.append(line)
    return results, "=== done" in text


SUITE_INITTAB = """::sysinit:/etc/init.d/rcS
::wait:/test/run.sh
::shutdown:/bin/echo suite finished
::once:/sbin/poweroff
"""


def suite_boot(kernel, build, units_build, work, only):
    tests = sorted(f for f in os.listdir(os.path.join(TOP, "tests", "board"))
                   if f.endswith("_test.sh"))
    if only:
        tests = [t for t in tests if t[:-3] in only]
    units = [u for u in unit_executables(units_build) if not only or u[0] in only]
    stage = os.path.join(work, "suite-tests")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    for t in os.listdir(os.path.join(TOP, "tests", "board")):
        if t in tests or not t.endswith("_test.sh"):
            shutil.copy(os.path.join(TOP, "tests", "board", t), stage)
    adds = [(stage, "/test/board"), (os.path.join(HERE, "run-tests.sh"), "/test/run.sh"),
            (runas_helper(work), "/test/bin/runas"), (ext2_image(work), "/test/ext2.img"),
            (peer_helper(work), "/test/bin/peer"), (confine_archive(work), "/test/confine.tar")]
    adds += [(path, "/test/unit/" + name) for name, path in units]
    initrd = board.make_root(os.path.join(work, "suite"), os.path.join(build, "omnibin"),
                             modules=os.path.join(kernel, "modules"), adds=adds,
                             files={"/etc/inittab": (SUITE_INITTAB, 0o644)})
    results_path = os.path.join(work, "suite-results.txt")
    if os.path.exists(results_path):
        os.unlink(results_path)
    b = board.Board(kernel, initrd, os.path.join(work, "suite-console.log"), results=results_path)
    ended = b.wait_end(timeout=900)
    took = time.time() - b.started
    b.close()
    results, done = parse_results(results_path)
    console = b.text()
    print("# suite boot: %.1f s" % took, flush=True)
    for name in [t[:-3] for t in tests] + ["unit." + u[0] for u in units]:
        status, lines = results.get(name, (None, []))
        failed = [l for l in lines if l.startswith("not ok")]
        passed = [l for l in lines if l.startswith("ok")]
        if name.startswith("unit."):
            passed = [l for l in lines if l.startswith("[       OK ]")]
        for line in failed:
            print("#   " + line, flush=True)
        check("%s (%d ok)" % (name, len(passed)), status == 0 and not failed,
              "\n".join(lines) if status is not None else "no result; console:\n" + console)
    check("suite_ran_to_the_end", done, console)
    check("poweroff_ends_the_machine", ended and "suite finished" in console
          and "reboot: Power down" in console, console)


# --- init on the serial console --------------------------------------------------------
LONG = " ".join("word%03d" % i for i in range(40))
INIT_INITTAB = """::sysinit:/etc/init.d/rcS
::sysinit:/bin/echo sysinit ran
::wait:/bin/echo wait ran
::once:/bin/echo once ran
::once:/bin/echo long %(long)s end
::respawn:/bin/sh -c 'echo up >> /tmp/respawns; exec sleep 1000'
ttyS0::askfirst:-/bin/sh
::ctrlaltdel:/bin/echo ctrl alt del ran
::shutdown:/bin/echo shutdown entry ran
""" % {"long": LONG}
PROMPT = r"[#$] $"


def shell(b, command, expect, timeout=10):
    """Sends a command line to the console shell, then waits for `expect`."""
    b.sendline(command)
    return b.expect(expect, timeout=timeout)


def init_boot(kernel, build, work):
    initrd = board.make_root(os.path.join(work, "init"), os.path.join(build, "omnibin"),
                             files={"/etc/inittab": (INIT_INITTAB, 0o644)})
    b = board.Board(kernel, initrd, os.path.join(work, "init-console.log"))
    try:
        check("init_sysinit_wait_once_in_order",
              b.expect("\nsysinit ran") and b.expect("\nwait ran") and b.expect("\nonce ran"), b.text())
        # The once entries run side by side, so the long one may have printed already.
        check("init_long_command_runs_whole",
              ("\nlong %s end" % LONG) in b.text() or b.expect("\nlong %s end" % LONG), b.text())
        check("init_askfirst_prompts",
              "Please press Enter to activate this console." in b.text()
              or b.expect("Please press Enter to activate this console."), b.text())
        b.sendline()
        check("askfirst_starts_a_shell", shell(b, "echo shell is ${HOME:-none}", "shell is /"), b.text())
        check("init_is_process_1_named_init",
              shell(b, "cat /proc/1/cmdline; echo :end", r"\ninit\x00*:end"), b.text())
        check("respawn_restarts_an_ended_entry",
              shell(b, "killall sleep; sleep 2; grep -c up /tmp/respawns",
                    r"\n2\s*\n", timeout=15), b.text())
        # Job control on the console: background, stop with Ctrl-Z, resume, Ctrl-C.
        check("job_background", shell(b, "sleep 50 & echo bg pid $!", r"bg pid \d+"), b.text())
        check("job_listed", shell(b, "jobs", r"\[1\]\+?\s+Running\s+sleep 50"), b.text())
        b.sendline("sleep 40")
        time.sleep(1)
        b.send("\x1a")
        check("ctrl_z_stops_foreground_job", b.expect(r"Stopped\s+sleep 40"), b.text())
        check("bg_resumes_job", shell(b, "bg %2", r"sleep 40"), b.text())
        check("jobs_shows_both_running",
              shell(b, "jobs; echo jobs:end", r"Running\s+sleep 40[\s\S]*jobs:end"), b.text())
        check("kill_job_by_number",
              shell(b, "kill %1 %2; wait; jobs; echo after kill", r"after kill"), b.text())
        b.sendline("sleep 30")
        time.sleep(1)
        b.send("\x03")
        # The interrupted line is abandoned at once (its status is not recorded).
        check("ctrl_c_interrupts_foreground_job",
              shell(b, "echo after ctrl-c", r"\nafter ctrl-c", timeout=3), b.text())
        # Reload: a new respawn line starts after init -q, a removed one is ended.
        check("reload_starts_new_entry",
              shell(b, "grep -v 'echo up' /etc/inittab > /tmp/tab; cat /tmp/tab > /etc/inittab; "
                       "echo \"::respawn:/bin/sh -c 'echo new entry up; exec sleep 100'\" "
                       ">> /etc/inittab; init -q; echo q=$?", r"\nnew entry up", timeout=10),
              b.text())
        check("reload_ends_removed_entry",
              shell(b, "sleep 2; echo removed $(ps | grep -c '[s]leep 1000') "
                       "$(grep -c up /tmp/respawns)", r"\nremoved 0 2"), b.text())
        # The keys themselves, on the board's PS/2 keyboard: the kernel hands them to
        # init as SIGINT because init asked it to.
        b.monitor("sendkey ctrl-alt-delete")
        check("ctrl_alt_del_keys_run_entry", b.expect("\nctrl alt del ran"), b.text())
        check("ctrl_alt_del_signal_runs_entry",
              shell(b, "kill -INT 1", "\nctrl alt del ran"), b.text())
        b.sendline("reboot")
        check("reboot_runs_shutdown_entries", b.expect("\nshutdown entry ran"), b.text())
        check("reboot_ends_the_machine",
              b.wait_end(30) and "reboot: Restarting system" in b.text(), b.text())
    finally:
        b.close()


def default_boot(kernel, build, work):
    """The root exactly as tools/mkroot.py makes it: its own table and start-up script."""
    initrd = board.make_root(os.path.join(work, "default"), os.path.join(build, "omnibin"))
    b = board.Board(kernel, initrd, os.path.join(work, "default-console.log"))
    try:
        check("default_root_asks_on_ttyS0",
              b.expect("Please press Enter to activate this console."), b.text())
        b.sendline()
        check("default_rcs_mounts",
              shell(b, "cut -d ' ' -f 2 /proc/mounts | while read m; do printf '%s ' $m; done; "
                       "echo :mounts", r"/ /proc /sys /dev /tmp /run :mounts"), b.text())
        check("default_rcs_names_host_and_loopback",
              shell(b, "echo $(hostname) $(ifconfig lo | grep -c 'inet addr:127.0.0.1')",
                    r"\nomnibin 1"), b.text())
        check("default_shell_is_a_login_shell_with_profile",
              shell(b, "echo $0 $PATH", r"\n-/bin/sh /sbin:/bin"), b.text())
        b.sendline("poweroff")
        check("default_poweroff_runs_shutdown_table",
              b.expect("The board is going down.") and b.wait_end(30) and
              "reboot: Power down" in b.text(), b.text())
    finally:
        b.close()


END_CASES = [
    # name, the table's request, what the kernel prints last, whether qemu ends by itself
    ("halt", "::once:/sbin/halt", "reboot: System halted"),
    ("poweroff_f", "::once:/sbin/poweroff -f", "reboot: Power down"),
    ("reboot_f", "::once:/sbin/reboot -f", "reboot: Restarting system"),
    ("sigquit_restart", "::once:/bin/sh -c 'sleep 1; kill -QUIT 1'\n"
     "::restart:/bin/sh -c 'echo restarted as $$; /sbin/poweroff -f'", "restarted as 1"),
]


def end_boots(kernel, build, work):
    for name, line, last in END_CASES:
        tab = "::sysinit:/etc/init.d/rcS\n::shutdown:/bin/echo shutdown of %s\n%s\n" % (name, line)
        initrd = board.make_root(os.path.join(work, "end-" + name), os.path.join(build, "omnibin"),
                                 files={"/etc/inittab": (tab, 0o644)})
        b = board.Board(kernel, initrd, os.path.join(work, "end-%s-console.log" % name))
        try:
            ok = b.expect(re.escape(last), timeout=30)
            if name == "halt":
                # A halted Malta stays on with its processor stopped: give it time, end qemu.
                time.sleep(1)
                ended = True
            else:
                ended = b.wait_end(15)
            text = b.text()
            forced = name.endswith("_f")
            check("%s_ends_the_machine" % name, ok and ended and
                  (forced or "shutdown of %s" % name in text), text)
        finally:
            b.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build-mips"))
    parser.add_argument("--units", default=os.path.join(TOP, "build-mips-unit"),
                        help="the build holding the target's unit test executables")
    parser.add_argument("--only", action="append", default=[])
    args = parser.parse_args()
    omnibin = os.path.join(args.build, "omnibin")
    if not os.path.isfile(omnibin):
        sys.exit("board: %s is missing (sh tools/lanes.sh target-build)" % omnibin)
    start = time.time()
    kernel = board.kernel_dir()
    print("# kernel %s (%s)" % (open(os.path.join(kernel, "release")).read().strip(), kernel),
          flush=True)
    work = os.path.join(args.build, "board")
    os.makedirs(work, exist_ok=True)
    suite_boot(kernel, args.build, args.units, work, args.only)
    if not args.only or "init" in args.only:
        init_boot(kernel, args.build, work)
        default_boot(kernel, args.build, work)
        end_boots(kernel, args.build, work)
    failed = [n for n, ok in RESULTS if not ok]
    print("# board: %d passed, %d failed, %.0f s" % (len(RESULTS) - len(failed), len(failed),
                                                     time.time() - start), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
