"""Dispatch by invocation name, the applet listing, usage texts and --help."""
import os
import subprocess

from harness import Case, Re, applet, as_user, check, finish, run, run_cases

BANNER = Re(rb"^OmniBin v\d+\.\d+\.\d+ \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [A-Z]+\) multi-call binary\n")
LISTING_TAIL = (b"Currently defined functions:\n"
                b"\t[, [[, ash, cat, chmod, chroot, cp, cut, date, dd, df, dmesg,\n"
                b"\tdnsdomainname, du, echo, free, getopt, grep, halt, hexdump, hostname,\n"
                b"\tifconfig, init, insmod, kill, killall, ln, ls, lsmod, mkdir, mknod,\n"
                b"\tmount, nc, netstat, ping, ping6, poweroff, ps, pwd, reboot, renice, rm,\n"
                b"\trmmod, route, sh, sleep, tar, test, tftp, top, umount, watchdog, wget\n\n")


def listing(out):
    return BANNER.matches(out) and out.endswith(LISTING_TAIL) and \
        b"Usage: omnibin [function] [arguments]...\n   or: function [arguments]...\n" in out


def usage_of(name, text):
    tail = b"\nUsage: " + name + b" " + text + b"\n\n"
    return lambda err: BANNER.matches(err) and err.endswith(tail) and err.count(b"\n") == 4 + text.count(b"\n")


NO_HELP = lambda err: BANNER.matches(err) and err.endswith(b" multi-call binary\n\nNo help available.\n\n")

run_cases([
    Case("bare_name_lists", "omnibin", out=listing, err=b""),
    Case("help_alone_lists", "omnibin", ["--help"], out=listing, err=b""),
    Case("own_name_twice_lists", "omnibin", ["omnibin"], out=listing, err=b""),
    Case("suffixed_own_name_lists", "omnibin", argv0="omnibin-1.0", out=listing),
    Case("help_then_applet", "omnibin", ["--help", "cat"], out=b"", status=1,
         err=usage_of(b"cat", b"[-u] [FILE]...")),
    Case("applet_help", "cat", ["--help"], out=b"", status=1, err=usage_of(b"cat", b"[-u] [FILE]...")),
    Case("bracket_help", "[", ["--help"], out=b"", status=1, err=usage_of(b"[", b"EXPRESSION ]")),
    Case("double_bracket_help", "[[", ["--help"], status=1, err=usage_of(b"[[", b"EXPRESSION ]")),
    Case("ash_has_no_help", "ash", ["--help"], status=1, err=NO_HELP),
    Case("sh_has_no_help", "omnibin", ["--help", "sh"], status=1, err=NO_HELP),
    Case("empty_text_keeps_blank", "free", ["--help"], status=1, err=usage_of(b"free", b"")),
    Case("dd_text_has_two_lines", "dd", ["--help"], status=1,
         err=usage_of(b"dd", b"[if=FILE] [of=FILE] [ibs=N] [obs=N] [bs=N] [count=N] [skip=N]\n"
                      b"\t[seek=N] [conv=notrunc|noerror|sync|fsync]")),
    Case("unknown_under_own_name", "omnibin", ["nosuch"], out=b"", status=1,
         err=b"nosuch: applet not found\n"),
    Case("unknown_path_under_own_name", "omnibin", ["/x/nosuch"], status=1,
         err=b"nosuch: applet not found\n"),
    Case("unknown_invocation", "omnibin", argv0="/usr/bin/nosuch", status=1,
         err=b"nosuch: applet not found\n"),
    Case("dash_kept_after_slash", "omnibin", argv0="/usr/bin/-sh", status=1,
         err=b"-sh: applet not found\n"),
    Case("trailing_slash_name", "omnibin", ["cat/"], status=1, err=b": applet not found\n"),
    Case("help_with_more_args_goes_to_applet", "omnibin", ["--help", "nosuch"], status=1,
         err=b"nosuch: applet not found\n"),
])


def names():
    return sorted(n for n in os.listdir(os.path.dirname(applet("cat"))) if n != "omnibin")


# Every name of the table is dispatched: its --help shows its own usage line.
for name in names():
    r = run(name, "--help")
    if name == "test":
        ok = b"Usage:" not in r.err
    else:
        ok = r.status == 1 and r.out == b"" and (
            (b"\nUsage: " + name.encode() + b" ") in r.err or b"No help available." in r.err)
    check("help_of_" + name, ok, repr(r))
check("all_53_names_linked", len(names()) == 53, names())

# A login shell name selects the shell; the product name before a path runs that applet.
r = run("omnibin", "--help", argv0="-sh")
check("login_dash_stripped", r.status == 1 and b"No help available." in r.err, repr(r))
r = run("omnibin", "/bin/cat", "--help")
check("product_then_path", r.status == 1 and b"\nUsage: cat [-u]" in r.err, repr(r))
finish()
