"""echo: options only in front, -e escapes, \\c, and the status of a bad output.

Rows that name a peer must print the same bytes with coreutils' echo (same words) or
with dash's echo (which always decodes escapes, so it gets the words without -e).
"""
import subprocess

from harness import Case, check, finish, run, run_cases

NUL = b"\0"
CLOSED_STDOUT = ["sh", "-c", 'exec "$0" "$@" >&-']
FULL_STDOUT = ["sh", "-c", 'exec "$0" "$@" >/dev/full']


def e(name, args, out, peers=()):
    return (Case(name, "echo", args, out=out), peers)


ROWS = [
    e("no_arguments_newline", [], b"\n", ("coreutils", "dash")),
    e("words_joined_by_blanks", ["a", "b  c"], b"a b  c\n", ("coreutils", "dash")),
    e("n_drops_newline", ["-n", "a", "b"], b"a b", ("coreutils", "dash")),
    e("n_only_in_front", ["a", "-n"], b"a -n\n", ("coreutils", "dash")),
    e("options_end_at_first_word", ["-n", "x", "-n"], b"x -n", ("coreutils", "dash")),
    e("several_option_words", ["-n", "-e", "a\\tb"], b"a\tb", ("coreutils",)),
    e("unknown_letter_is_text", ["-x"], b"-x\n", ("coreutils", "dash")),
    e("mixed_letters_is_text", ["-nx", "a"], b"-nx a\n", ("coreutils", "dash")),
    e("lone_dash_is_text", ["-"], b"-\n", ("coreutils", "dash")),
    e("double_dash_is_text", ["--", "a"], b"-- a\n", ("coreutils", "dash")),
    e("no_escapes_without_e", ["a\\tb"], b"a\\tb\n", ("coreutils",)),
    e("E_alone_no_escapes", ["-E", "a\\tb"], b"a\\tb\n", ("coreutils",)),
    e("E_does_not_undo_e", ["-eE", "a\\tb"], b"a\tb\n"),
    e("letter_escapes", ["-e", "\\a\\b\\f\\n\\r\\t\\v\\\\"], b"\a\b\f\n\r\t\v\\\n",
      ("coreutils", "dash")),
    e("backslash_c_stops_everything", ["-e", "a\\cb", "c"], b"a", ("coreutils", "dash")),
    e("backslash_c_in_later_word", ["-e", "a", "b\\cc", "d"], b"a b", ("coreutils", "dash")),
    e("octal_with_zero", ["-e", "\\0101"], b"A\n", ("coreutils", "dash")),
    e("octal_without_zero", ["-e", "\\101"], b"A\n", ("coreutils", "dash")),
    e("zero_then_three_digits_only", ["-e", "\\01234"], b"S4\n", ("coreutils", "dash")),
    e("nul_before_punctuation", ["-e", "\\0!"], NUL + b"!\n", ("coreutils", "dash")),
    e("nul_before_eight", ["-e", "a\\08"], b"a" + NUL + b"8\n", ("coreutils", "dash")),
    e("nul_at_end", ["-e", "x\\0"], b"x" + NUL + b"\n", ("coreutils", "dash")),
    e("nul_before_backslash", ["-e", "\\0\\n"], NUL + b"\n\n", ("coreutils", "dash")),
    e("hex_escape", ["-e", "\\x41\\x4a2"], b"AJ2\n", ("coreutils",)),
    e("hex_without_digit_stays", ["-e", "\\xg"], b"\\xg\n", ("coreutils",)),
    e("unknown_escape_stays", ["-e", "\\q"], b"\\q\n", ("coreutils", "dash")),
    e("trailing_backslash_stays", ["-e", "a\\"], b"a\\\n", ("coreutils", "dash")),
    e("octal_stops_below_256", ["-e", "\\400"], b" 0\n"),
]

run_cases([case for case, _ in ROWS] + [
    Case("closed_output_is_status_1", "echo", ["x"], wrap=CLOSED_STDOUT, out=b"", status=1),
    Case("write_error_is_flush_status", "echo", ["x"], wrap=FULL_STDOUT, out=b"", status=255),
])


def dash_echo(args):
    words = [a for a in args if a not in ("-e", "-eE")]
    return subprocess.run(["dash", "-c", 'echo "$@"', "sh"] + words,
                          stdout=subprocess.PIPE).stdout


for case, peers in ROWS:
    if "coreutils" in peers:
        r = run("/usr/bin/echo", *case.args)
        check("coreutils_agrees_" + case.name, r.out == case.out, repr(r))
    if "dash" in peers:
        out = dash_echo(case.args)
        check("dash_agrees_" + case.name, out == case.out, repr(out))
finish()
