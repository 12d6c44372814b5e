"""tar: header fields, listing layouts, patterns, extraction and hostile archives.

Archives are built block by block (tests/tar_blocks.py) so each case can carry
exactly the fault it is about.
"""
import os
import stat
import subprocess
import tempfile
import time

from harness import Case, Re, applet, as_user, check, finish, run, run_cases
import tar_blocks as tb

UTC = {"TZ": "UTC"}
USAGE = Re(rb"Usage: tar -\[xtvO\]")


def with_archive(data, name="a.tar", then=None):
    def setup(tmp):
        tb.write(os.path.join(tmp, name), data)
        if then:
            then(tmp)
    return setup


SIMPLE = tb.archive(tb.member("a", "hello"), tb.member("d/", typeflag=b"5", mode=0o755),
                    tb.member("d/x.c", "int x;\n"), tb.member("d/sub/", typeflag=b"5"),
                    tb.member("d/sub/y.c", "y"))
SIMPLE_NAMES = b"a\nd/\nd/x.c\nd/sub/\nd/sub/y.c\n"


BIGGEST_SIZE = b"\x80" + bytes(3) + (2 ** 63 - 1).to_bytes(8, "big")


def big_sparse(tmp):
    # A member of 4 GiB + 5 bytes given in base-256, then a second member after it.
    size = (1 << 32) + 5
    size_field = b"\x80" + bytes(3) + size.to_bytes(8, "big")
    first = tb.header("huge", size=0, patch={124: size_field})
    second = tb.member("after", "z")
    with open(os.path.join(tmp, "a.tar"), "wb") as f:
        f.write(first)
        f.seek(512 + size + (-size % 512))
        f.write(second + tb.END)


def exists(path):
    return os.path.lexists(path)


def file_text(path):
    with open(path, "rb") as f:
        return f.read()


OUTSIDE_TIME = 1000000000
OUTSIDE_OWNER = (os.geteuid(), os.getegid())


def outside_untouched(tmp, result):
    out = os.path.join(tmp, "outside")
    names = sorted(os.listdir(out))
    if names != ["secret"]:
        return "outside now holds %r" % names
    st = os.lstat(out)
    if stat.S_IMODE(st.st_mode) != 0o755 or int(st.st_mtime) != OUTSIDE_TIME:
        return "outside itself changed"
    st = os.lstat(os.path.join(out, "secret"))
    if file_text(os.path.join(out, "secret")) != b"keep" or st.st_nlink != 1 or \
            stat.S_IMODE(st.st_mode) != 0o600 or int(st.st_mtime) != OUTSIDE_TIME or \
            (st.st_uid, st.st_gid) != OUTSIDE_OWNER:
        return "outside/secret changed"
    return None


def make_outside(tmp):
    os.mkdir(os.path.join(tmp, "outside"))
    os.mkdir(os.path.join(tmp, "x"))
    tb.write(os.path.join(tmp, "outside", "secret"), b"keep")
    os.chmod(os.path.join(tmp, "outside", "secret"), 0o600)
    os.chmod(os.path.join(tmp, "outside"), 0o755)
    os.utime(os.path.join(tmp, "outside"), (OUTSIDE_TIME, OUTSIDE_TIME))
    os.utime(os.path.join(tmp, "outside", "secret"), (OUTSIDE_TIME, OUTSIDE_TIME))


def hostile(name, members, err, status=1, then=None, trailer=tb.END, before=None,
            args=("-xf", "a.tar", "-C", "x")):
    """Extracts into {tmp}/x; the sibling {tmp}/outside must stay as it was.
    before(tmp) prepares the target; then(tmp) checks it afterwards."""
    def setup(tmp):
        make_outside(tmp)
        parts = [m(tmp) if callable(m) else m for m in members]
        tb.write(os.path.join(tmp, "a.tar"), tb.archive(*parts, trailer=trailer))
        if before:
            before(tmp)

    def verify(tmp, result):
        return outside_untouched(tmp, result) or (then(tmp) if then else None)
    return Case(name, "tar", list(args), setup=setup, err=err, status=status, check=verify)


def is_link_to(path, target):
    return os.path.islink(path) and os.readlink(path) == target


def refused(name):
    return b"tar: refusing to extract '%s' through a symbolic link leading outside\n" % \
        name.encode()


