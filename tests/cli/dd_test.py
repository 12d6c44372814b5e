"""dd: copies and statistics against GNU dd, suffixes, conv words, 64-bit skip and seek
offsets, read errors (/proc/self/mem), write errors (/dev/full) and slow pipes."""
import os
import subprocess
import tempfile
import time

from harness import Case, Re, applet, check, finish, run, run_cases, write_file

GNU_DD = "/bin/dd"
PATTERN = bytes((i * 7 + 3) % 256 for i in range(1000))


def gnu_dd_usable():
    try:
        out = subprocess.run([GNU_DD, "--version"], stdout=subprocess.PIPE).stdout
    except OSError:
        return False
    return b"coreutils" in out


def first_two_lines(err):
    return b"".join(err.splitlines(True)[:2])


def stats(full_in, part_in, full_out, part_out):
    return ("%d+%d records in\n%d+%d records out\n" % (full_in, part_in, full_out, part_out)).encode()


# Operands, input fixture (read from the file "in" when the operands name it, else
# standard input), and an existing output file "out" or None.
PEER_TABLE = [
    ("zero_device_to_file", ["if=/dev/zero", "of=out", "bs=1k", "count=4"], b"", None),
    ("default_block_size", [], PATTERN, None),
    ("reblock_100_to_300", ["ibs=100", "obs=300"], PATTERN, None),
    ("sync_pads_short_block", ["conv=sync", "bs=512"], PATTERN[:10], None),
    ("count_zero", ["count=0"], PATTERN, None),
    ("count_limits_blocks", ["bs=7", "count=3"], PATTERN, None),
    ("reblock_with_count", ["ibs=3", "obs=5", "count=4"], PATTERN, None),
    ("reblock_with_sync", ["conv=sync", "ibs=10", "obs=4"], PATTERN[:25], None),
    ("skip_in_file", ["if=in", "skip=2", "bs=100"], PATTERN, None),
    ("skip_in_pipe", ["skip=2", "bs=100"], PATTERN, None),
    ("skip_and_count", ["if=in", "skip=1", "count=1", "bs=10"], PATTERN, None),
    ("seek_truncates_existing", ["of=out", "seek=2", "bs=100"], PATTERN[:50], b"x" * 1000),
    ("seek_notrunc_keeps_rest", ["of=out", "seek=2", "bs=100", "conv=notrunc"], PATTERN[:50],
     b"x" * 1000),
    ("of_truncates_without_seek", ["of=out", "bs=10"], PATTERN[:15], b"y" * 100),
    ("notrunc_without_seek", ["of=out", "conv=notrunc"], PATTERN[:15], b"y" * 100),
    ("big_blocks_from_file", ["if=in", "bs=1M"], PATTERN * 3200, None),
    # A regular file as input, to a pipe and to a file, whole and partial blocks.
    ("file_to_pipe_partial_tail", ["if=in", "bs=300"], PATTERN, None),
    ("file_to_pipe_count", ["if=in", "bs=128", "count=5"], PATTERN * 3, None),
    ("file_to_file_partial_tail", ["if=in", "of=out", "bs=300"], PATTERN * 5, None),
    ("file_to_file_seek_notrunc", ["if=in", "of=out", "bs=100", "seek=3", "conv=notrunc"],
     PATTERN, b"x" * 2000),
    ("file_sync_pads_tail", ["if=in", "conv=sync", "bs=300"], PATTERN, None),
    ("file_reblocked", ["if=in", "ibs=300", "obs=128"], PATTERN, None),
]


def run_in_dir(program, args, data, existing):
    with tempfile.TemporaryDirectory(prefix="omni-dd-") as d:
        write_file(d + "/in", data)
        if existing is not None:
            write_file(d + "/out", existing)
        stdin = data if not any(a.startswith("if=") for a in args) else b""
        proc = subprocess.run([program] + args, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=d)
        out_file = None
        if os.path.exists(d + "/out"):
            with open(d + "/out", "rb") as f:
                out_file = f.read()
        return proc.returncode, proc.stdout, first_two_lines(proc.stderr), out_file


def peer_checks():
    if not gnu_dd_usable():
        print("SKIP GNU dd comparison: GNU dd not found")
        return
    for name, args, data, existing in PEER_TABLE:
        ours = run_in_dir(applet("dd"), args, data, existing)
        theirs = run_in_dir(GNU_DD, args, data, existing)
        check("same_as_gnu_dd " + name, ours == theirs,
              "args %r\n  ours   %r\n  theirs %r" % (args, ours[:3], theirs[:3]))


