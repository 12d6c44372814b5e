"""grep: selection, prefixes, counts, lists, -o, -F, -r, messages and statuses.

Rows marked PEER also run GNU grep on the same files and input and must give the same
standard output and status; the other rows name the deliberate difference.
"""
import os
import random
import subprocess
import time

from harness import PEER_ENV, Case, applet, check, finish, lay, run, run_cases, skipped, write_file

PEER = "same as GNU grep"

FIXTURE = {
    "f": "abc\nxyz\nabab\nABC\n\nlast ab",  # last line has no newline
    "g": "nothing here\nab again\n",
    "e": "",
    "dir/a": "ab in a\nno\n",
    "dir/sub/b": "ab in b\n",
}


def sorted_lines(expected):
    want = sorted(expected.encode().splitlines())

    def same_lines(actual):
        return sorted(actual.splitlines()) == want
    same_lines.unordered = True
    return same_lines


def same_as_gnu(args, stdin, unordered):
    def compare(tmp, ours):
        argv = [a.replace("{tmp}", tmp) for a in args]
        gnu = subprocess.run(["grep"] + argv, input=stdin, cwd=tmp, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=PEER_ENV)
        a, b = ours.out, gnu.stdout
        if unordered:
            a, b = sorted(a.splitlines()), sorted(b.splitlines())
        if a != b or ours.status != gnu.returncode:
            return "GNU grep gives status %d, out %r" % (gnu.returncode, gnu.stdout)
        return None
    return compare


def row(name, args, out=b"", status=0, err=b"", stdin=b"", files=FIXTURE, peer=PEER,
        extra=None, wrap=None):
    stdin = stdin.encode() if isinstance(stdin, str) else stdin
    unordered = getattr(out, "unordered", False)
    check_peer = same_as_gnu(args, stdin, unordered) if peer == PEER else None

    def setup(tmp):
        lay(tmp, files)
        if extra:
            extra(tmp)
    return Case(name, "grep", args, stdin=stdin, out=out, err=err, status=status,
                setup=setup, check=check_peer, wrap=wrap)


def fifo_and_links(tmp):
    os.mkfifo(os.path.join(tmp, "dir/fifo"))
    os.symlink("sub", os.path.join(tmp, "dir/tosub"))
    os.symlink("a", os.path.join(tmp, "dir/toa"))
    os.symlink("gone", os.path.join(tmp, "dir/dangling"))
    os.symlink("dir", os.path.join(tmp, "topdir"))


BIG_LINES = "".join("line %d %s\n" % (i, "needle" if i % 7 == 0 else "hay" * (i % 50))
                    for i in range(40000))
BIG = {"big": BIG_LINES, "long": "x" * 300000 + "needle\nshort needle\n" + "y" * 200000}
# Expressions whose certain literal text narrows the search: no matching line may be lost.
PREFILTER_INPUT = ("a.bbccdz\na.ccdxyxyz\nacc\nfoo seg\nfoo  seg\nab\nabab\nxq\na]c\n*ab\nac\n"
                   "abbbc\nzbc\n.\nb\n")
PREFILTER_CASES = [
    ("a\\.b*c\\{2\\}d\\(xy\\)*z", "1:a.bbccdz\n2:a.ccdxyxyz\n"),
    ("[[:alpha:]]\\+ \\<seg", "4:foo seg\n"),
    ("x\\|ab", "2:a.ccdxyxyz\n6:ab\n7:abab\n8:xq\n10:*ab\n12:abbbc\n"),
    ("\\(ab\\)\\1", "7:abab\n"),
    ("a[]b]c", "9:a]c\n"),
    ("^*ab", "10:*ab\n"),
    ("ab*c", "3:acc\n11:ac\n12:abbbc\n"),
    ("[a-c]\\{2\\}$", "3:acc\n6:ab\n7:abab\n10:*ab\n11:ac\n12:abbbc\n13:zbc\n"),
    ("\\.", "1:a.bbccdz\n2:a.ccdxyxyz\n14:.\n"),
    ("a\\?b", "1:a.bbccdz\n6:ab\n7:abab\n10:*ab\n12:abbbc\n13:zbc\n15:b\n"),
    ("b\\+c$", "12:abbbc\n13:zbc\n"),
    ("fo.*  *s[e]g", "4:foo seg\n5:foo  seg\n"),
    ("a\\.c.*xy", "2:a.ccdxyxyz\n"),
    ("xy.*a\\.c", ""),
]