def dotdot(name, layout=tb.member):
    # The parent of the case's directory is shared: only a new tmp/../x would be a fault.
    before = {}
    archive = with_archive(tb.archive(layout("first", "1"), layout(name, "x")))

    def setup(tmp):
        before["outside"] = os.path.lexists(tmp + "/../x")
        archive(tmp)
    prefix = "refuses_dotdot_" if layout is tb.member else "v7_refuses_dotdot_"
    return Case(prefix + name.replace("/", "_").replace(".", "d"), "tar",
                ["-xf", "a.tar"], setup=setup,
                err=b"tar: name with '..' encountered: '%s'\n" % name.encode(), status=1,
                check=lambda tmp, r: None if exists(tmp + "/first") and
                not exists(tmp + "/x") and os.path.lexists(tmp + "/../x") == before["outside"] and
                not exists(tmp + "/a") else "wrong files")


run_cases([
    # Command line.
    Case("lists_names", "tar", ["-tf", "a.tar"], setup=with_archive(SIMPLE), out=SIMPLE_NAMES),
    Case("first_argument_without_dash", "tar", ["tf", "a.tar"], setup=with_archive(SIMPLE),
         out=SIMPLE_NAMES),
    Case("needs_t_or_x", "tar", ["-f", "a.tar"], setup=with_archive(SIMPLE), err=USAGE, status=1),
    Case("t_and_x_exclude", "tar", ["-txf", "a.tar"], setup=with_archive(SIMPLE), err=USAGE,
         status=1),
    Case("missing_archive", "tar", ["-tf", "nope"], status=1,
         err=b"tar: can't open 'nope': No such file or directory\n"),
    Case("missing_directory", "tar", ["-xf", "a.tar", "-C", "nope"], setup=with_archive(SIMPLE),
         status=1, err=b"tar: chdir(nope): No such file or directory\n"),
    Case("stdin_pipe_listing", "tar", ["-t"], stdin=SIMPLE, out=SIMPLE_NAMES),
    Case("stdin_dash_extracts", "tar", ["-xf", "-"], stdin=SIMPLE,
         check=lambda tmp, r: None if file_text(tmp + "/d/sub/y.c") == b"y" and
         file_text(tmp + "/a") == b"hello" else "not extracted"),

    # Listing layouts.
    Case("verbose_listing", "tar", ["-tvf", "a.tar"], extra_env=UTC, setup=with_archive(tb.archive(
        tb.member("f", "hello", mode=0o4755, uid=12, gid=34),
        tb.member("l", typeflag=b"2", linkname="f", mode=0o777),
        tb.member("h", typeflag=b"1", linkname="f"),
        tb.member("dev", typeflag=b"3", devmajor=1, devminor=3, mode=0o620),
        tb.member("dir/", typeflag=b"5", mode=0o1777))),
         out=b"-rwsr-xr-x 12/34         5 2023-11-14 22:13:20 f\n"
             b"lrwxrwxrwx 0/0         0 2023-11-14 22:13:20 l -> f\n"
             b"-rw-r--r-- 0/0         0 2023-11-14 22:13:20 h -> f\n"
             b"crw--w---- 0/0         0 2023-11-14 22:13:20 dev\n"
             b"drwxrwxrwt 0/0         0 2023-11-14 22:13:20 dir/\n"),
    Case("extract_verbose_prints_names", "tar", ["-xvf", "a.tar"], setup=with_archive(SIMPLE),
         out=SIMPLE_NAMES),
    Case("extract_twice_verbose_prints_lines", "tar", ["-xvvf", "a.tar"], extra_env=UTC,
         setup=with_archive(tb.archive(tb.member("a", "hello"))),
         out=b"-rw-r--r-- 0/0         5 2023-11-14 22:13:20 a\n"),
    Case("listing_to_full_device_fails", "tar", ["-tf", "a.tar"], setup=with_archive(SIMPLE),
         wrap=["sh", "-c", 'exec "$0" "$@" >/dev/full'], status=1,
         err=b"tar: standard output: No space left on device\n"),
    Case("to_stdout", "tar", ["-xOf", "a.tar"], setup=with_archive(SIMPLE), out=b"helloint x;\ny",
         check=lambda tmp, r: "extracted" if exists(tmp + "/a") else None),

    # Header fields.
    Case("binary_size_field", "tar", ["-xOf", "a.tar"], setup=with_archive(tb.archive(
        tb.header("b", size=0, patch={124: b"\x80" + bytes(10) + b"\x05"}) + tb.pad(b"12345"),
        tb.member("c", "6"))), out=b"123456"),
    Case("binary_size_keeps_high_bytes", "tar", ["-tvf", "a.tar"], extra_env=UTC,
         setup=big_sparse, out=Re(rb"^-rw-r--r-- 0/0 4294967301 [^\n]* huge\n"
                                  rb"-rw-r--r-- 0/0         1 [^\n]* after\n$")),
    Case("trailing_blank_in_mode", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("a", patch={100: b"000644 \0"}))), status=1,
         err=b"tar: corrupted octal value in tar header\n"),
    Case("non_octal_size", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("a", patch={124: b"0000000009x\0"}))), status=1,
         err=b"tar: corrupted octal value in tar header\n"),
    Case("all_nul_uid_reads_zero", "tar", ["-tvf", "a.tar"], extra_env=UTC,
         setup=with_archive(tb.archive(tb.member("a", gid=7, patch={108: bytes(8)}))),
         out=b"-rw-r--r-- 0/7         0 2023-11-14 22:13:20 a\n"),
    Case("checksum_with_leading_blanks", "tar", ["-tf", "a.tar"], setup=lambda tmp: tb.write(
        tmp + "/a.tar", tb.archive(tb.header("a", chksum=b" %05o\0 " % tb.checksum(
            bytearray(tb.header("a")))))), status=1, err=Re(rb"^tar: invalid number ' \d+'\n$")),
    Case("checksum_mismatch", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.header("a", chksum=b"000001\0 "))), status=1, err=b"tar: invalid tar header checksum\n"),
    # Eight digits and no NUL: the typeflag '0' after the field must not count as a digit.
    Case("checksum_read_within_field", "tar", ["-tf", "a.tar"], setup=lambda tmp: tb.write(
        tmp + "/a.tar", tb.archive(tb.header("a", chksum=b"%08o" % tb.checksum(
            bytearray(tb.header("a")))))), out=b"a\n"),
    Case("bad_magic", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.header("a", magic=b"ustaR\0"))), status=1, err=b"tar: invalid tar magic\n"),
    # The v7 layout: no magic at all, only the checksum tells a header.
    Case("v7_listed", "tar", ["-tvf", "a.tar"], extra_env=UTC, setup=with_archive(tb.archive(
        tb.v7("d/", mode=0o755, uid=12, gid=34), tb.v7("d/f", "hello"),
        tb.v7("d/l", typeflag=b"2", linkname="f", mode=0o777),
        tb.v7("d/h", typeflag=b"1", linkname="d/f"), tb.v7("e/", typeflag=b"5"),
        tb.v7("n/", typeflag=b"\0"))),
        out=b"drwxr-xr-x 12/34         0 2023-11-14 22:13:20 d/\n"
            b"-rw-r--r-- 0/0         5 2023-11-14 22:13:20 d/f\n"
            b"lrwxrwxrwx 0/0         0 2023-11-14 22:13:20 d/l -> f\n"
            b"-rw-r--r-- 0/0         0 2023-11-14 22:13:20 d/h -> d/f\n"
            b"drw-r--r-- 0/0         0 2023-11-14 22:13:20 e/\n"
            b"drw-r--r-- 0/0         0 2023-11-14 22:13:20 n/\n"),
    Case("v7_zero_typed_directory", "tar", ["-xf", "a.tar"], setup=with_archive(tb.archive(
        tb.v7("d/", mode=0o750), tb.v7("d/f", "in d"), tb.v7("g/", typeflag=b"\0", mode=0o700))),
        check=lambda tmp, r: None if stat.S_ISDIR(os.lstat(tmp + "/d").st_mode) and
        stat.S_IMODE(os.stat(tmp + "/d").st_mode) == 0o750 and
        file_text(tmp + "/d/f") == b"in d" and stat.S_ISDIR(os.lstat(tmp + "/g").st_mode)
        else "not extracted as directories"),
    # Only the name field names a v7 member: what lies where ustar keeps a prefix is padding.
    Case("v7_has_no_prefix", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.v7("f", patch={345: b"junk"}))), out=b"f\n"),
    Case("v7_checksum_mismatch", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.v7("a", chksum=b"000001\0 "))), status=1, err=b"tar: invalid tar header checksum\n"),
    Case("partly_nul_magic_is_bad", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.header("a", magic=b"\0\0\0\0\0x"))), status=1, err=b"tar: invalid tar magic\n"),
    Case("v7_leading_slash_removed", "tar", ["-xf", "a.tar"], setup=with_archive(tb.archive(
        tb.v7("/abs/f", "x"))), err=b"tar: removing leading '/' from member names\n",
        check=lambda tmp, r: None if file_text(tmp + "/abs/f") == b"x" else "not beneath"),
    Case("unknown_typeflag", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("a", typeflag=b"Z"))), status=1, err=b"tar: unknown typeflag: 0x5a\n"),
    Case("nul_typeflag_is_regular", "tar", ["-xOf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("a", "data", typeflag=b"\0"))), out=b"data"),
    Case("empty_archive", "tar", ["-tf", "a.tar"], setup=with_archive(b""), status=1,
         err=b"tar: short read\n"),
    Case("lone_zero_block_at_end", "tar", ["-tf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("a"), trailer=tb.ZERO)), out=b"a\n", status=1,
         err=b"tar: short read\n"),
    Case("lone_zero_block_inside", "tar", ["-tf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("a"), tb.ZERO, tb.member("b"))), out=b"a\nb\n"),
    Case("garbage_after_end", "tar", ["-tf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("a"), trailer=tb.END + b"garbage" * 300)),
         out=b"a\n"),
    Case("garbage_after_end_on_pipe", "tar", ["-t"],
         stdin=tb.archive(tb.member("a", "x" * 700), trailer=tb.END + os.urandom(100000)),
         out=b"a\n"),
    Case("data_cut_short", "tar", ["-xf", "a.tar"],
         setup=with_archive(tb.header("a", size=2000) + b"x" * 600), status=1,
         err=b"tar: short read\n"),
    # A sign is read as strtoull reads it; "-1" would be a size of 2^64 - 1.
    Case("negative_size_refused", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("a", patch={124: b"-1\0"}), tb.member("b"))), status=1,
         err=b"tar: corrupted octal value in tar header\n"),
    Case("negative_size_of_skipped_record_refused", "tar", ["-tf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("x", "body", typeflag=b"x",
                                                 patch={124: b"-1\0"}), tb.member("b"))),
         status=1, err=b"tar: corrupted octal value in tar header\n"),
    # Sizes no file can reach: the data is missing, the seek itself is not at fault.
    Case("size_beyond_any_file", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("a", patch={124: BIGGEST_SIZE}), tb.member("b"))), out=b"a\n", status=1,
         err=b"tar: short read\n"),
    Case("skipped_record_beyond_any_file", "tar", ["-tf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("x", typeflag=b"x", patch={124: BIGGEST_SIZE}),
                                       tb.member("b"))), status=1,
         err=b"tar: warning: skipping header 'x'\ntar: short read\n"),
    Case("prefix_joined", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("name", prefix="pre/fix"), tb.member("/other", prefix="dir/"))),
         out=b"pre/fix/name\ndir/other\n"),
    Case("names_filling_name_and_prefix", "tar", ["-tvf", "a.tar"], extra_env=UTC,
         setup=with_archive(tb.archive(
             tb.member("n" * 100, prefix="p" * 155), tb.member("m" * 100),
             tb.member("l", typeflag=b"2", linkname="t" * 100))),
         out=b"-rw-r--r-- 0/0         0 2023-11-14 22:13:20 %s/%s\n"
             b"-rw-r--r-- 0/0         0 2023-11-14 22:13:20 %s\n"
             b"lrw-r--r-- 0/0         0 2023-11-14 22:13:20 l -> %s\n"
             % (b"p" * 155, b"n" * 100, b"m" * 100, b"t" * 100)),
    Case("long_name_wins_over_prefix", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.long_name("long/" + "n" * 200), tb.member("short", prefix="pre"), tb.member("next"))),
         out=b"long/%s\nnext\n" % (b"n" * 200)),
    Case("sparse_record_skipped", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("s", "x" * 600, typeflag=b"S"), tb.member("own", "x"))), out=b"own\n",
         err=b"tar: warning: skipping header 'S'\n"),
    Case("pax_record_skipped", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.pax({"path": "elsewhere/long"}), tb.member("own", "x"))), out=b"own\n",
         err=b"tar: warning: skipping header 'x'\n"),
    Case("gnu_long_name", "tar", ["-xf", "a.tar"], setup=with_archive(tb.archive(
        tb.long_name("d/" + "n" * 200), tb.member("short", "long one"), tb.member("next", "2"))),
         check=lambda tmp, r: None if file_text(tmp + "/d/" + "n" * 200) == b"long one" and
         exists(tmp + "/next") and not exists(tmp + "/short") else "long name not used"),
    Case("gnu_long_link", "tar", ["-tvf", "a.tar"], extra_env=UTC, setup=with_archive(tb.archive(
        tb.long_name("t" * 150, typeflag=b"K"), tb.member("l", typeflag=b"2", linkname="short"))),
         out=Re(rb"^lrw-r--r-- 0/0         0 2023-11-14 22:13:20 l -> t{150}\n$")),
    Case("gnu_long_name_too_long", "tar", ["-tf", "a.tar"], setup=with_archive(
        tb.header("././@LongLink", typeflag=b"L", size=1 << 32)), status=1,
         err=b"tar: long name of 4294967296 bytes in tar header is too long\n"),

    # Patterns.
    Case("pattern_takes_directory", "tar", ["-tf", "a.tar", "d"], setup=with_archive(SIMPLE),
         out=b"d/\nd/x.c\nd/sub/\nd/sub/y.c\n"),
    Case("pattern_trailing_slash", "tar", ["-tf", "a.tar", "d/"], setup=with_archive(SIMPLE),
         out=b"d/\nd/x.c\nd/sub/\nd/sub/y.c\n"),
    Case("glob_pattern_found", "tar", ["-tf", "a.tar", "d/*.c"], setup=with_archive(SIMPLE),
         out=b"d/x.c\n"),
    Case("missing_pattern", "tar", ["-xf", "a.tar", "missing"], setup=with_archive(SIMPLE),
         status=1, err=b"tar: missing: not found in archive\n",
         check=lambda tmp, r: "extracted" if exists(tmp + "/a") else None),
    Case("each_pattern_checked", "tar", ["-tf", "a.tar", "a", "nope", "d/sub"],
         setup=with_archive(SIMPLE), out=b"a\nd/sub/\nd/sub/y.c\n", status=1,
         err=b"tar: nope: not found in archive\n"),

    # Extraction.
    Case("extracts_kinds", "tar", ["-xf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("d/f", "data", mode=0o640, mtime=1234567890), tb.member("d/l", typeflag=b"2",
                                                                          linkname="f"),
        tb.member("d/h", typeflag=b"1", linkname="d/f", mode=0o640, mtime=1234567890),
        tb.member("p", typeflag=b"6"),
        tb.member("e/", typeflag=b"5", mode=0o700))),
         check=lambda tmp, r: None if file_text(tmp + "/d/f") == b"data" and
         os.readlink(tmp + "/d/l") == "f" and os.stat(tmp + "/d/h").st_nlink == 2 and
         stat.S_ISFIFO(os.lstat(tmp + "/p").st_mode) and
         stat.S_IMODE(os.stat(tmp + "/e").st_mode) == 0o700 and
         int(os.stat(tmp + "/d/f").st_mtime) == 1234567890 else "wrong tree"),
    Case("replaces_existing_file", "tar", ["-xf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("a", "new")),
                            then=lambda tmp: tb.write(tmp + "/a", b"old")),
         check=lambda tmp, r: None if file_text(tmp + "/a") == b"new" else "not replaced"),
    Case("keep_refuses_existing", "tar", ["-xkf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("a", "new")),
                            then=lambda tmp: tb.write(tmp + "/a", b"old")),
         status=1, err=b"tar: can't open 'a': File exists\n",
         check=lambda tmp, r: None if file_text(tmp + "/a") == b"old" else "replaced"),
    Case("cannot_remove_directory", "tar", ["-xf", "a.tar"],
         setup=with_archive(tb.archive(tb.member("d/", typeflag=b"5"), tb.member("d", "x"))),
         status=1, err=b"tar: cannot remove old file d: Is a directory\n"),
    Case("into_directory", "tar", ["-xf", "a.tar", "-C", "sub"],
         setup=with_archive(SIMPLE, then=lambda tmp: os.mkdir(tmp + "/sub")),
         check=lambda tmp, r: None if file_text(tmp + "/sub/d/x.c") == b"int x;\n" else "missing"),
    # Every trailing '/' goes, not only one: "l//" must not become a directory "l".
    Case("names_with_several_trailing_slashes", "tar", ["-xvf", "a.tar"],
         setup=with_archive(tb.archive(
             tb.member("d//", typeflag=b"5", mode=0o700), tb.member("l//", typeflag=b"2",
                                                                   linkname="t"),
             tb.member("f//", "data"))), out=b"d//\nl//\nf//\n",
         check=lambda tmp, r: None if stat.S_IMODE(os.stat(tmp + "/d").st_mode) == 0o700 and
         is_link_to(tmp + "/l", "t") and file_text(tmp + "/f") == b"data" else "wrong tree"),
    Case("symlink_inside_followed", "tar", ["-xf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("real/", typeflag=b"5"), tb.member("in", typeflag=b"2", linkname="real"),
        tb.member("in/f", "via link"))),
         check=lambda tmp, r: None if file_text(tmp + "/real/f") == b"via link" else "not there"),

    # Hostile archives: the directory "outside" next to the target must stay as it was.
    hostile("absolute_names_stripped", [
        lambda tmp: tb.member(tmp + "/outside/secret", "evil"),
        lambda tmp: tb.member(tmp + "/outside/new", "evil")],
        err=b"tar: removing leading '/' from member names\n", status=0,
        then=lambda tmp: None if file_text(tmp + "/x" + tmp + "/outside/secret") == b"evil"
        else "not extracted beneath"),
    hostile("absolute_symlink_then_member", [
        lambda tmp: tb.member("evil", typeflag=b"2", linkname=tmp + "/outside"),
        tb.member("evil/new", "x")],
        err=b"tar: refusing to extract 'evil/new' through a symbolic link leading outside\n"),
    hostile("relative_symlink_then_member", [
        tb.member("d/", typeflag=b"5"), tb.member("d/evil", typeflag=b"2", linkname="../../outside"),
        tb.member("d/evil/secret", "x")],
        err=b"tar: refusing to extract 'd/evil/secret' through a symbolic link leading outside\n"),
    hostile("symlink_then_directory_through_it", [
        tb.member("evil", typeflag=b"2", linkname="../outside"),
        tb.member("evil/sub/deeper/", typeflag=b"5")],
        err=b"tar: refusing to extract 'evil/sub/deeper' through a symbolic link leading outside\n"),
    hostile("symlink_then_mode_change_through_it", [
        tb.member("s", typeflag=b"2", linkname="../outside/secret"),
        tb.member("s/", typeflag=b"5", mode=0o777)], err=b"", status=0),
    hostile("symlink_replaced_not_followed", [
        tb.member("s", typeflag=b"2", linkname="../outside/secret"), tb.member("s", "mine")],
        err=b"", status=0,
        then=lambda tmp: None if file_text(tmp + "/x/s") == b"mine" else "not replaced"),
    hostile("hard_link_to_absolute_outside", [
        lambda tmp: tb.member("h", typeflag=b"1", linkname=tmp + "/outside/secret")],
        err=b"tar: removing leading '/' from hard link targets\n", status=0,
        then=lambda tmp: "link made" if exists(tmp + "/x/h") else None),
    hostile("hard_link_through_symlink", [
        tb.member("evil", typeflag=b"2", linkname="../outside"),
        tb.member("h", typeflag=b"1", linkname="evil/secret")],
        err=b"tar: refusing to extract 'evil/secret' through a symbolic link leading outside\n"),
    hostile("hard_link_with_dotdot", [tb.member("h", typeflag=b"1", linkname="../outside/secret")],
            err=b"tar: name with '..' encountered: '../outside/secret'\n"),
    hostile("device_through_symlink", [
        tb.member("evil", typeflag=b"2", linkname="../outside"),
        tb.member("evil/p", typeflag=b"6")],
        err=b"tar: refusing to extract 'evil/p' through a symbolic link leading outside\n"),
    hostile("symlink_chain_leading_out", [
        tb.member("a", typeflag=b"2", linkname="b"),
        tb.member("b", typeflag=b"2", linkname="../outside"), tb.member("a/new", "x")],
        err=refused("a/new")),
    hostile("dangling_absolute_symlink_then_member", [
        lambda tmp: tb.member("l", typeflag=b"2", linkname=tmp + "/outside/newdir"),
        tb.member("l/sub/f", "x")], err=refused("l/sub/f")),
    # The missing directory inside the target is not made through the link either.
    hostile("dangling_symlink_through_missing_dir", [
        tb.member("l", typeflag=b"2", linkname="m/../../outside"), tb.member("l/sub/f", "x")],
        err=b"tar: cannot create directory 'l/': File exists\n"
            b"tar: can't open 'l/sub/f': No such file or directory\n",
        then=lambda tmp: "m made" if exists(tmp + "/x/m") else None),
    hostile("symlink_then_directory_of_same_name", [
        tb.member("s", typeflag=b"2", linkname="../outside"),
        tb.member("s/", typeflag=b"5", mode=0o777, mtime=5), tb.member("s/f", "x")],
        err=refused("s/f")),
    hostile("directory_then_symlink_of_same_name", [
        tb.member("d/", typeflag=b"5"), tb.member("d/f", "1"),
        tb.member("d", typeflag=b"2", linkname="../outside"), tb.member("d/g", "x")],
        err=b"tar: cannot remove old file d: Is a directory\n",
        then=lambda tmp: None if file_text(tmp + "/x/d/f") == b"1" else "d lost"),
    # linkat does not follow: the new name is a second link to the symlink itself.
    hostile("hard_link_to_symlink_leading_out", [
        tb.member("s", typeflag=b"2", linkname="../outside/secret"),
        tb.member("h", typeflag=b"1", linkname="s", mode=0o777, uid=123, mtime=5)],
        err=b"", status=0,
        then=lambda tmp: None if is_link_to(tmp + "/x/h", "../outside/secret") else "no link"),
    hostile("member_replaces_existing_symlink", [tb.member("link", "mine", mode=0o666)],
            before=lambda tmp: os.symlink("../outside/secret", tmp + "/x/link"), err=b"",
            status=0,
            then=lambda tmp: None if file_text(tmp + "/x/link") == b"mine" and
            not os.path.islink(tmp + "/x/link") else "not replaced"),
    hostile("directory_named_like_existing_symlink", [
        tb.member("link/", typeflag=b"5", mode=0o777, mtime=5), tb.member("link/f", "x")],
        before=lambda tmp: os.symlink("../outside", tmp + "/x/link"), err=refused("link/f")),
    hostile("trailing_slash_on_symlink_name", [
        tb.member("l/", typeflag=b"2", linkname="../outside"), tb.member("l//f", "x")],
        err=refused("l//f"), then=lambda tmp: None if is_link_to(tmp + "/x/l", "../outside")
        else "no link"),
    hostile("dot_and_double_slash_components", [
        tb.member(".//e", typeflag=b"2", linkname="../outside"), tb.member("./e/./f", "x")],
        err=refused("./e/./f")),
    hostile("long_name_through_symlink", [
        tb.member("e", typeflag=b"2", linkname="../outside"),
        tb.long_name("e/" + "n" * 300), tb.member("short", "x")],
        err=refused("e/" + "n" * 300)),
    hostile("long_name_with_dotdot", [tb.long_name("a/../../outside/new"),
                                      tb.member("innocent", "x")],
            err=b"tar: name with '..' encountered: 'a/../../outside/new'\n",
            then=lambda tmp: "created" if os.listdir(tmp + "/x") else None),
    hostile("long_link_with_dotdot", [tb.long_name("../outside/secret", typeflag=b"K"),
                                      tb.member("h", typeflag=b"1")],
            err=b"tar: name with '..' encountered: '../outside/secret'\n"),
    # The old file at the name is removed first, and that is what fails; with -k the open.
    hostile("fifo_where_directory_expected", [
        tb.member("p", typeflag=b"6"), tb.member("p/f", "x"), tb.member("after", "y")],
        err=b"tar: cannot remove old file p/f: Not a directory\n",
        then=lambda tmp: None if stat.S_ISFIFO(os.lstat(tmp + "/x/p").st_mode) else "no fifo"),
    hostile("fifo_where_directory_expected_keeping", [
        tb.member("p", typeflag=b"6"), tb.member("p/f", "x")],
        args=("-xkf", "a.tar", "-C", "x"), err=b"tar: can't open 'p/f': Not a directory\n"),
    # The target is where -C leads; members still stay beneath it.
    hostile("target_reached_through_symlink", [
        tb.member("f", "x"), tb.member("evil", typeflag=b"2", linkname="../outside"),
        tb.member("evil/g", "y")], args=("-xf", "a.tar", "-C", "ln"),
        before=lambda tmp: (os.mkdir(tmp + "/real"), os.symlink("real", tmp + "/ln")),
        err=refused("evil/g"),
        then=lambda tmp: None if file_text(tmp + "/real/f") == b"x" else "not in real"),
    hostile("data_beyond_end_of_archive", [tb.header("big", size=1 << 40) + b"x" * 512],
            trailer=b"", err=b"tar: short read\n",
            then=lambda tmp: None if file_text(tmp + "/x/big") == b"x" * 512 else "wrong data"),
    hostile("header_cut_short", [tb.member("a", "1"), tb.header("b")[:300]], trailer=b"",
            err=b"tar: short read\n"),
    hostile("empty_name_after_slashes", [tb.member("/", "x"), tb.member("//", typeflag=b"5"),
                                         tb.member("f", "y")],
            err=b"tar: removing leading '/' from member names\n", status=0,
            then=lambda tmp: None if os.listdir(tmp + "/x") == ["f"] else "wrong tree"),
    dotdot("../x", tb.v7), dotdot("a/../x", tb.v7),
    dotdot(".."), dotdot("../x"), dotdot("a/../x"), dotdot("a/.."), dotdot("a/b/../../x"),
    Case("dots_that_are_names", "tar", ["-tf", "a.tar"], setup=with_archive(tb.archive(
        tb.member("...", "x"), tb.member("..a/b..", "y"), tb.member("./c", "z"))),
         out=b"...\n..a/b..\n./c\n"),
])


