"""cut: byte, character and field lists, delimiters, messages and statuses.

Rows marked PEER also run GNU cut on the same files and input and must give the same
standard output and status; the other rows name the deliberate difference.
"""
import os
import subprocess
import time

from harness import PEER_ENV, Case, applet, check, finish, lay, run_cases, write_file

PEER = "same as GNU cut"
ONLY = " only when operating on fields\n"

FIXTURE = {
    "letters": "abcdef\n",
    "colons": "a:b:c\na::c\nno delimiter\n",
    "tabs": "x\ty\tz\nplain\n",
}


def same_as_gnu(args, stdin):
    def compare(tmp, ours):
        gnu = subprocess.run(["cut"] + args, input=stdin, cwd=tmp, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=PEER_ENV)
        if ours.out != gnu.stdout or ours.status != gnu.returncode:
            return "GNU cut gives status %d, out %r" % (gnu.returncode, gnu.stdout)
        return None
    return compare


def row(name, args, out=b"", status=0, err=b"", stdin=b"", files=FIXTURE, peer=PEER, wrap=None):
    stdin = stdin.encode() if isinstance(stdin, str) else stdin
    return Case(name, "cut", args, stdin=stdin, out=out, err=err, status=status,
                setup=lambda tmp: lay(tmp, files), wrap=wrap,
                check=same_as_gnu(args, stdin) if peer == PEER else None)


def fields_of(n):
    return "".join(":".join("f%d.%d" % (i, j) for j in range(i % 9 + 1)) + "\n" for i in range(n))


BIG = {"big": fields_of(30000) + "tail:without:newline",
       "long": "a" * 200000 + ":" + "b" * 150000 + ":c\n" + "d" * 300000 + "\n"}
TO_DEV_FULL = ["sh", "-c", 'exec "$@" >/dev/full', "sh"]