def unmatched(out):
    matched = set(out.splitlines())
    lines = ["%d:%s" % (i + 1, l) for i, l in enumerate(PREFILTER_INPUT.splitlines())]
    return "".join(l + "\n" for l in lines if l not in matched)
TO_DEV_FULL = ["sh", "-c", 'exec "$@" >/dev/full', "sh"]


def sanitized():
    """The sanitizer's regexec wrapper measures the whole string on every call, which
    makes many searches along one long line slow there whatever grep does."""
    with open(os.path.realpath(applet("grep")), "rb") as f:
        return b"__asan_init" in f.read()


# Quadratic searching would run for minutes here and hit the time limit.
LONG_LINE_ONLY = row("only_matching_many_on_long_line", ["-o", "ab"],
                     stdin="ab" * 2000000 + "\n", out=lambda o: o == b"ab\n" * 2000000)
if sanitized():
    skipped(LONG_LINE_ONLY.name, "sanitizer build")

run_cases([
    # Inputs and prefixes
    row("stdin_without_prefix", ["ab"], stdin="ab\ncd\n", out="ab\n"),
    row("dash_is_stdin_without_prefix", ["ab", "-"], stdin="ab\ncd\n", out="ab\n"),
    row("stdin_among_files_is_named", ["ab", "g", "-"], stdin="zab\n",
        out="g:ab again\n(standard input):zab\n"),
    row("last_line_without_newline_gets_one", ["last", "f"], out="last ab\n"),
    row("empty_pattern_selects_every_line", [""], stdin="a\n\nb\n", out="a\n\nb\n"),
    row("H_forces_names", ["-H", "ab", "g"], out="g:ab again\n"),
    row("h_suppresses_names", ["-h", "again", "f", "g"], out="ab again\n"),
    row("later_h_wins", ["-H", "-h", "again", "f", "g"], out="ab again\n"),
    row("later_H_wins", ["-h", "-H", "again", "g"], out="g:ab again\n"),
    row("numbers_lines", ["-n", "ab", "f"], out="1:abc\n3:abab\n6:last ab\n"),
    row("a_and_I_change_nothing", ["-a", "-I", "ab", "g"], out="ab again\n"),
    # Counting, listing, stopping
    row("count_per_file_with_names", ["-c", "ab", "f", "g"], out="f:3\ng:1\n"),
    row("count_of_one_file_is_bare", ["-c", "ab", "f"], out="3\n"),
    row("count_cancels_numbers", ["-cn", "ab", "f"], out="3\n"),
    row("count_of_no_match_is_zero", ["-c", "zzz", "f"], out="0\n", status=1),
    row("invert_count", ["-vc", "ab", "f"], out="3\n"),
    row("invert_selects_others", ["-v", "ab", "f"], out="xyz\nABC\n\n"),
    row("list_files_with_match", ["-l", "ab", "f", "e", "g"], out="f\ng\n"),
    row("list_files_without_match", ["-L", "ab", "f", "e", "g"], out="e\n"),
    row("list_without_exits_by_selected_lines", ["-L", "zzz", "f"], out="f\n", status=1),
    row("max_count_stops_file", ["-m", "2", "ab", "f"], out="abc\nabab\n"),
    row("max_count_with_count", ["-c", "-m", "2", "ab", "f", "g"], out="f:2\ng:1\n"),
    row("max_count_zero_reads_nothing", ["-m", "0", "ab", "f"], status=1),
    row("max_count_zero_still_counts", ["-c", "-m", "0", "ab", "f"], out="0\n", status=1,
        peer="GNU prints nothing: the end-of-stream count is always printed here"),
    row("max_count_needs_a_number", ["-m", "x", "ab", "f"], status=1,
        err="grep: invalid number 'x'\n", peer="message"),
    row("quiet_warns_then_exits_at_match", ["-q", "ab", "missing", "f"], status=0,
        err="grep: missing: No such file or directory\n"),
    row("quiet_stops_before_later_files", ["-q", "ab", "f", "missing"], status=0),
    row("quiet_without_match", ["-q", "zzz", "f"], status=1),
    # Patterns
    row("e_patterns_in_order", ["-e", "xyz", "-e", "ABC", "f"], out="xyz\nABC\n"),
    row("f_pattern_file", ["-f", "pats", "f"], out="xyz\nabab\n",
        extra=lambda d: write_file(d + "/pats", "xyz\nabab\n")),
    row("f_empty_line_matches_all", ["-c", "-f", "pats", "f"], out="6\n",
        extra=lambda d: write_file(d + "/pats", "zzz\n\n")),
    row("f_and_e_together", ["-e", "xyz", "-f", "pats", "f"], out="abc\nxyz\nabab\nlast ab\n",
        extra=lambda d: write_file(d + "/pats", "ab\n")),
    row("f_empty_file_matches_nothing", ["-f", "e", "f"], status=1),
    row("f_from_stdin", ["-f", "-", "f"], stdin="ABC\n", out="ABC\n"),
    row("f_missing_is_fatal", ["-f", "nope", "f"], status=1,
        err="grep: nope: No such file or directory\n", peer="fatal with status 1"),
    row("f_read_error_is_fatal", ["-f", "/proc/self/mem", "f"], status=1,
        err="grep: /proc/self/mem: Input/output error\n", peer="fatal with status 1"),
    row("f_lines_are_tried_last_first", ["-o", "-f", "pats", "f"], out="b\nb\nb\nb\n",
        extra=lambda d: write_file(d + "/pats", "ab\nb\n"),
        peer="GNU takes the leftmost longest of all patterns; here the first listed pattern"),
    row("ignore_case", ["-i", "ABC", "f"], out="abc\nABC\n"),
    row("ignore_case_narrowed", ["-in", "B.*c"], stdin="ABC\nabc\nbxC\nb\nC\n",
        out="1:ABC\n2:abc\n3:bxC\n"),
    row("ignore_case_narrowed_invert", ["-vin", "Ab"], stdin="xaB\nab\nba\nAB\n", out="3:ba\n"),
    row("fixed_is_literal", ["-F", "a.c"], stdin="abc\na.c\n", out="a.c\n"),
    row("fixed_ignores_i", ["-Fi", "ABC", "f"], out="ABC\n",
        peer="-F compares case-sensitively even with -i"),
    row("fixed_several_patterns", ["-F", "-e", "xyz", "-e", "b a", "f", "g"],
        out="f:xyz\ng:ab again\n"),
    row("literal_prefilter_confirms_with_regex", ["-n", "ab"], stdin="ab\nzz\nxaby\n",
        out="1:ab\n3:xaby\n"),
    row("metacharacters", ["-n", "^a.*b$", "f"], out="3:abab\n"),
    row("end_anchor", ["-n", "ab$", "f"], out="3:abab\n6:last ab\n"),
    row("nul_ends_what_is_compared", ["-c", "b"], stdin=b"a\0b\nb\0a\n", out="1\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_what_is_compared_fixed", ["-F", "-e", "b"], stdin=b"a\0b\nb\0a\n", out=b"b\0a\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_what_is_compared_fixed_list", ["-F", "-e", "b", "-e", "zz"],
        stdin=b"a\0b\nb\0a\n",
        out=b"b\0a\n", peer="no binary-file message; a line is compared up to its first NUL"),
    row("bre_interval", ["x\\{2\\}"], stdin="x\nxx\n", out="xx\n"),
    row("bad_regex_after_literal_is_fatal", ["zzz\\(", "f"], status=1,
        err="grep: bad regex 'zzz\\(': Unmatched ( or \\(\n",
        peer="fatal, also when no line holds zzz"),
    row("bad_regex_is_fatal", ["\\(", "f"], status=1,
        err="grep: bad regex '\\(': Unmatched ( or \\(\n",
        peer="fatal with this message and status 1"),
    row("no_arguments_shows_usage", [], out=b"", err=None, status=1, peer="usage"),
    # -o
    row("only_matching_each_match", ["-o", "ab", "f"], out="ab\nab\nab\nab\n"),
    row("only_matching_numbered", ["-on", "ab", "f"], out="1:ab\n3:ab\n3:ab\n6:ab\n"),
    row("only_matching_named", ["-oH", "b.", "f"], out="f:bc\nf:ba\n"),
    row("only_matching_empty_match_advances", ["-o", "x*"], stdin="abxxc\nabc\nxx\n",
        out="xx\nxx\n"),
    row("only_matching_star_between", ["-o", "b*"], stdin="bbabb\n", out="bb\nbb\n"),
    row("only_matching_anchor_once", ["-o", "^a"], stdin="aaa\n", out="a\n"),
    row("only_matching_ignore_case", ["-oi", "ab"], stdin="xAbyaB\n", out="Ab\naB\n"),
    row("only_fixed_prints_pattern_once", ["-oF", "ab", "f"], out="ab\nab\nab\n",
        peer="-o -F prints the pattern once per selected line"),
    row("only_invert_leaves_text_out", ["-onv", "ab", "f"], out="2:\n4:\n5:\n",
        peer="-o -v prints the prefixes of the selected lines"),
    row("only_fixed_invert_prints_nothing", ["-oFv", "ab", "f"], out=""),
    row("only_matching_stops_at_nul", ["-o", "x*"], stdin=b"a\0xx\n", out="",
        peer="no binary-file message; a line is compared up to its first NUL"),
    # Files and trees
    row("missing_file", ["x", "missing"], status=2,
        err="grep: missing: No such file or directory\n"),
    row("missing_file_silent", ["-s", "x", "missing"], status=2),
    row("missing_file_wins_over_match", ["ab", "g", "missing"], out="g:ab again\n", status=2,
        err="grep: missing: No such file or directory\n"),
    row("directory_without_r", ["ab", "dir"], status=2, err="grep: dir: Is a directory\n"),
    row("recursive_names_paths", ["-r", "ab", "dir"],
        out=sorted_lines("dir/a:ab in a\ndir/sub/b:ab in b\n")),
    row("recursive_h_drops_names", ["-rh", "ab", "dir"], out=sorted_lines("ab in a\nab in b\n")),
    row("recursive_count", ["-rc", "ab", "dir", "g"],
        out=sorted_lines("dir/a:1\ndir/sub/b:1\ng:1\n")),
    row("recursive_plain_file_operand", ["-r", "ab", "g"], out="ab again\n"),
    row("recursive_reads_only_regular_files", ["-r", "ab", "dir", "topdir"],
        out=sorted_lines("dir/a:ab in a\ndir/sub/b:ab in b\ndir/toa:ab in a\n"
                         "topdir/a:ab in a\ntopdir/sub/b:ab in b\ntopdir/toa:ab in a\n"),
        extra=fifo_and_links,
        peer="links to files are read, fifos, links to directories and dangling links skipped"),
    row("recursive_without_operand_reads_stdin", ["-r", "ab"], stdin="ab\n", out="ab\n",
        peer="GNU searches the working directory"),
    # Sizes and block boundaries
    row("many_lines_numbered", ["-n", "needle", "big"], files=BIG,
        out=lambda o: o.count(b"\n") == 5715),
    row("many_lines_invert_numbered", ["-vn", "needle", "big"], files=BIG,
        out=lambda o: o.count(b"\n") == 34285),
    row("many_lines_fixed_count", ["-Fc", "needle", "big"], files=BIG, out="5715\n"),
    row("many_lines_regex", ["-n", "e [0-9]*9 n", "big"], files=BIG,
        out=lambda o: o.startswith(b"50:line 49 needle\n120:line 119 needle\n")),
    row("long_lines", ["-n", "needle", "long"], files=BIG, out=lambda o: o.count(b"\n") == 2),
    row("long_lines_only", ["-on", "needle", "long"], files=BIG, out="1:needle\n2:needle\n"),
    # Read and write errors
    row("read_error_reported", ["x", "/proc/self/mem"], status=2,
        err="grep: /proc/self/mem: Input/output error\n"),
    row("read_error_silent", ["-s", "x", "/proc/self/mem", "g"], status=2, peer="-s"),
    row("write_error_is_fatal", ["ab", "f"], status=1, wrap=TO_DEV_FULL,
        err="grep: standard output: No space left on device\n", peer="status 1"),
] + ([] if sanitized() else [LONG_LINE_ONLY]) + [row("prefilter_keeps_lines_%d" % i, ["-n", pattern], stdin=PREFILTER_INPUT, out=out,
         status=0 if out else 1) for i, (pattern, out) in enumerate(PREFILTER_CASES)]
  + [row("prefilter_keeps_inverted_lines_%d" % i, ["-vn", pattern], stdin=PREFILTER_INPUT,
         out=unmatched(out)) for i, (pattern, out) in enumerate(PREFILTER_CASES)])