def owned_by_nobody(tmp, result):
    for name in ("su", "empty", "d"):
        st = os.lstat(tmp + "/x/" + name)
        if (st.st_uid, st.st_gid) != (65534, 65534):
            return "%s owned by %d:%d" % (name, st.st_uid, st.st_gid)
    return None


def open_for_nobody(tmp):
    os.mkdir(tmp + "/x")
    os.chmod(tmp, 0o755)
    os.chown(tmp + "/x", 65534, 65534)
    tb.write(tmp + "/a.tar", tb.archive(
        tb.member("su", "#!/bin/sh\n", mode=0o6755), tb.member("empty", mode=0o6755, gid=5),
        tb.member("d/", typeflag=b"5", mode=0o7755, uid=1, gid=1)))


KEPT_TIME = 1111111111


def kept_files(*names):
    def setup(tmp):
        tb.write(tmp + "/other", b"o")
        for name in names:
            tb.write(tmp + "/" + name, b"mine")
            os.chmod(tmp + "/" + name, 0o600)
            os.utime(tmp + "/" + name, (KEPT_TIME, KEPT_TIME))

    def verify(tmp, result):
        for name in names:
            st = os.lstat(tmp + "/" + name)
            if not stat.S_ISREG(st.st_mode) or stat.S_IMODE(st.st_mode) != 0o600 or \
                    (st.st_uid, st.st_gid) != (0, 0) or int(st.st_mtime) != KEPT_TIME:
                return "%s changed: %s" % (name, oct(st.st_mode))
        return None
    return setup, verify


