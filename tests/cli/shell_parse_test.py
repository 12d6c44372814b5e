"""The shell's lexer and parser, checked on the trees it builds.

`sh --dump-tree` prints every parsed command line as an S-expression instead of
running it: node kinds by name, words in their encoded form with the marker bytes
spelled out (\\E escape, \\Pxx parameter reference with its subtype byte, \\Z end of
an operand, \\C and \\D command substitutions, \\Q quote mark).
"""
from harness import Case, run_cases, finish


def tree(name, text, expected, status=0, err=b""):
    out = expected + "\n" if expected and not expected.endswith("\n") else expected
    return Case(name, "sh", ["--dump-tree", "-c", text], argv0="sh", out=out, err=err,
                status=status)


def syntax(name, text, message):
    return Case(name, "sh", ["--dump-tree", "-c", text], argv0="sh", out=b"",
                err="sh: syntax error: %s\n" % message, status=2)


def text(name, source, expected):
    return Case(name, "sh", ["--dump-text", "-c", source], argv0="sh", out=expected + "\n")


run_cases([
    # Lists, and/or, pipelines, background.
    tree("simple_words", "echo a  b\tc", '(simple "echo" "a" "b" "c")'),
    tree("and_without_blanks", "echo a&&b", '(and (simple "echo" "a") (simple "b"))'),
    tree("or_is_left_associative", "a || b && c",
         '(and (or (simple "a") (simple "b")) (simple "c"))'),
    tree("sequence_of_three", "a; b; c", '(seq (seq (simple "a") (simple "b")) (simple "c"))'),
    tree("pipeline_background", "a | b | c &",
         '(pipe& (simple "a") (simple "b") (simple "c"))'),
    tree("lone_ampersand_ends_command", "a & b", '(seq (bg (simple "a")) (simple "b"))'),
    tree("not_wraps_pipeline", "! a | b", '(not (pipe (simple "a") (simple "b")))'),
    tree("newline_after_and", "a &&\n\n b", '(and (simple "a") (simple "b"))'),
    tree("line_ends_after_semicolon", "echo a;\necho b",
         '(simple "echo" "a")\n(simple "echo" "b")'),
    tree("empty_lines_and_comments", "\n# only a comment\necho a # trailing\n\n",
         '(simple "echo" "a")'),
    tree("keyword_as_argument", "echo if then fi", '(simple "echo" "if" "then" "fi")'),
    tree("assignments_then_words", "x=1 y=$x cmd z=2",
         '(simple ="x=1" ="y=\\P01x=" "cmd" "z=2")'),
    # Compound commands.
    tree("if_elif_else", "if a; then b; elif c; then d; else e; fi",
         '(if (simple "a") (simple "b") (if (simple "c") (simple "d") (simple "e")))'),
    tree("if_without_else", "if a\nthen b\nfi", '(if (simple "a") (simple "b") -)'),
    tree("while_loop", "while a; do b; done", '(while (simple "a") (simple "b"))'),
    tree("until_loop", "until a; do b; done", '(until (simple "a") (simple "b"))'),
    tree("for_in_words", "for i in a 'b c'; do echo $i; done",
         '(for i ("a" "\\Qb c\\Q") (simple "echo" "\\P01i="))'),
    tree("for_over_positional_parameters", "for i do echo $i; done",
         '(for i ("\\Q\\P81@=\\Q") (simple "echo" "\\P01i="))'),
    tree("for_in_nothing", "for i in; do :; done", '(for i () (simple ":"))'),
    tree("case_optional_paren", "case x in (x) echo y;; esac",
         '(case "x" ("x") (simple "echo" "y"))'),
    tree("case_patterns_and_empty_body", "case $v in\na|b) ;;\n*) z\nesac",
         '(case "\\P01v=" ("a"|"b") - ("*") (simple "z"))'),
    tree("case_keyword_pattern", "case x in in) y;; esac", '(case "x" ("in") (simple "y"))'),
    tree("subshell_with_redirection", "(a; b) >f",
         '(subshell (seq (simple "a") (simple "b")) (> 1 "f"))'),
    tree("redirected_block", "{ a; } 2>&-", '(block (simple "a") (>& 2 -1))'),
    tree("redirected_loop", "while a; do b; done >f",
         '(block (while (simple "a") (simple "b")) (> 1 "f"))'),
    tree("background_redirected_subshell", "(a) >f &", '(bg (subshell (simple "a") (> 1 "f")))'),
    tree("function_definition", "f() { echo $1; }", '(func f (simple "echo" "\\P011="))'),
    tree("function_with_subshell_body", "f () (a)", '(func f (subshell (simple "a")))'),
    tree("double_bracket_operators", "[[ a = a && b = b || c ]]",
         '(simple "[[" "a" "=" "a" "-a" "b" "=" "b" "-o" "c" "]]")'),
    tree("and_after_double_bracket", "[[ a ]] && b", '(and (simple "[[" "a" "]]") (simple "b"))'),
    # Redirections.
    tree("descriptor_digits", "2>f", '(simple (> 2 "f"))'),
    tree("quoted_digits_are_a_word", '"2">f', '(simple "\\Q2\\Q" (> 1 "f"))'),
    tree("letters_before_digits", "x2>f", '(simple "x2" (> 1 "f"))'),
    tree("ten_digits_are_a_word", "1234567890>f", '(simple "1234567890" (> 1 "f"))'),
    tree("nine_digits_are_a_descriptor", "123456789>f", '(simple (> 123456789 "f"))'),
    tree("every_operator", "c <a >b >>c >|d <>e 3<&4 5>&- &>g 1>&h",
         '(simple "c" (< 0 "a") (> 1 "b") (>> 1 "c") (>| 1 "d") (<> 0 "e") (<& 3 4)'
         ' (>& 5 -1) (&> 1 "g") (>& 1 "h"))'),
    tree("both_to_file_after_word", "echo a&>f", '(simple "echo" "a" (&> 1 "f"))'),
    tree("redirection_before_command", ">f echo", '(simple "echo" (> 1 "f"))'),
    # Here-documents.
    tree("heredoc_expanded", "cat <<EOF\nhello $x\n  world\nEOF\necho next",
         '(simple "cat" (<<x 0 "hello \\P81x=\\n  world\\n"))\n(simple "echo" "next")'),
    tree("heredoc_quoted_delimiter_is_literal", "cat <<'E'\n$y \\` \"\nE",
         '(simple "cat" (<< 0 "$y \\\\` \\"\\n"))'),
    tree("heredoc_strip_tabs", "cat <<-E\n\tx\n\t\tE\nE",
         '(simple "cat" (<<x 0 "x\\n"))\n(simple "E")'),
    tree("heredoc_strip_tabs_delimiter", "cat <<-E\n\tx\n\tE\necho",
         '(simple "cat" (<<x 0 "x\\n"))\n(simple "echo")'),
    tree("two_heredocs_in_order", "cat <<A <<B\na\nA\nb\nB",
         '(simple "cat" (<<x 0 "a\\n") (<<x 0 "b\\n"))'),
    tree("heredoc_after_pipeline_line", "a <<E | b\nbody\nE",
         '(pipe (simple "a" (<<x 0 "body\\n")) (simple "b"))'),
    tree("heredoc_without_end", "cat <<E\nno end", '(simple "cat" (<<x 0 "no end"))'),
    tree("heredoc_delimiter_prefix_is_body", "cat <<END\nENDING\nEND",
         '(simple "cat" (<<x 0 "ENDING\\n"))'),
    tree("heredoc_escapes_in_expanded_body", "cat <<E\n\\$a \\\" *\nE",
         '(simple "cat" (<<x 0 "$a \\E\\\\\\" \\E*\\n"))'),
    tree("heredoc_79_byte_delimiter", "cat <<" + "d" * 79 + "\nx\n" + "d" * 79,
         '(simple "cat" (<<x 0 "x\\n"))'),
    # Word encoding.
    tree("quotes_and_backslashes", "echo 'a b' \"c d\" e\\ f \\$x \\\"",
         '(simple "echo" "\\Qa b\\Q" "\\Qc d\\Q" "e f" "$x" "\\"")'),
    tree("glob_characters_escaped_in_quotes", "echo \"*?[a]\" '~/x' \\*",
         '(simple "echo" "\\Q\\E*\\E?\\E[a\\E]\\Q" "\\Q\\E~\\E/x\\Q" "\\E*")'),
    tree("backslash_kept_in_double_quotes", 'echo "\\a \\$ \\\\ \\" \\`"',
         '(simple "echo" "\\Q\\E\\\\a $ \\E\\\\ \\" `\\Q")'),
    tree("adjacent_quotes", "echo 'it''s'", '(simple "echo" "\\Qit\\Q\\Qs\\Q")'),
    # UTF-8 letters whose second bytes are marker values (c4 81, c4 88, c4 84).
    tree("control_bytes_stay_literal", "echo \u0101\u0108\u00e9 '\u0104'",
         '(simple "echo" "\\xc4\\E\\x81\\xc4\\E\\x88\\xc3\\xa9" "\\Q\\xc4\\E\\x84\\Q")'),
    tree("backslash_at_end_of_input", "echo a\\", '(simple "echo" "a\\E\\\\")'),
    tree("line_continuation", "echo a\\\nb", '(simple "echo" "ab")'),
    tree("dollar_alone", "echo $ a$ $. \"$\"", '(simple "echo" "$" "a$" "$." "\\Q$\\Q")'),
    tree("special_parameters", "echo $? $# $$ $! $- $* $@ $0",
         '(simple "echo" "\\P01?=" "\\P01#=" "\\P01$=" "\\P01!=" "\\P01-=" "\\P01*=" "\\P01@="'
         ' "\\P010=")'),
    tree("dollar_twelve_is_parameter_twelve", "echo $12 ${10}",
         '(simple "echo" "\\P0112=" "\\P0110=")'),
    tree("parameter_forms", "echo ${x-a} ${x:+b} ${x?c} ${x:=d} ${x%e} ${x%%f} ${x#g} ${x##h}",
         '(simple "echo" "\\P02x=a\\Z" "\\P13x=b\\Z" "\\P04x=c\\Z" "\\P15x=d\\Z" "\\P06x=e\\Z"'
         ' "\\P07x=f\\Z" "\\P08x=g\\Z" "\\P09x=h\\Z")'),
    tree("length_substring_replace", "echo ${#x} ${#} ${x:1:2} ${x::2} ${x/b/X} ${x//b/X}",
         '(simple "echo" "\\P0ax=\\Z" "\\P01#=" "\\P0cx=1:2\\Z" "\\P0cx=:2\\Z" "\\P0dx=b/X\\Z"'
         ' "\\P0ex=b/X\\Z")'),
    tree("quoted_reference_and_operand", 'echo "${x:-a b}" ${x:-a b}',
         '(simple "echo" "\\Q\\P92x=a b\\Z\\Q" "\\P12x=a b\\Z")'),
    tree("nested_references", "echo ${a:-${b:-c}}", '(simple "echo" "\\P12a=\\P12b=c\\Z\\Z")'),
    tree("quoted_brace_in_operand", 'echo ${x:-"}"}', '(simple "echo" "\\P12x=\\Q}\\Q\\Z")'),
    tree("dollar_single_quote_escapes", "echo $'a\\tb\\101\\x41\\q\\x\\'' '$x'",
         '(simple "echo" "\\Qa\\tbAA\\E\\\\q\\E\\\\x\'\\Q" "\\Q$x\\Q")'),
    tree("dollar_single_quote_nul_dropped", "echo $'a\\0b'", '(simple "echo" "\\Qab\\Q")'),
    tree("command_substitutions", "echo $(a; b) \"`c`\"",
         '(simple "echo" "\\C"{(seq (simple "a") (simple "b"))} "\\Q\\D\\Q"{(simple "c")})'),
    tree("empty_substitution", "echo $( ) x", '(simple "echo" "\\C"{-} "x")'),
    tree("nested_backquotes", "echo `echo \\`echo x\\``",
         '(simple "echo" "\\C"{(simple "echo" "\\C"{(simple "echo" "x")})})'),
    tree("case_inside_substitution", "echo $(case a in a) b;; esac)",
         '(simple "echo" "\\C"{(case "a" ("a") (simple "b"))})'),
    tree("substitution_keeps_word_around_it", "x=a$(b)c", '(simple ="x=a\\Cc"{(simple "b")})'),
    # Syntax errors.
    syntax("math_is_disabled", "echo $((1+2))", "you disabled math support for $((arith)) syntax"),
    syntax("unterminated_double_quote", 'echo "abc', "unterminated quoted string"),
    syntax("unterminated_single_quote", "echo 'abc", "unterminated quoted string"),
    syntax("missing_brace", "echo ${x", "missing '}'"),
    syntax("missing_brace_after_operand", "echo ${x:-abc", "missing '}'"),
    syntax("bad_substitution", "echo ${x!y}", "bad substitution"),
    syntax("bad_substitution_empty_name", "echo ${}", "bad substitution"),
    syntax("special_builtin_function_name", "exit() { :; }", "bad function name"),
    syntax("invalid_function_name", "a-b() { :; }", "bad function name"),
    syntax("echo_paren", "echo (", 'unexpected end of file (expecting ")")'),
    syntax("lone_fi", "fi", 'unexpected "fi"'),
    syntax("fi_after_separator", "echo a; fi", 'unexpected "fi"'),
    syntax("missing_done", "while a; do b", 'unexpected end of file (expecting "done")'),
    syntax("missing_then", "if a; fi", 'unexpected "fi" (expecting "then")'),
    syntax("empty_braces", "{ }", 'unexpected "}"'),
    syntax("stray_close_paren", "a )", 'unexpected ")"'),
    syntax("double_semicolon_outside_case", "a ;; b", 'unexpected ";;"'),
    syntax("pipe_at_start", "| a", 'unexpected "|"'),
    syntax("redirection_without_target", "echo >", "unexpected end of file"),
    syntax("redirection_target_operator", "echo > ;", 'unexpected ";"'),
    syntax("bad_for_variable", "for 1 in a; do :; done", "bad for loop variable"),
    syntax("quoted_for_variable", "for 'i' in a; do :; done", "bad for loop variable"),
    syntax("for_words_end_badly", "for i in a ) do", 'unexpected ")"'),
    syntax("case_without_in", "case x y", 'unexpected word (expecting "in")'),
    syntax("case_without_double_semicolon", "case x in x) a ) esac",
           'unexpected ")" (expecting ";;")'),
    syntax("case_subject_missing", "case ; in", 'unexpected ";" (expecting word)'),
    syntax("heredoc_delimiter_too_long", "cat <<" + "d" * 80, "illegal eof marker for << redirection"),
    syntax("heredoc_delimiter_with_parameter", "cat <<$x", "illegal eof marker for << redirection"),
    syntax("backquote_without_end", "echo `echo", "EOF in backquote substitution"),
    syntax("substitution_without_paren", "echo $(echo", 'unexpected end of file (expecting ")")'),
    # The command text of job listings.
    text("text_of_pipeline_and_lists", "a b | c && d || e; f &",
         "a b | c && d || e; f &"),
    text("text_of_compounds", "if a; then b; else c; fi; while d; do e; done",
         "if a; then b; else c; fi; while d; do e; done"),
    text("text_of_for_and_case", "for i in 1 2; do x; done; case $i in a|b) y;; esac",
         "for i in 1 2; do x; done; case ${i} in a|b) y;; esac"),
    text("text_of_function_and_subshell", "f() { a; }; (b) >f; ! c",
         "f() { a }; (b) 1>f; ! c"),
    text("text_of_words", "echo \"a $x\" ${y:-z} ${#v} $(d) 'q' 2>&1 <&- <<E\nbody\nE",
         'echo "a ${x}" ${y:-z} ${#v} $(d) "q" 2>&1 0<&- 0<<...'),
])