# The fast paths: the certain text found two bytes at a time (its letters in either case
# with -i), one-character brackets taken as text, an expression of plain text decided by
# its occurrence, and simple expressions matched without regexec. Each row is compared
# with GNU grep, so the outputs must agree in every combination.
FOLD_INPUT = b"link UP\nLiNk up\nlink  up\n@`[{\n`@{[\n\xc9t\xe9\n\xe9T\xc9\nx_y\nxEy\nx-y\nA1b\n"
BRACKET_INPUT = ("a1\nab\na]\na-\na\\\na^\nA1\n]x\n-x\nz9q\nz.q\nza q\nx*y\nxy\nx.y\n"
                 "needle42\nneedle4x\nNEEDLE47\nneedle4\n")


def log_text():
    """Log-like lines, a few of them long, with the words the '.*' rows look for."""
    rng = random.Random(7)
    words = "kernel eth0 eth1 link up down dhcp added packet dropped daemon loaded ok".split()
    return "".join("%05d %s:%s\n" % (rng.randint(0, 99999), rng.choice(words),
                                      " ".join(rng.choice(words) for _ in range(rng.randint(
                                          0, 200 if rng.random() < 0.05 else 14))))
                   for _ in range(3000)).encode()


LOG_INPUT = log_text()
rng = random.Random(8)
SCATTERED_INPUT = "".join("".join(rng.choice("abc") for _ in range(rng.randint(0, 300))) + "\n"
                          for _ in range(2000)).encode()
