"""free: the layout and the KiB figures of the kernel's sysinfo answer.

free reads sysinfo, not /proc/meminfo, so a fixture /proc proves nothing here. The
real kernel's answer checks the layout and the totals; a small preloaded sysinfo
(native dynamic builds only) checks the unit conversions with fixed figures.
"""
import ctypes
import os
import re
import shutil
import subprocess
import tempfile

from harness import Case, Re, applet, check, finish, run, run_cases, under_emulation

HEADER = b"              total         used         free       shared      buffers\n"


class SysInfo(ctypes.Structure):
    _fields_ = [("uptime", ctypes.c_long), ("loads", ctypes.c_ulong * 3),
                ("totalram", ctypes.c_ulong), ("freeram", ctypes.c_ulong),
                ("sharedram", ctypes.c_ulong), ("bufferram", ctypes.c_ulong),
                ("totalswap", ctypes.c_ulong), ("freeswap", ctypes.c_ulong),
                ("procs", ctypes.c_ushort), ("pad", ctypes.c_ushort),
                ("totalhigh", ctypes.c_ulong), ("freehigh", ctypes.c_ulong),
                ("mem_unit", ctypes.c_uint), ("_f", ctypes.c_char * 8)]


def kernel_totals():
    info = SysInfo()
    ctypes.CDLL(None, use_errno=True).sysinfo(ctypes.byref(info))
    unit = info.mem_unit or 1
    return info.totalram * unit // 1024, info.totalswap * unit // 1024


LINE = re.compile(rb"^ *(\S+:)" + rb" +(\d+)" * 5 + rb"\n *(Swap:)" + rb" +(\d+)" * 3 +
                  rb"\n *(Total:)" + rb" +(\d+)" * 3 + rb"\n$")


def consistent(out):
    """The layout, the real totals, and the sums between the lines."""
    if not out.startswith(HEADER):
        return False
    # qemu-user cuts the host's byte counts to 32 bits (free can exceed total there), so
    # under emulation only the layout is the kernel's.
    if under_emulation():
        return out.count(b"\n") == 4 and out.split(b"\n")[1].startswith(b"  Mem:")
    m = LINE.match(out[len(HEADER):])
    if not m or m.group(1) != b"Mem:":
        return False
    mem = [int(x) for x in m.group(2, 3, 4, 5, 6)]
    swap = [int(x) for x in m.group(8, 9, 10)]
    total = [int(x) for x in m.group(12, 13, 14)]
    ram, swap_total = kernel_totals()
    return (mem[0] == ram and swap[0] == swap_total and mem[1] == mem[0] - mem[2] and
            swap[1] == swap[0] - swap[2] and total[0] == ram + swap_total and
            total[2] == mem[2] + swap[2] and total[1] == total[0] - total[2] and
            [len(line) for line in out.split(b"\n")] == [71, 71, 45, 45, 0])


run_cases([
    Case("real_kernel_figures", "free", out=consistent),
    Case("operands_are_ignored", "free", ["x", "-h"], out=consistent),
    Case("option_shows_usage", "free", ["-m"], status=1, out=b"", err=Re(rb"\nUsage: free \n")),
    Case("write_error", "free", status=1, wrap=["sh", "-c", 'exec "$0" "$@" >/dev/full'],
         err=b"free: standard output: No space left on device\n"),
])

SHIM = r"""
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
static unsigned long figure(const char *name) {
    const char *v = getenv(name);
    return v ? strtoul(v, 0, 10) : 0;
}
int sysinfo(struct sysinfo *info) {
    memset(info, 0, sizeof *info);
    info->totalram = figure("F_TOTALRAM"); info->freeram = figure("F_FREERAM");
    info->sharedram = figure("F_SHARED"); info->bufferram = figure("F_BUFFERS");
    info->totalswap = figure("F_TOTALSWAP"); info->freeswap = figure("F_FREESWAP");
    info->mem_unit = (unsigned)figure("F_UNIT");
    return 0;
}
"""


def dynamic(path):
    r = subprocess.run(["ldd", os.path.realpath(path)], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return r.returncode == 0 and b"not a dynamic" not in r.stdout


def table(mem, swap, total):
    return HEADER + b"%6s%13d%13d%13d%13d%13d\n" % ((b"Mem:",) + mem) + \
        b"%6s%13d%13d%13d\n" % ((b"Swap:",) + swap) + b"%6s%13d%13d%13d\n" % ((b"Total:",) + total)


# (name, unit, totalram, freeram, shared, buffers, totalswap, freeswap, expected)
FIXED = [
    ("pages_of_4096_multiply_by_4", 4096, 1000, 250, 10, 20, 500, 100,
     table((4000, 3000, 1000, 40, 80), (2000, 1600, 400), (6000, 4600, 1400))),
    ("bytes_divide_by_1024", 1, 8 << 30, 1 << 30, 1 << 20, 2048, 1 << 31, 1 << 30,
     table((8 << 20, 7 << 20, 1 << 20, 1024, 2), (2 << 20, 1 << 20, 1 << 20),
           (10 << 20, 8 << 20, 2 << 20))),
    ("unit_zero_is_bytes", 0, 10240, 5120, 0, 0, 0, 0,
     table((10, 5, 5, 0, 0), (0, 0, 0), (10, 5, 5))),
    # 16 TiB of pages: the KiB figures pass 32 bits.
    ("figures_beyond_32_bits", 4096, 0xFFFFFFFF, 0, 0, 0, 0, 0,
     table((0xFFFFFFFF * 4, 0xFFFFFFFF * 4, 0, 0, 0), (0, 0, 0),
           (0xFFFFFFFF * 4, 0xFFFFFFFF * 4, 0))),
]

if under_emulation() or not dynamic(applet("free")) or not shutil.which("cc"):
    print("SKIP fixed sysinfo figures: needs a native dynamic build and cc")
else:
    with tempfile.TemporaryDirectory(prefix="omni-free-") as tmp:
        with open(tmp + "/shim.c", "w") as f:
            f.write(SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", tmp + "/shim.so", tmp + "/shim.c"],
                       check=True)
        for name, unit, tr, fr, sh, bu, ts, fs, expected in FIXED:
            env = dict(os.environ, LD_PRELOAD=tmp + "/shim.so", F_UNIT=str(unit),
                       F_TOTALRAM=str(tr), F_FREERAM=str(fr), F_SHARED=str(sh),
                       F_BUFFERS=str(bu), F_TOTALSWAP=str(ts), F_FREESWAP=str(fs))
            # A sanitizer build accepts a library preloaded ahead of its runtime.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
            r = run("free", env=env)
            check(name, (r.status, r.out, r.err) == (0, expected, b""),
                  "%r\n  expected %r" % (r, expected))
finish()