def kept_case(name, args, members, names):
    setup, verify = kept_files(*names)

    def setup_all(tmp):
        setup(tmp)
        tb.write(tmp + "/a.tar", tb.archive(*members))
    return Case(name, "tar", args, setup=setup_all, check=verify)


if os.geteuid() == 0:
    run_cases([
        # A member that could not be created leaves the file that was in its way alone.
        kept_case("keep_leaves_owner_and_mode_of_existing_files", ["-xkf", "a.tar"], [
            tb.member("fifo", typeflag=b"6", mode=0o6777, uid=123, gid=45),
            tb.member("link", typeflag=b"2", linkname="x", uid=123, gid=45),
            tb.member("hard", typeflag=b"1", linkname="other", mode=0o777, uid=123),
            tb.member("dev", typeflag=b"3", devmajor=1, devminor=3, mode=0o666, uid=123),
            tb.member("dir/", typeflag=b"5", mode=0o777, uid=123)],
            ["fifo", "link", "hard", "dev", "dir"]),
        kept_case("directory_member_leaves_existing_file_alone", ["-xf", "a.tar"],
                  [tb.member("f/", typeflag=b"5", mode=0o777, uid=123)], ["f"]),
        # Set-id members extracted by an ordinary user stay that user's: no chown away.
        Case("unprivileged_set_id_members", "tar", ["-xf", "a.tar", "-C", "x"], wrap=as_user(),
             setup=open_for_nobody, check=owned_by_nobody),
    ])


def set_id_only_when_written():
    """A set-id member is no set-id file of root while its data is still coming in."""
    with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
        proc = subprocess.Popen([applet("tar"), "-xf", "-", "-C", tmp], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        proc.stdin.write(tb.header("tool", size=2 * 65536, mode=0o6755, uid=1000, gid=1000) +
                         b"x" * 65536)
        proc.stdin.flush()
        path, during = tmp + "/tool", None
        for _ in range(500):
            if os.path.exists(path) and os.stat(path).st_size >= 65536:
                during = os.stat(path)
                break
            time.sleep(0.01)
        proc.stdin.write(b"y" * 65536 + tb.END)
        proc.stdin.close()
        proc.wait(timeout=20)
        after = os.stat(path)
        check("set_id_only_when_written", during is not None and
              not during.st_mode & 0o6000 and stat.S_IMODE(after.st_mode) == 0o6755 and
              (after.st_uid, after.st_gid) == (1000, 1000) and proc.returncode == 0,
              "during %s, after %s, status %r" % (during and oct(during.st_mode),
                                                  oct(after.st_mode), proc.returncode))


if os.geteuid() == 0:
    set_id_only_when_written()

finish()