FAST_ROWS = [
    # Case folding touches ASCII letters only, in the C locale
    ("fold_literal", ["-n", "-i", "LINK up"], FOLD_INPUT),
    ("fold_literal_invert_count", ["-vc", "-i", "link UP"], FOLD_INPUT),
    ("fold_non_letters_stay", ["-n", "-i", "@`"], FOLD_INPUT),
    ("fold_brackets_stay", ["-n", "-i", "\\[{"], FOLD_INPUT),
    ("fold_high_bytes_stay", ["-n", "-i", os.fsdecode(b"\xe9t")], FOLD_INPUT),
    ("fold_high_bytes_exact", ["-c", "-i", os.fsdecode(b"\xc9T\xe9")], FOLD_INPUT),
    ("fold_high_bytes_bracket", ["-n", "-i", os.fsdecode(b"[\xe9]T")], FOLD_INPUT),
    ("high_byte_range", ["-n", os.fsdecode(b"[\xc0-\xdf]t")], FOLD_INPUT),
    ("fold_one_char_bracket", ["-n", "-i", "x[e]y"], FOLD_INPUT),
    ("fold_negated_bracket", ["-n", "-i", "x[^e]y"], FOLD_INPUT),
    ("fold_range", ["-n", "-i", "^[a-a][0-9][B-B]$"], FOLD_INPUT),
    ("fold_upper_class", ["-n", "-i", "[[:upper:]]1[[:lower:]]"], FOLD_INPUT),
    ("fold_only_matching", ["-o", "-i", "L[i]nk *up"], FOLD_INPUT),
    ("fold_list_files", ["-l", "-i", "LINK", "-"], FOLD_INPUT),
    # Bracket expressions
    ("bracket_range", ["-n", "a[0-9]"], BRACKET_INPUT),
    ("bracket_negated", ["-n", "^a[^0-9b]$"], BRACKET_INPUT),
    ("bracket_digit_class", ["-n", "z[[:digit:]]q"], BRACKET_INPUT),
    ("bracket_class_negated", ["-n", "z[^[:alnum:]]q"], BRACKET_INPUT),
    ("bracket_close_first", ["-n", "[]]x"], BRACKET_INPUT),
    ("bracket_close_first_negated", ["-n", "^[^]a]x"], BRACKET_INPUT),
    ("bracket_dash_last", ["-n", "a[b-]$"], BRACKET_INPUT),
    ("bracket_backslash", ["-n", "a[\\]"], BRACKET_INPUT),
    ("bracket_caret_not_first", ["-n", "a[b^]$"], BRACKET_INPUT),
    ("bracket_one_char_star", ["-n", "x[*]y"], BRACKET_INPUT),
    ("bracket_one_char_dot", ["-n", "x[.]y"], BRACKET_INPUT),
    ("escaped_dot", ["-n", "z\\.q"], BRACKET_INPUT),
    ("escaped_star", ["-n", "x\\*y"], BRACKET_INPUT),
    ("dot_star_between", ["-n", "x.*y"], BRACKET_INPUT),
    ("star_of_bracket", ["-n", "^x[.*]*y$"], BRACKET_INPUT),
    ("needle_with_brackets", ["-n", "ne[e]dle4[0-9]"], BRACKET_INPUT),
    ("needle_with_brackets_count", ["-c", "ne[e]dle4[0-9]"], BRACKET_INPUT),
    ("needle_with_brackets_invert", ["-vn", "ne[e]dle4[0-9]"], BRACKET_INPUT),
    ("needle_with_brackets_only", ["-on", "ne[e]dle4[0-9]*"], BRACKET_INPUT),
    ("needle_with_brackets_list", ["-l", "ne[e]dle4[0-9]", "-"], BRACKET_INPUT),
    ("needle_with_brackets_fold", ["-ni", "ne[e]dle4[0-9]$"], BRACKET_INPUT),
    ("needle_max_count", ["-m", "1", "-n", "needle4"], BRACKET_INPUT),
    ("needle_quiet", ["-q", "ne[e]dle4[0-9]"], BRACKET_INPUT),
    ("plain_text_invert_count", ["-vc", "needle4"], BRACKET_INPUT),
    # Stretches that '.*' passes over many bytes at a time, and expressions whose
    # matcher meets too many states to keep
    ("star_stretch", ["-c", "k.*d[a-z]"], LOG_INPUT),
    ("star_stretch_numbered", ["-n", "eth[0-9] link.*down"], LOG_INPUT),
    ("star_stretch_fold_invert", ["-vci", "K.*D[A-Z]"], LOG_INPUT),
    ("star_stretch_end", ["-c", "k.*d$"], LOG_INPUT),
    ("anchored_star", ["-c", "^[a-z]*[0-9]"], LOG_INPUT),
    ("anchored_stars", ["-n", "^[0-9]* [a-z]*[0-9]"], LOG_INPUT),
    ("anchored_star_invert", ["-vn", "^[0-9]* [a-k]"], LOG_INPUT),
    ("no_text_max_count", ["-m", "3", "-n", "^[0-9]*[ -][a-k]"], LOG_INPUT),
    ("no_text_invert_numbered", ["-vn", "^[0-9]*[ -][a-k]"], LOG_INPUT),
    ("no_text_list", ["-l", "[0-9][a-k]*[:;]", "-"], LOG_INPUT),
    ("no_text_quiet_none", ["-q", "[xz][xz]"], LOG_INPUT),
    ("no_text_files_without", ["-L", "[xz][xz]", "-"], LOG_INPUT),
    ("many_states", ["-c", "a.........b"], SCATTERED_INPUT),
    ("many_states_anchored", ["-n", "^.*a.......[^a]$"], SCATTERED_INPUT),
    # No final newline
    ("unterminated_fold", ["-i", "LINK"], b"x\nlink"),
    ("unterminated_bracket", ["-n", "k[0-9]$"], b"x\nk7"),
    ("unterminated_invert", ["-vc", "[0-9]"], b"1\nk"),
]


