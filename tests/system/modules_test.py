"""insmod, rmmod, lsmod and dmesg.

The real kernel answers what is safe to ask on any machine (a junk module, an unknown
name, reading the log); a small preloaded stand-in for init_module, delete_module and
klogctl (native dynamic builds only) records the calls and gives fixed answers, so
loading, unloading, clearing the log and setting the console level never reach the kernel.
"""
import os
import shutil
import subprocess
import tempfile

from harness import Case, Re, applet, check, finish, namespace_wrap, run, run_cases, \
    under_emulation, write_file

SHIM = r"""
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void record(const char *fmt, ...) {
    FILE *f = fopen(getenv("SHIM_LOG"), "a");
    va_list args;
    va_start(args, fmt);
    vfprintf(f, fmt, args);
    va_end(args);
    fclose(f);
}

static int failure(void) {
    const char *e = getenv("SHIM_ERRNO");
    if (!e || !*e) return 0;
    errno = atoi(e);
    return -1;
}

int init_module(void *image, unsigned long size, const char *parameters) {
    record("init_module %lu %.*s|%s|\n", size, (int)size, (const char *)image, parameters);
    return failure();
}

int delete_module(const char *name, unsigned flags) {
    record("delete_module %s %u\n", name ? name : "(null)", flags);
    return failure();
}

int klogctl(int action, char *buffer, int size) {
    record("klogctl %d %d\n", action, size);
    if (failure()) return -1;
    if (action == 10) return atoi(getenv("SHIM_LOG_SIZE"));
    if (action != 3 && action != 4) return 0;
    const char *text = getenv("SHIM_KLOG");
    int n = (int)strlen(text);
    if (n > size) n = size;
    memcpy(buffer, text, n);
    return n;
}
"""

USAGE = Re(b"^OmniBin v.*\nUsage: ")

# --- the real kernel: only requests that change nothing --------------------------
# Statuses are the target's error numbers: ENOSYS is 89 on MIPS.
REAL_INSERT = {1: "Operation not permitted", 8: "invalid module format",
               89 if under_emulation() else 38: "kernel does not support requested operation"}


def junk_module(tmp):
    write_file(tmp + "/junk.ko", "not an ELF image\n")


with tempfile.TemporaryDirectory(prefix="omni-mod-") as tmp:
    junk_module(tmp)
    r = run("insmod", tmp + "/junk.ko")
    text = REAL_INSERT.get(r.status)
    check("real_kernel_refuses_junk", text is not None and
          r.err == ("insmod: can't insert '%s/junk.ko': %s\n" % (tmp, text)).encode(), repr(r))

r = run("dmesg")
check("real_log_read", (r.status == 0 and (r.out == b"" or r.out.endswith(b"\n"))) or
      (r.status == 1 and r.err.startswith(b"dmesg: klogctl: ")), repr(r))

run_cases([
    Case("insmod_without_file", "insmod", [], status=1, err=USAGE),
    Case("insmod_missing_file", "insmod", ["nope.ko"], status=254,
         err=b"insmod: can't insert 'nope.ko': No such file or directory\n"),
    # Opens, but cannot be read: the read error comes first.
    Case("insmod_unreadable_file", "insmod", ["dir"], setup=lambda d: os.mkdir(d + "/dir"),
         status=256 - 21,
         err=b"insmod: read error from 'dir': Is a directory\n"
             b"insmod: can't insert 'dir': Is a directory\n"),
    Case("rmmod_without_names", "rmmod", [], status=1, err=USAGE),
    Case("rmmod_bad_option", "rmmod", ["-x", "m"], status=1, err=Re(b"Usage: rmmod")),
    Case("dmesg_bad_size", "dmesg", ["-s", "big"], status=1,
         err=b"dmesg: invalid number 'big'\n"),
])

# lsmod copies /proc/modules after one empty line; a fixture /proc stands in.
MODULES = b"usb_storage 61440 0 - Live 0x0000000000000000\nsnd 98304 1 usb_storage, Live 0x0\n"
with tempfile.TemporaryDirectory(prefix="omni-lsmod-") as tmp:
    os.makedirs(tmp + "/with")
    os.makedirs(tmp + "/without")
    write_file(tmp + "/with/modules", MODULES)
    run_cases([
        Case("lsmod_copies_proc_modules", "lsmod", ["ignored"], out=b"\n" + MODULES,
             wrap=namespace_wrap(proc=tmp + "/with")),
        Case("lsmod_without_proc_modules", "lsmod", [], out=b"\n", status=1,
             err=b"lsmod: can't open '/proc/modules': No such file or directory\n",
             wrap=namespace_wrap(proc=tmp + "/without")),
    ])