# Diagnostics: which ones carry the script name and the line.
def script_case(name, body, err, status=2):
    def setup(tmp):
        with open(tmp + "/script", "w") as f:
            f.write(body)
    return Case(name, "sh", ["--dump-tree", "script"], argv0="sh", setup=setup, out=None,
                err=err, status=status)


run_cases([
    script_case("script_error_names_script_and_line", "echo a\n\nif\n",
                "script: line 4: syntax error: unexpected end of file\n"),
    script_case("script_line_of_token_start", "echo 'a\nb\nc\n",
                "script: line 1: syntax error: unterminated quoted string\n"),
    Case("named_command_text_has_line", "sh", ["--dump-tree", "-c", "\n\nfi", "name"],
         argv0="sh", err="name: line 3: syntax error: unexpected \"fi\"\n", status=2),
    Case("stdin_commands_parsed", "sh", ["--dump-tree"], argv0="sh",
         stdin=b"echo a\x00b\ncat <<E\n x\nE\n",
         out='(simple "echo" "ab")\n(simple "cat" (<<x 0 " x\\n"))\n'),
    Case("stdin_error_ends_script", "sh", ["--dump-tree"], argv0="sh",
         stdin=b"a\nfi\nb\n", out='(simple "a")\n',
         err="sh: syntax error: unexpected \"fi\"\n", status=2),
    Case("noexec_parses_only", "sh", ["-n", "-c", "echo a; fi"], argv0="sh", out=b"",
         err="sh: syntax error: unexpected \"fi\"\n", status=2),
    Case("noexec_runs_nothing", "sh", ["-n", "-c", "echo a"], argv0="sh", out=b""),
])
finish()