run_cases([
    # Byte and character positions
    row("range", ["-c", "2-4", "letters"], out="bcd\n"),
    row("list_printed_in_input_order", ["-c", "4,1-2", "letters"], out="abd\n"),
    row("position_printed_once", ["-c", "1,1", "letters"], out="a\n"),
    row("overlapping_ranges_once", ["-b", "2-4,3-5,1", "letters"], out="abcde\n"),
    row("open_end", ["-c", "3-", "letters"], out="cdef\n"),
    row("open_start", ["-c", "-2", "letters"], out="ab\n"),
    row("past_the_line", ["-b", "5-10,20"], stdin="abc\nabcdef\n", out="\nef\n"),
    row("bytes_same_as_characters", ["-b", "2,4"], stdin="h\xe9llo\n".encode("latin-1"),
        out="\xe9l\n".encode("latin-1")),
    row("empty_items_skipped", ["-c", ",2,,3,"], stdin="abc\n", out="bc\n",
        peer="accepted list: empty items are skipped"),
    row("last_line_gets_newline", ["-c", "1"], stdin="ab\ncd", out="a\nc\n"),
    row("n_changes_nothing", ["-n", "-b", "1-2", "letters"], out="ab\n"),
    row("zero_is_first_position", ["-c", "0", "letters"], out="a\n",
        peer="accepted list: 0 counts as position 1"),
    row("decreasing_range_selects_nothing", ["-c", "5-3,1", "letters"], out="a\n",
        peer="accepted list: a decreasing range is empty"),
    row("lone_dash_is_whole_line", ["-c", "-", "letters"], out="abcdef\n",
        peer="accepted list: '-' is the whole line"),
    row("zero_end_is_open", ["-c", "2-0", "letters"], out="bcdef\n",
        peer="accepted list: N-0 is N-"),
    # Fields
    row("one_field", ["-f", "2", "-d", ":", "colons"], out="b\n\nno delimiter\n"),
    row("two_fields", ["-f", "1,3", "-d", ":", "colons"], out="a:c\na:c\nno delimiter\n"),
    row("fields_in_input_order", ["-f", "3,1", "-d", ":", "colons"],
        out="a:c\na:c\nno delimiter\n"),
    row("empty_field_kept", ["-d", ":", "-f", "2-", "colons"], out="b:c\n:c\nno delimiter\n"),
    row("overlapping_field_ranges", ["-d", ":", "-f", "1-2,2-3"], stdin="a:b:c:d\n", out="a:b:c\n"),
    row("field_past_the_end", ["-d", ":", "-f", "5"], stdin="a:b\n", out="\n"),
    row("tab_is_default", ["-f", "2", "tabs"], out="y\nplain\n"),
    row("suppress_undelimited", ["-s", "-f", "2", "tabs"], out="y\n"),
    row("suppress_with_delimiter", ["-s", "-d", ":", "-f", "1", "colons"], out="a\na\n"),
    row("tab_delimiter_allowed_with_bytes", ["-d", "\t", "-b", "1", "tabs"], out="x\np\n",
        peer="GNU refuses any -d without -f"),
    row("nul_delimiter", ["-d", "", "-f", "2"], stdin=b"a\0b:c\nplain\n", out=b"b:c\nplain\n"),
    row("newline_delimiter_numbers_lines", ["-d", "\n", "-f", "2,4"], stdin="l1\nl2\nl3\nl4\n",
        out="l2\nl4\n", peer="with a newline delimiter every line is a field of the input"),
    # Files
    row("stdin_by_default", ["-c", "1"], stdin="xy\n", out="x\n"),
    row("dash_is_stdin", ["-c", "1", "letters", "-"], stdin="xy\n", out="a\nx\n"),
    row("missing_file_warns_and_goes_on", ["-c", "1", "missing", "letters"], out="a\n", status=1,
        err="cut: missing: No such file or directory\n"),
    row("read_error", ["-c", "1", "/proc/self/mem", "letters"], out="a\n", status=1,
        err="cut: /proc/self/mem: Input/output error\n"),
    row("write_error_is_fatal", ["-c", "1", "letters"], status=1, wrap=TO_DEV_FULL,
        err="cut: standard output: No space left on device\n", peer="message"),
    row("many_lines_fields", ["-d", ":", "-f", "2,4-6,9", "big"], files=BIG, out=None),
    row("many_lines_open_fields", ["-d", ":", "-s", "-f", "3-", "big"], files=BIG, out=None),
    row("many_lines_chars", ["-c", "3-7,12-", "big"], files=BIG, out=None),
    row("long_lines_fields", ["-d", ":", "-f", "2"], files=BIG, stdin=BIG["long"],
        out="b" * 150000 + "\n" + "d" * 300000 + "\n"),
    row("long_lines_chars", ["-c", "199999-200002", "long"], files=BIG, out="aa:b\ndddd\n"),
    # Messages
    row("no_list", [], status=1, err="cut: expected a list of bytes, characters, or fields\n",
        peer="message"),
    row("delimiter_too_long", ["-d", "ab", "-f", "1"], status=1,
        err="cut: the delimiter must be a single character\n", peer="message"),
    row("delimiter_needs_fields", ["-b", "1", "-d", ":"], status=1,
        err="cut: a delimiter may be specified" + ONLY, peer="message"),
    row("suppress_needs_fields", ["-c", "1", "-s"], status=1,
        err="cut: suppressing non-delimited lines makes sense" + ONLY, peer="message"),
    row("empty_list", ["-f", ","], status=1, err="cut: missing list of positions\n",
        peer="message"),
    row("bad_number", ["-c", "x"], status=1, err="cut: invalid number 'x'\n", peer="message"),
    row("bad_range_end", ["-c", "1-2-3"], status=1, err="cut: invalid number '2-3'\n",
        peer="message"),
    row("number_too_large", ["-c", "2147483648"], status=1,
        err="cut: number 2147483648 is not in 0..2147483647 range\n", peer="message"),
    row("two_kinds_of_list", ["-b", "1", "-c", "2"], status=1, err=None, peer="usage"),
    row("list_given_twice", ["-f", "1", "-f", "2"], status=1, err=None, peer="usage"),
])


def slow_pipe(args, pieces):
    proc = subprocess.Popen([applet("cut")] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for piece in pieces:
        proc.stdin.write(piece)
        proc.stdin.flush()
        time.sleep(0.05)
    out, err = proc.communicate(timeout=10)
    return proc.returncode, out, err


result = slow_pipe(["-d", ":", "-f", "2"], [b"a:", b"b:c\nd", b":e\n", b"f:g"])
check("partial_reads_from_slow_pipe", result == (0, b"b\ne\ng\n", b""), repr(result))

finish()