# --- the stand-in: what each tool asks of the kernel, and what it makes of the answer --
def dynamic(path):
    r = subprocess.run(["ldd", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.returncode == 0 and b"not a dynamic" not in r.stdout


if under_emulation() or not dynamic(os.path.realpath(applet("insmod"))) or not shutil.which("cc"):
    print("SKIP stand-in kernel calls: needs a native dynamic build and cc")
    finish()

EXCL, NONBLOCK, TRUNC = os.O_EXCL, os.O_NONBLOCK, os.O_TRUNC
LONG = "m" * 300

# (name, applet, args, errno, log size, log text, status, out, err, calls)
CASES = [
    ("insmod_quotes_parameter_with_blank", "insmod", ["mod.ko", "a=1", "b=x y"], "", 0, "", 0,
     b"", b"", 'init_module 13 MODULE-IMAGE\n|a=1 "b=x y" |\n'),
    ("insmod_without_parameters", "insmod", ["mod.ko"], "", 0, "", 0, b"", b"",
     "init_module 13 MODULE-IMAGE\n||\n"),
    ("insmod_bad_format", "insmod", ["mod.ko"], "8", 0, "", 8, b"",
     b"insmod: can't insert 'mod.ko': invalid module format\n", None),
    ("insmod_unknown_symbol", "insmod", ["mod.ko"], "2", 0, "", 2, b"",
     b"insmod: can't insert 'mod.ko': unknown symbol in module, or unknown parameter\n", None),
    ("insmod_wrong_version", "insmod", ["mod.ko"], "3", 0, "", 3, b"",
     b"insmod: can't insert 'mod.ko': module has wrong symbol version\n", None),
    ("insmod_unsupported", "insmod", ["mod.ko"], "38", 0, "", 38, b"",
     b"insmod: can't insert 'mod.ko': kernel does not support requested operation\n", None),
    ("insmod_already_loaded", "insmod", ["mod.ko"], "17", 0, "", 17, b"",
     b"insmod: can't insert 'mod.ko': File exists\n", None),
    ("rmmod_file_name_to_module", "rmmod", ["/lib/modules/usb-storage.ko"], "", 0, "", 0, b"",
     b"", "delete_module usb_storage %d\n" % (NONBLOCK | EXCL)),
    ("rmmod_wait", "rmmod", ["-w", "-s", "snd"], "", 0, "", 0, b"", b"",
     "delete_module snd %d\n" % EXCL),
    ("rmmod_force", "rmmod", ["-f", "snd"], "", 0, "", 0, b"", b"",
     "delete_module snd %d\n" % (NONBLOCK | EXCL | TRUNC)),
    ("rmmod_long_name_cut", "rmmod", [LONG + ".ko"], "", 0, "", 0, b"", b"",
     "delete_module %s %d\n" % (LONG[:255], NONBLOCK | EXCL)),
    ("rmmod_stops_at_first_failure", "rmmod", ["a-b", "c"], "16", 0, "", 1, b"",
     b"rmmod: can't unload 'a_b': Device or resource busy\n",
     "delete_module a_b %d\n" % (NONBLOCK | EXCL)),
    ("rmmod_all", "rmmod", ["-a", "ignored"], "", 0, "", 0, b"", b"",
     "delete_module (null) %d\n" % (NONBLOCK | EXCL)),
    ("rmmod_all_none_left", "rmmod", ["-a"], "14", 0, "", 0, b"", b"", None),
    ("rmmod_all_failure", "rmmod", ["-a"], "16", 0, "", 1, b"",
     b"rmmod: rmmod: Device or resource busy\n", None),
    ("dmesg_reads_with_kernel_size", "dmesg", [], "", 100000, "<6>one\n<6>two\n", 0,
     b"<6>one\n<6>two\n", b"", "klogctl 10 0\nklogctl 3 100000\n"),
    ("dmesg_adds_last_newline", "dmesg", ["-s", "100"], "", 0, "<6>one", 0, b"<6>one\n", b"",
     "klogctl 3 16384\n"),
    ("dmesg_small_kernel_size_raised", "dmesg", [], "", 20, "", 0, b"", b"",
     "klogctl 10 0\nklogctl 3 16384\n"),
    ("dmesg_large_size_capped", "dmesg", ["-s", "99999999"], "", 0, "x\n", 0, b"x\n", b"",
     "klogctl 3 16777216\n"),
    ("dmesg_clear", "dmesg", ["-c", "-s", "20000"], "", 0, "<6>old\n", 0, b"<6>old\n", b"",
     "klogctl 4 20000\n"),
    ("dmesg_console_level", "dmesg", ["-n", "5", "-c"], "", 0, "unread", 0, b"", b"",
     "klogctl 8 5\n"),
    ("dmesg_console_level_refused", "dmesg", ["-n", "5"], "1", 0, "", 1, b"",
     b"dmesg: klogctl: Operation not permitted\n", None),
    ("dmesg_read_refused", "dmesg", ["-s", "1"], "1", 0, "", 1, b"",
     b"dmesg: klogctl: Operation not permitted\n", None),
]

with tempfile.TemporaryDirectory(prefix="omni-modshim-") as tmp:
    with open(tmp + "/shim.c", "w") as f:
        f.write(SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", tmp + "/shim.so", tmp + "/shim.c"],
                   check=True)
    write_file(tmp + "/mod.ko", "MODULE-IMAGE\n")
    for name, program, args, err_no, log_size, log_text, status, out, err, calls in CASES:
        log = tmp + "/calls"
        if os.path.exists(log):
            os.unlink(log)
        env = dict(os.environ, LD_PRELOAD=tmp + "/shim.so", SHIM_LOG=log, SHIM_ERRNO=err_no,
                   SHIM_LOG_SIZE=str(log_size), SHIM_KLOG=log_text)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        r = run(program, *args, env=env, cwd=tmp)
        recorded = open(log).read() if os.path.exists(log) else ""
        ok = (r.status, r.out, r.err) == (status, out, err)
        if calls is not None:
            ok = ok and recorded == calls
        check(name, ok, "%r\n  calls %r" % (r, recorded))
finish()
