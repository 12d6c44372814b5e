"""test, [ and [[ over strings, integers and the expression grammar.

Rows marked peer must give the same status with coreutils' test; the others are where
it differs on purpose (32-bit integers, "!" binding tighter than -a beyond four words,
the empty operand as 0, "<" and ">") or where coreutils has no such form.
"""
from harness import Case, check, finish, run, run_cases

PEER = "/usr/bin/test"


def t(name, args, status, err=b"", peer=False, applet="test", argv0=None):
    return (Case(name, applet, args, status=status, err=err, argv0=argv0), peer)


ROWS = [
    t("no_arguments_false", [], 1, peer=True),
    t("empty_word_false", [""], 1, peer=True),
    t("word_true", ["a"], 0, peer=True),
    t("lone_unary_is_a_word", ["-f"], 0, peer=True),
    t("lone_n_is_a_word", ["-n"], 0, peer=True),
    t("lone_z_is_a_word", ["-z"], 0, peer=True),
    t("lone_bang_is_a_word", ["!"], 0, peer=True),
    t("lone_t_is_a_word", ["-t"], 0, peer=True),
    t("lone_closing_paren_is_a_word", [")"], 0, peer=True),
    t("not_lone_unary", ["!", "-f"], 1, peer=True),
    t("double_negation", ["!", "!", "a"], 0, peer=True),
    t("binary_beats_unary_in_front", ["-f", "=", "x"], 1, peer=True),
    t("equals_three_times", ["=", "=", "="], 0, peer=True),
    t("empty_text_test", ["-z", ""], 0, peer=True),
    t("nonempty_text_test", ["-n", ""], 1, peer=True),
    t("strings_equal", ["a", "==", "a"], 0, peer=True),
    t("strings_differ", ["a", "!=", "b"], 0, peer=True),
    t("string_before", ["abc", "<", "abd"], 0),
    t("string_after", ["b", ">", "a"], 0),
    t("string_not_after", ["a", ">", "b"], 1),
    t("int_eq", ["5", "-eq", "05"], 0, peer=True),
    t("int_ne", ["1", "-ne", "2"], 0, peer=True),
    t("int_ge", ["3", "-ge", "3"], 0, peer=True),
    t("int_gt_equal_is_false", ["3", "-gt", "3"], 1, peer=True),
    t("int_le_negative", ["-1", "-le", "0"], 0, peer=True),
    t("int_lt", ["2", "-lt", "1"], 1, peer=True),
    t("int_limits_in_range", ["-2147483648", "-lt", "2147483647"], 0, peer=True),
    t("blanks_around_integer", [" 5 ", "-eq", "5"], 0, peer=True),
    t("plus_sign_integer", ["+5", "-eq", "5"], 0, peer=True),
    t("empty_integer_is_zero", ["", "-eq", "0"], 0),
    t("blank_integer_is_zero", ["  ", "-eq", "0"], 0),
    t("bad_number", ["1", "-eq", "a"], 2, b"test: a: bad number\n", peer=True),
    t("bad_left_number_first", ["x", "-eq", "y"], 2, b"test: x: bad number\n", peer=True),
    t("number_with_tail", ["5x", "-eq", "5"], 2, b"test: 5x: bad number\n", peer=True),
    t("far_out_of_range", ["99999999999", "-eq", "1"], 2, b"test: 99999999999: out of range\n"),
    t("just_past_32_bits", ["2147483648", "-gt", "0"], 2, b"test: 2147483648: out of range\n"),
    t("just_below_32_bits", ["0", "-gt", "-2147483649"], 2, b"test: -2147483649: out of range\n"),
    t("past_64_bits", ["1", "-eq", "99999999999999999999"], 2,
      b"test: 99999999999999999999: out of range\n"),
    t("and_both_true", ["a", "-a", "b"], 0, peer=True),
    t("and_one_empty", ["a", "-a", ""], 1, peer=True),
    t("or_one_true", ["", "-o", "a"], 0, peer=True),
    t("and_binds_tighter_than_or", ["a", "-o", "b", "-a", ""], 0, peer=True),
    t("bang_binds_tighter_than_and", ["!", "a", "-a", "", "-a", "b"], 1),
    t("four_words_bang_negates_the_other_three", ["!", "a", "-a", ""], 0, peer=True),
    t("three_words_binary_in_middle_beats_bang", ["!", "=", "!"], 0, peer=True),
    t("three_words_binary_in_middle_beats_paren", ["(", "=", ")"], 1, peer=True),
    t("three_words_bang_compares", ["!", "=", "y"], 1, peer=True),
    t("three_words_parens_around_a_word", ["(", "!", ")"], 0, peer=True),
    t("four_words_parens_around_two", ["(", "-n", "", ")"], 1, peer=True),
    t("parens_group", ["(", "", "-o", "a", ")", "-a", "b"], 0, peer=True),
    t("parens_with_binary", ["(", "1", "-lt", "2", ")"], 0, peer=True),
    t("unknown_operand", ["a", "b"], 2, b"test: b: unknown operand\n", peer=True),
    t("unknown_operand_after_binary", ["a", "=", "a", "b"], 2, b"test: b: unknown operand\n",
      peer=True),
    t("closing_paren_expected", ["(", "a"], 2, b"test: closing paren expected\n", peer=True),
    t("closing_paren_expected_names_word", ["(", "a", "b"], 2,
      b"test: b: closing paren expected\n", peer=True),
    t("binary_without_right", ["a", "="], 2, b"test: =: argument expected\n"),
    t("and_without_right", ["a", "-a"], 2, b"test: argument expected\n", peer=True),
    t("lone_open_paren_is_a_word", ["("], 0, peer=True),
    t("open_paren_without_closing", ["(", "-a"], 2, b"test: closing paren expected\n"),
    t("fd_not_a_number", ["-t", "x"], 2, b"test: x: bad number\n", peer=True),
    t("help_is_a_word", ["--help"], 0, peer=True),
    t("bracket_empty", ["]"], 1, applet="[", peer=True),
    t("bracket_word", ["a", "]"], 0, applet="["),
    t("bracket_missing_close", [], 2, b"[: missing ]\n", applet="["),
    t("bracket_missing_close_after_word", ["a"], 2, b"[: missing ]\n", applet="["),
    t("bracket_close_is_only_last", ["]", "=", "]", "]"], 0, applet="["),
    t("bracket_double_close_is_not_close", ["a", "]]"], 2, b"[: missing ]\n", applet="["),
    t("double_bracket", ["a", "=", "a", "]]"], 0, applet="[["),
    t("double_bracket_empty", ["]]"], 1, applet="[["),
    t("double_bracket_missing", ["a"], 2, b"[[: missing ]]\n", applet="[["),
    t("double_bracket_single_close", ["a", "]"], 2, b"[[: missing ]]\n", applet="[["),
    t("bracket_by_path_name", ["a", "]"], 0, argv0="/usr/local/bin/["),
    t("nested_parens", ["("] * 900 + ["a"] + [")"] * 900, 0),
    # The shell runs test in its own process: words from a split variable must not be
    # able to exhaust its stack.
    t("parens_nested_past_the_limit", ["("] * 100000, 2, b"test: expression nested too deeply\n"),
]

run_cases([case for case, _ in ROWS])

# The shared rows against coreutils: same status for the same words.
for case, peer in ROWS:
    if not peer:
        continue
    r = run("/usr/bin/[" if case.applet == "[" else PEER, *case.args)
    check("coreutils_agrees_" + case.name, r.status == case.status, repr(r))
finish()