def size_check(path, size):
    return lambda d, r: None if os.path.getsize(os.path.join(d, path)) == size else \
        "size of %s is %d, expected %d" % (path, os.path.getsize(os.path.join(d, path)), size)


cases = [
    Case("kD_is_thousand", "dd", ["bs=1kD", "count=1"], stdin=PATTERN * 2, out=PATTERN,
         err=stats(1, 0, 1, 0)),
    Case("K_is_1024", "dd", ["bs=1K", "count=1", "of=f"], stdin=PATTERN * 2, err=stats(1, 0, 1, 0),
         check=size_check("f", 1024)),
    Case("k_is_1024", "dd", ["ibs=1k", "obs=1k", "count=1", "of=f"], stdin=PATTERN * 2,
         err=stats(1, 0, 1, 0), check=size_check("f", 1024)),
    Case("w_counts_two", "dd", ["bs=10", "count=2w"], stdin=PATTERN, out=PATTERN[:40],
         err=stats(4, 0, 4, 0)),
    Case("b_is_512", "dd", ["bs=1b"], stdin=PATTERN, out=PATTERN, err=stats(1, 1, 1, 1)),
    Case("later_operand_wins", "dd", ["bs=100", "ibs=10", "count=3"], stdin=PATTERN,
         out=PATTERN[:30], err=stats(3, 0, 0, 1)),
    # GNU dd also warns that it could not skip; this dd stops skipping quietly.
    Case("skip_past_end_of_pipe_is_quiet", "dd", ["skip=5", "bs=100"], stdin=PATTERN[:250],
         out=b"", err=stats(0, 0, 0, 0)),
    Case("bad_conv_word", "dd", ["conv=sync,foo"], status=1,
         err=b"dd: invalid argument 'foo' to 'conv'\n"),
    Case("empty_conv_word", "dd", ["conv=sync,,fsync"], status=1,
         err=b"dd: invalid argument '' to 'conv'\n"),
    Case("operand_without_equals_shows_usage", "dd", ["foo"], status=1,
         err=Re(rb"Usage: dd \[if=FILE\]")),
    Case("unknown_key_shows_usage", "dd", ["x=1"], status=1, err=Re(rb"Usage: dd \[if=FILE\]")),
    Case("bs_zero_out_of_range", "dd", ["bs=0"], status=1,
         err=b"dd: number 0 is not in 1..2147483647 range\n"),
    Case("bad_number", "dd", ["count=1x"], status=1, err=b"dd: invalid number '1x'\n"),
    Case("count_beyond_32_bits", "dd", ["count=4294967296"], status=1,
         err=b"dd: invalid number '4294967296'\n"),
    Case("missing_input", "dd", ["if=nope"], status=1,
         err=b"dd: can't open 'nope': No such file or directory\n"),
    Case("unopenable_output", "dd", ["of=no/such/file"], status=1,
         err=b"dd: can't open 'no/such/file': No such file or directory\n"),
    Case("seek_on_pipe_is_fatal", "dd", ["seek=1"], stdin=b"abc", status=1, out=None,
         err=b"dd: standard output: Illegal seek\n"),
    # Read errors: /proc/self/mem cannot be read at offset 0.
    Case("read_error_is_fatal_without_stats", "dd", ["if=/proc/self/mem", "count=1"], status=1,
         err=b"dd: /proc/self/mem: Input/output error\n"),
    Case("noerror_sync_writes_zero_blocks", "dd", ["if=/proc/self/mem", "count=2", "conv=noerror,sync"],
         out=b"\0" * 1024,
         err=b"dd: /proc/self/mem: Input/output error\n" * 2 + stats(0, 2, 2, 0)),
    Case("noerror_counts_failed_reads", "dd", ["if=/proc/self/mem", "count=2", "conv=noerror"],
         out=b"", err=b"dd: /proc/self/mem: Input/output error\n" * 2 + stats(0, 2, 0, 0)),
    # Write errors end the copy, still print the statistics and give status 1.
    Case("write_error_to_named_file", "dd", ["of=/dev/full"], stdin=PATTERN, status=1,
         err=b"dd: writing '/dev/full': No space left on device\n" + stats(1, 0, 0, 0)),
    Case("write_error_from_file", "dd", ["if=f", "of=/dev/full", "bs=100"], status=1,
         setup=lambda d: write_file(d + "/f", PATTERN),
         err=b"dd: writing '/dev/full': No space left on device\n" + stats(1, 0, 0, 0)),
    # The output takes only part of the second block: that block is read whole, not written.
    Case("output_full_within_a_block", "dd", ["if=f", "of=out", "bs=700"], status=1,
         setup=lambda d: write_file(d + "/f", PATTERN * 3),
         wrap=["bash", "-c", 'trap "" XFSZ; ulimit -f 1; exec "$0" "$@"'],
         err=b"dd: writing 'out': File too large\n" + stats(2, 0, 1, 0),
         check=size_check("out", 1024)),
    Case("appended_standard_output", "dd", ["if=f", "bs=300"],
         setup=lambda d: (write_file(d + "/f", PATTERN), write_file(d + "/out", b"old")),
         wrap=["sh", "-c", 'exec "$0" "$@" >>out'], err=stats(3, 1, 3, 1),
         check=lambda d, r: None if open(d + "/out", "rb").read() == b"old" + PATTERN
         else "out is not old + input"),
    Case("pseudo_file_of_size_0", "dd", ["if=/proc/sys/kernel/ostype", "bs=1M"],
         out=open("/proc/sys/kernel/ostype", "rb").read(), err=stats(0, 1, 0, 1)),
    Case("write_error_in_reblocked_tail", "dd", ["of=/dev/full", "ibs=10", "obs=2000"],
         stdin=PATTERN[:25], status=1,
         err=b"dd: writing '/dev/full': No space left on device\n" + stats(2, 1, 0, 0)),
    Case("fsync_on_pipe_is_fatal", "dd", ["conv=fsync"], stdin=b"abc", status=1, out=None,
         err=b"dd: standard output: Invalid argument\n"),
    Case("fsync_on_file", "dd", ["conv=fsync", "of=f"], stdin=b"abc", err=stats(0, 1, 0, 1),
         check=size_check("f", 3)),
    # skip and seek are 64-bit: 4097 blocks of 1 MiB wrap to 1 MiB in 32 bits.
    Case("skip_offset_is_64_bit", "dd", ["if=f", "skip=4097", "bs=1M"],
         setup=lambda d: write_file(d + "/f", b"z" * (2 << 20)), out=b"", err=stats(0, 0, 0, 0)),
    Case("seek_offset_is_64_bit", "dd", ["of=f", "seek=4097", "bs=1M"], stdin=b"abc",
         err=stats(0, 1, 0, 1), check=size_check("f", 4097 * (1 << 20) + 3)),
    Case("seek_on_device_ignores_truncate", "dd", ["of=/dev/null", "seek=3"], stdin=b"abc",
         err=stats(0, 1, 0, 1)),
]