def boundary_text():
    """Lines of every length around a needle, so that some needle or line end falls on
    every position of a read block's end; about four blocks."""
    rng = random.Random(5)
    words = ["needle42", "NeEdLe47", "needle4", "hay", "x" * 37, "ne", "edle42"]
    lines = []
    while sum(map(len, lines)) < 270000:
        lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(0, 9))) + "\n")
    return "".join(lines)


# "edge": a short needle line cut by the end of the first read (64 KiB less one byte).
BOUNDARY = {"b": boundary_text(), "edge": "x" * 65530 + "\nneedle42\nNEEDLE47 hay\n",
            "wide": "x" * 65530 + "NEEDLE42" + "x" * 200000 + "\nneedle40\n" + "y" * 150000
                    + "needle4" + "\n" + "z" * 70000 + "needle49"}
BOUNDARY_ROWS = [
    ("numbered", ["-n", "needle4[0-9]"]),
    ("count_fold", ["-ci", "needle42"]),
    ("invert_count", ["-vc", "ne[e]dle"]),
    ("invert_numbered_fold", ["-vni", "ne[e]dle4[27]"]),
    ("only_matching", ["-on", "needle4[0-9]"]),
    ("expression", ["-c", "^ne.*le4[0-9] hay$"]),
]

run_cases([row(name, args, stdin=data, out=None, status=None) for name, args, data in FAST_ROWS]
          + [row("boundary_%s_%s" % (name, f), args + [f], files=BOUNDARY, out=None, status=None)
             for f in ("b", "wide", "edge") for name, args in BOUNDARY_ROWS])