def write_error_to_stdout():
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([applet("dd"), "bs=10"], input=PATTERN[:25], stdout=full,
                              stderr=subprocess.PIPE)
    check("write_error_to_standard_output", proc.returncode == 1 and proc.stderr ==
          b"dd: writing 'standard output': No space left on device\n" + stats(1, 0, 0, 0),
          repr(proc.stderr))


def slow_feed(program, args, pieces, pause=0.15):
    proc = subprocess.Popen([program] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    for piece in pieces:
        proc.stdin.write(piece)
        proc.stdin.flush()
        time.sleep(pause)
    proc.stdin.close()
    out, err = proc.stdout.read(), proc.stderr.read()
    proc.wait()
    return proc.returncode, out, first_two_lines(err)


def slow_pipe_checks():
    pieces = [PATTERN[:100], PATTERN[100:700], PATTERN[700:]]
    ours = slow_feed(applet("dd"), ["bs=1M"], pieces)
    check("slow_pipe_reads_are_partial_blocks", ours == (0, PATTERN, stats(0, 3, 0, 3)), repr(ours))
    if gnu_dd_usable():
        theirs = slow_feed(GNU_DD, ["bs=1M"], pieces)
        check("slow_pipe_same_as_gnu_dd", ours == theirs, "%r\n  %r" % (ours, theirs))
    ours = slow_feed(applet("dd"), ["ibs=1M", "obs=512"], pieces)
    check("slow_pipe_reblocked", ours == (0, PATTERN, stats(0, 3, 1, 1)), repr(ours))


run_cases(cases)
peer_checks()
write_error_to_stdout()
slow_pipe_checks()
finish()