run_cases([
    # The expression search, the one-pass matcher and the text search all end at a NUL
    row("nul_ends_simple_expression", ["-c", "a[b]"], stdin=b"x\0ab\nab\0x\n", out="1\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_line_for_end_anchor", ["-c", "x$"], stdin=b"x\0y\nyx\n", out="2\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_folded_text", ["-i", "LINK"], stdin=b"a\0link\nLink\0\n", out=b"Link\0\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_folded_invert", ["-vc", "-i", "LINK"], stdin=b"a\0link\nLink\0\n", out="1\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_star_stretch", ["-c", "k.*d[a-z]"],
        stdin=b"k" + b"x" * 40 + b"\0" + b"y" * 40 + b"dq\nk" + b"x" * 40 + b"dq\0\n", out="1\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
    row("nul_ends_anchored_star", ["-c", "^a.*b$"],
        stdin=b"a" + b"x" * 40 + b"b\0y\na" + b"x" * 40 + b"\0" + b"y" * 40 + b"b\n", out="1\n",
        peer="no binary-file message; a line is compared up to its first NUL"),
])

# The narrowing by certain texts must never change a result: each random expression gives
# the same lines, status and message alone as when given twice (two patterns: no narrowing).
ATOMS = ["a", "b", "c", ".", "\\.", "[ab]", "[^a]", "[]a]", "*", "\\*", "^", "$", "\\(", "\\)",
         "[a]", "[]]", "[.]", "[^]a]", "[a-c]", "[A-b]", "[[:upper:]]", "[*]", "[B]",
         "\\{1,2\\}", "\\?", "\\+", "\\|", "\\1", "[[:alpha:]]", "ab", "ba", "cab", "Ab", "B"]
rng = random.Random(9)
FUZZ_LINES = "".join("".join(rng.choice("abcAB.*]") for _ in range(rng.randint(0, 12))) + "\n"
                     for _ in range(300))
FUZZ_PATTERNS = ["".join(rng.choice(ATOMS) for _ in range(rng.randint(1, 6))) for _ in range(120)]


def same_with_and_without_narrowing(flags, pattern):
    one = run("grep", flags, "-e", pattern, stdin=FUZZ_LINES.encode())
    two = run("grep", flags, "-e", pattern, "-e", pattern, stdin=FUZZ_LINES.encode())
    return (one.status, one.out, one.err) == (two.status, two.out, two.err), (one, two)


# -o leaves every expression to regexec: the count of selected lines must not change.
def same_with_and_without_regexec(flags, pattern):
    one = run("grep", flags, "-e", pattern, stdin=FUZZ_LINES.encode())
    two = run("grep", flags, "-o", "-e", pattern, stdin=FUZZ_LINES.encode())
    return (one.status, one.out, one.err) == (two.status, two.out, two.err), (one, two)


for number, pattern in enumerate(FUZZ_PATTERNS):
    for flags in ("-n", "-in"):
        same, results = same_with_and_without_narrowing(flags, pattern)
        check("narrowing_keeps_result%s_%d" % (flags, number), same,
              "%r: %r" % (pattern, results))
    for flags in ("-c", "-ic", "-vc"):
        same, results = same_with_and_without_regexec(flags, pattern)
        check("one_pass_matcher_agrees%s_%d" % (flags, number), same,
              "%r: %r" % (pattern, results))


def slow_pipe(args, pieces):
    proc = subprocess.Popen([applet("grep")] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for piece in pieces:
        proc.stdin.write(piece)
        proc.stdin.flush()
        time.sleep(0.05)
    out, err = proc.communicate(timeout=10)
    return proc.returncode, out, err


status, out, err = slow_pipe(["-n", "ab"], [b"xx a", b"b yy\nzz\na", b"bc\nq", b"ab"])
check("partial_reads_from_slow_pipe", (status, out, err) == (0, b"1:xx ab yy\n3:abc\n4:qab\n", b""),
      repr((status, out, err)))
status, out, err = slow_pipe(["-c", "-v", "ab"], [b"xx", b"\n", b"ab\n", b"q"])
check("partial_reads_invert_count", (status, out) == (0, b"2\n"), repr((status, out, err)))

finish()
