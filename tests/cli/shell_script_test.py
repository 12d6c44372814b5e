"""Scripts of simple commands, lists, expansions, redirections and command search.

Each row is (script, expected output, status). Unless a row says how and why this
shell differs, the same script run by dash must give the same output and status:
that keeps the expectations honest against a POSIX shell of this machine.
"""
import os
import subprocess

from harness import BIN_DIR, Case, Re, run_cases, finish, have, check, under_emulation

# A nested "sh" is this shell too; every other command is the machine's.
import atexit, shutil, tempfile
_sh_dir = tempfile.mkdtemp(prefix="omni-shdir-")
atexit.register(shutil.rmtree, _sh_dir, True)
os.symlink(os.path.join(BIN_DIR, "sh"), os.path.join(_sh_dir, "sh"))
SHELL_PATH = {"PATH": _sh_dir + ":" + os.environ.get("PATH", "/bin:/usr/bin")}

CASES = []


def case(name, script, out="", status=0, err=b"", differs=None, setup=None, stdin=b"",
         env=None):
    """differs: why dash gives something else (the row is then not compared)."""
    CASES.append((name, script, out, status, err, differs, setup, stdin, env))


def files(**contents):
    def setup(tmp):
        for name, text in contents.items():
            path = os.path.join(tmp, name.replace("__", "/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
    return setup


# Lists and statuses.
case("exit_status", "exit 3", status=3)
case("exit_without_number_keeps_status", "false; exit", status=1)
case("and_or", "false && echo x; echo $?; false || echo y", "1\ny\n")
case("not_inverts", "! true; echo $?; ! false; echo $?", "1\n0\n")
case("sequence_status_is_last", "true; false", status=1)
case("dollar_zero_and_arguments", "echo $0 $1 $#", "a b 1\n")
case("prefix_assignment_for_regular_builtin", "x=1 true; echo \"x=$x\"", "x=\n")
case("prefix_assignment_for_special_builtin", "x=2 :; echo \"x=$x\"", "x=2\n")
case("prefix_assignments_reach_only_the_program",
     "export E=0; u=1; unset u; A=1 A=2 E=3 u=4 env | grep -E '^(A|E|u)=' | sort; echo \"$E ${A-none} ${u-unset}\"",
     "A=2\nE=3\nu=4\n0 none unset\n")
case("prefix_assignments_see_each_other", "a=1 b=$a sh -c 'echo $b'", "1\n")
case("assignment_only_takes_substitution_status", "x=$(false); echo $?; $(exit 4); echo $?",
     "1\n4\n")
# Standard input may be duplicated while the script comes from a file or from it.
case("dup_from_standard_input", "sh ./s; echo 'echo Y | (cat <&5) 5<&0; exec 6<&0; echo $?' | sh",
     "X\nY\n0\n", setup=files(s="echo X | (cat <&5) 5<&0\n"))
case("empty_redirection_creates_file", "> f; test -f f && echo made", "made\n")
case("not_found_status", "nosuch_cmd_q; echo $?", "127\n",
     err="sh: nosuch_cmd_q: not found\n", differs="messages")
case("not_executable_status", "./f; echo $?", "126\n", setup=files(f="x"),
     err="sh: ./f: Permission denied\n", differs="messages")
case("not_a_directory_status", "./f/x; echo $?", "2\n", setup=files(f="x"),
     err="sh: ./f/x: not found\n",
     differs="ENOTDIR is reported as not found with status 2, dash says 127")
case("failed_exec_statuses", "exec ./nosuch; echo no", status=127, err="sh: exec: line 1: ./nosuch: not found\n",
     differs="messages")
case("failed_exec_not_executable", "command exec ./f; echo no", status=126, setup=files(f="x"),
     err="sh: exec: line 1: ./f: Permission denied\n", differs="messages")
case("script_without_interpreter_line", "printf 'echo hi $1\\n' >s; chmod +x s; ./s a; echo $?; "
     "./s b >out; cat out", "hi a\n0\nhi b\n")
# A program starts with the shell's own ignores undone, an inherited or trapped '' kept.
# Only signals 1..28 are compared: the caller may pass real-time signals in ignored.
case("programs_start_with_default_signals", "g() { grep SigIgn /proc/self/status | cut -c18-; }; "
     "g; trap '' QUIT; g; trap 'echo t' USR1 INT; g; trap - QUIT; g",
     "0000000\n0000004\n0000004\n0000000\n")
case("directory_on_path_is_skipped", "PATH=$PWD; d; echo $?", "127\n",
     setup=files(d__x="x"), err="sh: d: Permission denied\n", differs="messages")
case("script_without_hash_bang_runs_under_sh", "chmod +x s; ./s a", "./s a\n",
     setup=files(s="echo $0 $1\n"))
case("exported_variables_reach_programs", "export v=1; w=2; sh -c 'echo $v-$w'", "1-\n")
case("unset_exported_not_in_environment", "export v; sh -c 'echo ${v-unset}'", "unset\n")
case("unset_path_finds_nothing", "unset PATH; ls; echo $?", "127\n",
     err="sh: ls: not found\n", differs="messages")
case("path_assignment_for_one_command", "PATH=/nowhere ls; echo $?", "127\n",
     err="sh: ls: not found\n", differs="messages")
case("readonly_assignment_fails", "readonly r=1; r=2; echo no", status=2,
     err="sh: r: is read only\n", differs="messages")
case("export_listing_sorted_quoted", "export b=\"it's\" a; export | grep -E '^export (a|b)'",
     "export a\nexport b='it'\"'\"'s'\n", differs="dash lists without the apostrophe splitting")
case("readonly_listing", "readonly q=1; readonly -p | grep q=", "readonly q='1'\n")
case("set_lists_variables", "zz=1; set | grep ^zz=", "zz='1'\n")
case("unset_removes", "x=1; unset x; echo ${x-gone}", "gone\n")
case("unset_readonly_fails", "readonly y=1; unset y; echo $?", "1\n",
     differs="dash reports an error")
case("allexport", "set -a; q=1; sh -c 'echo $q'", "1\n")
case("set_positional", "set -- a 'b c'; echo $# $2", "2 b c\n")
case("set_o_listing", "set -o | wc -l; set -o | tail -1; set -o | head -1",
     "14\nvi              off\nerrexit         off\n", differs="dash has other options")
case("set_plus_o_listing", "set -e; set +o | head -2",
     "set -o errexit\nset +o noglob\n", differs="dash has other options")
case("set_bad_option_name", "set -o nonsense; echo $?", "1\n",
     err="sh: set: line 1: illegal option -o nonsense\n", differs="dash exits")
case("set_dash_turns_off_trace", "set -xv; set -; echo $-", "\n", err="+ set -\n",
     differs="dash shows other letters")
case("dollar_minus_letters", "set -fu; echo $-", "uf\n", differs="dash orders letters differently")
case("xtrace_output", "set -x; x=1 echo a", "a\n", err="+ x=1 echo a\n")
case("noexec_in_script", "set -n\necho no", "")
case("noexec_skips_rest_of_line", "set -n; echo no; exit 3", "")

def programs(**scripts):
    def setup(tmp):
        for name, text in scripts.items():
            path = os.path.join(tmp, name.replace("__", "/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
    return setup


case("cached_program_survives_new_earlier_one",
     "PATH=$PWD/a:$PWD/b; p; /bin/cp c/p a/p; p; PATH=$PWD/a:$PWD/c; p",
     "b\nb\na\n", setup=programs(b__p="#!/bin/sh\necho b\n", c__p="#!/bin/sh\necho a\n",
                                    a__keep=""))
case("program_before_percent_builtin_wins", "PATH=$PWD/d:/x%builtin; help",
     "prog\n", setup=programs(d__help="#!/bin/sh\necho prog\n"),
     differs="PATH entries with %builtin are this shell's")
case("builtin_wins_without_percent_builtin", "PATH=$PWD/d:$PATH; help | head -1",
     "Built-in commands:\n", setup=programs(d__help="#!/bin/sh\necho prog\n"),
     differs="dash has no help builtin")
case("builtin_wins_with_percent_builtin_first", "PATH=/x%builtin:$PWD/d:$PATH; help | head -1",
     "Built-in commands:\n", setup=programs(d__help="#!/bin/sh\necho prog\n"),
     differs="dash has no help builtin")
case("regular_builtin_always_wins", "PATH=$PWD/d:/x%builtin; true; echo $?",
     "0\n", setup=programs(d__true="#!/bin/sh\necho prog\n"),
     differs="PATH entries with %builtin are this shell's")

case("func_entries_define_functions_on_demand",
     "PATH=$PWD/fd%func:$PATH; myfunc a; myfunc b; nofunc; echo no",
     "loaded a\nloaded b\noops\n", status=2,
     setup=files(fd__myfunc="myfunc() { echo \"loaded $1\"; }\n", fd__nofunc="echo oops\n"),
     err=Re(r"\Ash: nofunc not defined in /\S*/fd/nofunc\n\Z"),
     differs="PATH entries with %func are this shell's")
case("failed_func_file_in_regular_builtin_is_dropped",
     "PATH=$PWD/fd%func:$PATH; hash bad; echo after $?", "after 2\n",
     setup=files(fd__bad="bad() {\nfi\n"), err="sh: hash: line 2: syntax error: unexpected \"fi\"\n",
     differs="PATH entries with %func are this shell's")
case("trace_goes_to_stderr_before_redirections", "set -x; echo a 2>/dev/null", "a\n",
     err="+ echo a\n")

# Expansion.
case("ifs_non_white_gives_empty_field", "IFS=:; x=a::b; for i in $x; do echo \"[$i]\"; done",
     "[a]\n[]\n[b]\n")
case("ifs_white_collapses", "x='  a  b  '; for i in $x; do echo \"[$i]\"; done; echo \"[$x]\"",
     "[a]\n[b]\n[  a  b  ]\n")
case("ifs_mixed", "IFS=' :'; x='a : b:c'; for i in $x; do echo \"[$i]\"; done",
     "[a]\n[b]\n[c]\n")
case("quoted_at_and_star", "set -- 'a b' c; for i in \"$@\"; do echo \"<$i>\"; done; "
     "echo \"$*\"; IFS=; echo \"$*\"", "<a b>\n<c>\na b c\na bc\n")
case("quoted_at_without_parameters", "set --; for i in \"$@\"; do echo x; done; "
     "for i in \"\"; do echo empty; done", "empty\n")
case("at_inside_word", "set -- a b; for i in x\"$@\"y; do echo $i; done", "xa\nby\n")
case("empty_unquoted_expansion_gives_no_field", "e=; set -- $e; echo $#", "0\n")
case("parameter_operators", "v=x; e=; echo ${u-d} ${u:-e} [${e-f}] ${v:+g} [${u+h}]",
     "d e [] g []\n")
case("assign_operator", "echo ${n=7} $n; echo ${m:=8}", "7 7\n8\n")
case("error_operator", "echo ${u?not here}; echo no", status=2,
     err="sh: u: not here\n", differs="messages")
case("error_operator_default_message", "e=; : ${e:?}", status=2,
     err="sh: e: parameter not set or null\n", differs="messages")
case("nounset", "set -u; echo ${u-ok}; echo $u; echo no", "ok\n", status=2,
     err="sh: u: parameter not set\n", differs="messages")
case("length", "x=abcd; set -- a bc; echo ${#x} ${#u} ${#@}", "4 0 4\n",
     differs="dash counts $@ differently")
case("trim_operators", "x=a/b/c; echo ${x#*/} ${x##*/} ${x%/*} ${x%%/*} ${x#z}",
     "b/c c a/b a a/b/c\n")
case("trim_quoted_pattern_literal", "x='a*b*c'; echo ${x%\"*\"c} ${x%*c}", "a*b a*b*\n")
case("patterns_inside_double_quotes", "x='a:b c'; p='b*'; q='\\*'; y='a*b'; "
     "printf '[%s]' \"${x%b*}\" \"${x%\"b*\"}\" \"${x%$p}\" \"${y%$q*}\" \"${y%\\*b}\" \"${x##*[: ]}\"; echo",
     "[a:][a:b c][a:][a][a][c]\n")
case("replace_inside_double_quotes", "x=abcb; printf '[%s]' \"${x/b*/X}\" \"${x/\"b*\"/X}\" ${x/c/\"/\"}; echo",
     "[aX][abcb][ab/b]\n", differs="dash has no replacement operators")
case("empty_ifs_keeps_parameters_apart", "set -- 1 '2 3'; IFS=; printf '[%s]' a $* $@ \"$*\"; echo",
     "[a][1][2 3][1][2 3][12 3]\n")
case("replace_operators", "x=abcb; echo ${x/b/X} ${x//b/X} ${x/z/X} ${x//b}",
     "aXcb aXcX abcb ac\n", differs="dash has no replacement operators")
case("substring_operator", "x=abcd; echo ${x:1:2} [${x:9}] ${x:2}", "bc [] cd\n",
     differs="dash has no substring operator")
case("unneeded_operand_never_runs", "echo ${u-$(echo ran >&2)} ${u+$(echo never >&2)}", "\n",
     err="ran\n")
case("command_substitution_forms", "echo $(echo a) `echo b` \"$(echo ' c ')\"", "a b  c \n")
case("substitution_trailing_newlines", "x=$(printf 'a\\n\\n\\n'); echo \"[$x]\"", "[a]\n")
case("substitution_output_is_split", "for i in $(echo a b); do echo $i; done", "a\nb\n")
case("nested_substitution", "echo $(echo $(echo deep))", "deep\n")
case("substitution_nul_dropped", "x=$(printf 'a\\0b'); echo $x", "ab\n")
# Here-documents whose expansion has no effects are expanded by the shell itself when
# they fit a pipe, by a child otherwise.
case("heredoc_expanded_small_and_large",
     "x=1; set -- a b; cat <<E\n[$x ${#x} \\$x $@ $#]\nE\nv=$(printf '%05000d' 1); cat <<E | wc -c\n$v$v\nE\n"
     "f() { cat; }; f <<E\nin $x $(echo sub)\nE",
     "[1 1 $x a b 2]\n10001\nin 1 sub\n")
# echo and printf substitutions run without a child: they must still act as one.
case("builtin_substitution_acts_as_child",
     "false; x=$(echo $?); echo \"$x $?\"; a='1  2'; echo \"[$(echo $a \"$a\" ${#a})]\"; "
     "x=$(printf '%d' z 2>/dev/null); echo \"[$x] $?\"; x=$(printf 2>/dev/null); echo \"[$x] $?\"; "
     "y=$(printf '%70000d' 1); echo ${#y}; x=$(echo err >&2); echo \"[$x]\"; "
     "echo() { printf 'fn\\n'; }; echo \"$(echo hi)\"; unset -f echo; "
     "{ echo out; x=$(echo in); echo $x; } >f; cat f; exec >&-; x=$(echo closed); printf '%s\\n' $x >&2",
     "1 0\n[1 2 1  2 4]\n[0] 1\n[] 2\n70000\n[]\nfn\nout\nin\n", err="err\nclosed\n")
case("tilde", "HOME=/h; echo ~ ~/x a=~ \"~\"; x=~/b:~/c; echo $x; echo ${u:-~}",
     "/h /h/x a=~ ~\n/h/b:/h/c\n/h\n")
case("tilde_result_is_one_field", "HOME='/a b'; set -- ~ ~/x; echo $#; printf '[%s]' \"$@\"; "
     "HOME='/*'; echo ~", "2\n[/a b][/a b/x]/*\n")
case("tilde_in_assignment_operand", "HOME=/h; x=~:${undef-~:~}; y=${u:-~/c}; echo $x $y \"${u:-~}\"",
     "/h:/h:/h /h/c ~\n")
case("single_quotes_in_quoted_patterns", "v='*ab'; w='}ab'; x='a*b'; printf '[%s]' \"${v#'*'}\" "
     "\"${w#'}'}\" \"${x%'*b'}\" \"${x#*'*'}\" \"${u:-'q'}\"; echo", "[ab][ab][a][b]['q']\n")
case("escaped_backslash_in_quoted_pattern", "x='a\\b'; y='a*b'; z='a\\*b'; printf '[%s]' \"${x#*\\\\}\" "
     "${x#*\\\\} \"${x%\\\\*}\" \"${u:-a\\\\b}\" \"${y%\\*b}\" \"${z#a\\\\}\" \"${z#a\\\\\\*}\"; echo",
     "[b][b][a][a\\b][a][*b][b]\n")
case("double_quotes_in_quoted_operand", "v=; echo \"${v:-\"}\"}\" \"${u:-\"${w:-\"in}\"}\"}\"", "} in}\n")
case("star_with_empty_ifs_and_empty_parameters", "set -- '' ''; IFS=; echo \"[${*:-minus}]\" "
     "\"[${*-minus}]\"; unset IFS; echo \"[${*:-minus}]\"", "[minus] []\n[ ]\n")
case("ifs_backslash_splits", "IFS='\\'; x='a\\b\\c'; set -- $x; echo $# $1 $3; "
     "IFS='\\ '; x='a \\ b\\\\c'; set -- $x; printf '[%s]' \"$@\"; echo",
     "3 a c\n[a][b][][c]\n")
case("nounset_exempts_at_and_star", "set -u; echo \"$@\" $@ \"$*\" $* ${#@}; "
     "for i in \"$@\"; do echo no; done; echo ok; echo $1",  " 0\nok\n", status=2, err=None)
case("unterminated_quote_in_backquotes", "x=`echo \"a`; echo no", status=2,
     err="sh: syntax error: unterminated quoted string\n", differs="messages")
case("line_continuation_inside_names", "x=abc; echo ${x\\\n-no} ${u\\\n:-d} ${#\\\nx} ${x%\\\n%c} "
     "$\\\nx $x\\\nx ${x%\\c} $x\\y; cat <<E\n$x\\\nx\nE", "abc d 3 ab abc ab abcy\n\n")
case("special_parameters", "echo $# $? ; false; echo $?", "0 0\n1\n")
case("dollar_dollar_is_shell_pid", "sh -c 'echo $$' >/dev/null; test $$ -gt 0 && echo ok",
     "ok\n")
case("positional_beyond_nine", "set -- 1 2 3 4 5 6 7 8 9 ten eleven; echo $10 ${10} ${11}",
     "ten ten eleven\n", differs="$10 is parameter 10; dash reads $1 then 0")
case("dollar_single_quote", "echo $'a\\tb' '$x'", "a\tb $x\n",
     differs="dash has no $'...' quoting")
case("backslashes_and_quotes", "printf '%s|' \\$x \"\\$x\" '\\$x' \"a\\\\b\" \"\\q\"",
     "$x|$x|\\$x|a\\b|\\q|")
case("control_bytes_come_back", "echo \u0101\u0108 \"\u0104\" '\u0185'",
     "\u0101\u0108 \u0104 \u0185\n")

# Globbing.
case("glob_sorted", "echo *", "a b c\n", setup=files(a="", c="", b=""))
case("glob_hides_dot_files", "echo *", "v\n", setup=files(**{".h": "", "v": ""}))
case("glob_dot_pattern", "echo .*", ". .. .h\n", setup=files(**{".h": "", "v": ""}))
case("glob_no_match_stays", "echo *.none 'q*'", "*.none q*\n")
case("glob_in_directories", "echo */*.c", "d/x.c e/y.c\n",
     setup=files(**{"d__x.c": "", "e__y.c": "", "e__z.h": ""}))
case("glob_quoted_is_literal", "echo \"*\" \\* '[a]'", "* * [a]\n", setup=files(a=""))
case("glob_brackets", "echo [ab] [!a]x", "a b bx\n", setup=files(a="", b="", bx=""))
case("noglob", "set -f; echo *", "*\n", setup=files(a=""))
case("glob_of_expansion", "p='*'; echo $p \"$p\"", "a *\n", setup=files(a=""))

# Redirections.
case("dup_order_left_to_right", "sh -c 'echo out; echo err >&2' 2>&1 >f; echo --; cat f",
     "err\n--\nout\n")
case("both_to_file", "sh -c 'echo o; echo e >&2' &>f; cat f", "o\ne\n",
     differs="dash reads &> as & and >")
case("dup_word_to_file", "sh -c 'echo o; echo e >&2' >&f; cat f", "o\ne\n",
     differs="dash reads >&f as an error")
case("dup_word_on_other_descriptor", "echo x 2>&f; echo $?; cat <&in; echo $?; x=; echo y >&$x; "
     "echo $?; { echo z; } 2>&out; echo $?", "1\n1\n1\n1\n", err="sh: redir error\n" * 4,
     differs="dash calls a word that names no descriptor a syntax error and ends the script")
case("dup_word_for_special_builtin_ends_script", ": 2>&out; echo no", status=2,
     err="sh: redir error\n", differs="dash calls it a syntax error")
case("exec_keeps_descriptor", "exec 3>f; echo x >&3; exec 3>&-; echo y >&3; cat f", "x\n",
     err=None)
case("append_and_read", "echo a >f; echo b >>f; cat <f; read_me() { :; }", "a\nb\n")
case("read_write", "echo abc >f; cat <>f", "abc\n")
case("noclobber", "set -C; echo a >f; echo b >f; echo $?; echo c >|f; cat f; "
     "echo d >/dev/null && echo ok", "1\nc\nok\n", err=None,
     differs="a failed redirection gives status 1, dash gives 2")
case("noclobber_message", "set -C; echo a >f; echo b >f", status=1,
     err="sh: can't create f: File exists\n", differs="messages")
case("missing_input_file", "cat <nope; echo $?", "1\n",
     err="sh: can't open nope: no such file\n", differs="messages")
case("missing_directory_for_output", "echo x >d/f; echo $?", "1\n",
     err="sh: can't create d/f: nonexistent directory\n", differs="messages")
case("failed_redirection_for_special_builtin_ends_script", ": <nope; echo no", status=2,
     err="sh: can't open nope: no such file\n", differs="messages")
case("redirection_undone_after_builtin", "echo a >f; echo b; cat f", "b\na\n")
case("close_standard_output", "echo x >&-; echo $?", "1\n",
     differs="this shell's echo reports the failed write")
case("heredoc_expanded", "x=1; cat <<E\nv=$x $(echo s) \\$x\nE", "v=1 s $x\n")
case("heredoc_literal", "x=1; cat <<'E'\nv=$x \\$x\nE", "v=$x \\$x\n")
case("heredoc_end_after_joined_empty_line", "cat <<E\nx\n\\\nE\necho after; cat <<E\nab\\\nE\nE",
     "x\nafter\nabE\n")
case("heredoc_strip_tabs", "cat <<-E\n\ta\n\tE", "a\n")
case("heredoc_large_literal", "cat <<'E' | wc -c\n" + "x" * 6000 + "\nE", "6001\n")
case("heredoc_large_expanded", "x=y; cat <<E | wc -c\n" + "$x" * 3000 + "\nE", "3001\n")
case("heredoc_on_other_descriptor", "cat 3<<E <&3\nthree\nE", "three\n")
# A descriptor number that fills the parser's scratch room to its last byte: the lines
# move it across every offset (the sanitizer lane sees a write past the room).
FD_AT_EVERY_OFFSET = "".join(": %s %s3>/dev/null\n" % ("a" * k, "0" * d)
                             for k in range(256) for d in range(9))
case("descriptor_digits_at_end_of_room", ". ./s; echo done", "done\n",
     setup=files(s=FD_AT_EVERY_OFFSET))
# A here-document still open when an eval text ends takes nothing of the script after it.
case("heredoc_open_at_end_of_eval_text", 'eval "cat <<E;"\necho after\necho two', "after\ntwo\n")
case("heredoc_open_at_end_of_eval_text_bg", 'eval "cat <<E &"; wait\necho after\necho two',
     "after\ntwo\n")
# One opened by a substitution inside a body ends with it, taking no later lines.
case("heredoc_opened_inside_heredoc_body", "cat <<E\n$(cat <<F)\nE\necho inner\nF=1; echo $F",
     "\ninner\n1\n")
case("heredoc_in_loop_body", "for i in 1 2; do cat <<E\n$i\nE\ndone", "1\n2\n")
case("script_descriptor_is_private", "sh s; echo $?", "after\n0\n",
     setup=files(s="echo x >&10\necho after\n"), err="s: line 1: 10: Bad file descriptor\n",
     differs="this shell keeps its script descriptor from commands")

# Compound commands and functions.
case("if_elif_else", "if false; then echo 1; elif true; then echo 2; else echo 3; fi", "2\n")
case("while_break", "i=0; while true; do i=$((0)); break; done; echo $?", status=2,
     err=None, differs="arithmetic is disabled")
case("loops_and_case", "for i in a b c; do case $i in a) echo A;; b|c) echo BC;; esac; done",
     "A\nBC\nBC\n")
case("for_body_sees_status_from_before", "false; for i in 1; do echo $?; done; false; "
     "for i in; do :; done; echo $?; for i in a; do false; done; echo $?", "1\n0\n1\n")
case("case_no_match_status", "false; case x in y) ;; esac; echo $?", "0\n")
# The body sees the status from before the case; an empty body ends with 0.
case("case_body_keeps_status",
     "f() { return 5; }; if f; then :; else case e in e) echo $?;; esac; fi; "
     "(exit 3); case $? in 3) echo three $?;; esac; false; case e in e) ;; esac; echo $?; "
     "false; case $(exit 4)e in *e) echo $?;; esac",
     "5\nthree 3\n0\n1\n")
case("case_pattern_quoting", "case 'a*' in \"a*\") echo literal;; esac; "
     "case ab in a*) echo glob;; esac", "literal\nglob\n")
case("until_loop", "x=; until test -n \"$x\"; do x=1; echo once; done", "once\n")
case("function_arguments", "f() { echo $# $1; }; f a b; echo $#", "2 a\n0\n")
case("function_prefix_assignment_stays", "f() { :; }; x=1 f; echo $x", "1\n",
     differs="dash restores it")
case("pipeline_status_is_last", "false | true; echo $?; true | false; echo $?", "0\n1\n")
case("pipeline_data", "printf 'b\\na\\n' | sort | head -1", "a\n")
case("subshell_does_not_leak", "x=1; (x=2; echo $x); echo $x", "2\n1\n")
case("background_then_wait_status", "true & echo started", "started\n")
case("brace_group_redirection", "{ echo a; echo b; } >f; cat f", "a\nb\n")
case("errexit_stops", "set -e; false; echo x", status=1)
case("errexit_from_assignment_substitution", "set -e; x=$(false); echo no", status=1)
case("errexit_for_failing_subshell", "set -e; (exit 42); echo no", status=42)
case("errexit_for_subshell_after_or", "set -e; false || (exit 42); echo no", status=42)
case("errexit_not_for_tested_subshell", "set -e; (false) || echo x; if (false); then :; fi; "
     "! (false); (false) && :; echo y", "x\ny\n")
case("errexit_ends_function_body", "set -e; f() { false; echo no; }; f; echo no", status=1)
case("function_redefined_while_running", "f() { f() { echo new; }; echo old; }; f; f",
     "old\nnew\n")
case("child_killed_by_sigint_is_silent", "sh -c 'kill -INT $$'; echo $?", "130\n")
case("child_killed_by_signal_is_reported", "sh -c 'kill -TERM $$'; echo $?", "143\n",
     err="Terminated\n", differs="this shell reports a foreground child killed by a signal")
case("break_and_continue_levels",
     "for i in 1 2; do for j in a b; do [ $j = b ] && continue 2; echo $i$j; done; done; "
     "for i in 1 2; do while :; do break 2; done; echo no; done; echo end", "1a\n2a\nend\n")
case("continue_beyond_depth_acts_on_outermost",
     "for i in 1 2; do for j in a b; do continue 5; echo no; done; echo no; done; echo $i",
     "2\n")
case("break_status_and_bad_count", "while :; do break; done; echo $?; break 0", "0\n",
     status=2, err="sh: break: line 1: Illegal number: 0\n", differs="messages")
case("break_in_function_stays_in_function", "f() { continue; echo f$?; }; while f; do echo body; break; done; "
     "g() { break; }; for i in 1 2; do g; echo $i; done; h() { for j in a b; do break; done; echo h$j; }; "
     "for i in x; do h; done", "f0\nbody\n1\n2\nha\n")
case("jump_status_not_negated_or_lost", "f() { ! return 5; }; f; echo $?; g() { while return 6; do :; done; }; "
     "g; echo $?; while ! break; do :; done; echo $?; while return 7; do :; done; echo no", "5\n6\n0\n",
     status=7)
case("runaway_recursion_is_an_error", "f() { f; }; f; echo no", status=2,
     err="sh: functions nested too deeply\n", differs="messages")
case("deep_recursion_below_the_limit", "f() { n=\"x$n\"; if [ ${#n} -lt 900 ]; then f; fi; }; f; echo ${#n}",
     "900\n")
case("return_from_function", "f() { echo in; return 3; echo no; }; f; echo $?", "in\n3\n")
case("return_outside_function_ends_script", "echo a; return; echo b", "a\n",
     differs="dash rejects return outside a function")
case("local_restored", "g() { local x=inner; x=changed; echo $x; }; x=outer; g; echo $x",
     "changed\nouter\n")
case("local_options", "h() { local -; set -f; echo $-; }; h; echo \"[$-]\"", "f\n[]\n",
     differs="dash shows other letters")
case("shift_counts", "set -- a b c d; shift 2; echo $@; shift 5; echo $#; shift; echo $1",
     "c d\n2\nd\n", differs="dash reports shift 5 as an error")
case("eval_joins_words", "eval 'x=1; echo $x' more; eval echo a b; eval; echo $?",
     "1 more\na b\n0\n")
case("dot_with_arguments", ". ./src arg; echo $? $y $1", "sourced arg\n4 2\n",
     setup=files(src="echo sourced $1; y=2; return 4; echo no\n"),
     differs="dash ignores the arguments of .")
case("dot_missing_file", ". ./none; echo no", status=2, err="sh: .: line 1: ./none: not found\n",
     differs="messages")
case("exit_trap_runs_once", "trap 'echo bye' EXIT; trap; echo x; exit 3",
     "trap -- 'echo bye' EXIT\nx\nbye\n", status=3)
# Traps that run after a jump out of half-done work (an exit deep in loops, an error in
# a subshell or in eval, an interrupted wait) must find the shell whole: words that
# outgrow the scratch space used to write through records of the frames left behind.
LONG_WORD = "v=$(printf '%0300d' 0); "
GROW = "for w in $v; do x=$w$w; y=$x$x; done"
case("exit_trap_after_exit_grows_words", LONG_WORD + "trap '" + GROW + "; echo trap-done' 0; exit 3",
     "trap-done\n", status=3)
case("exit_trap_after_exit_in_function_loop", LONG_WORD +
     "f() { for i in 1 2; do case $i in 1) exit 4;; esac; done; }; trap '" + GROW + "; . ./t; echo done' 0; f",
     "t\ndone\n", status=4, setup=files(t=GROW + "; echo t\n"))
case("exit_trap_after_error_in_subshell", LONG_WORD +
     "(trap '" + GROW + "; echo t' 0; set -u; : $undef) 2>/dev/null; echo $?; "
     "(trap 'eval \"" + GROW + "\"; echo t' 0; eval 'if') 2>/dev/null; echo $?; "
     "x=$(trap '" + GROW + "; echo t' 0; for i in 1; do eval 'exit 2'; done); echo \"$x $?\"",
     "t\n2\nt\n2\nt 2\n")
case("exit_trap_after_errexit_runs_whole", "(set -e; trap 'echo a; echo b' 0; false); echo $?",
     "a\nb\n1\n")
case("signal_trap_after_interrupted_wait", LONG_WORD +
     "trap '" + GROW + "; echo caught' USR1; (sleep 0.3; kill -USR1 $$; sleep 1) >/dev/null & wait; "
     "test $? -gt 128 && echo interrupted", "caught\ninterrupted\n")
case("trap_runs_between_commands", "trap 'echo got' USR1; kill -USR1 $$; echo after",
     "got\nafter\n")
case("trap_listing_in_substitution", "trap 'echo t' INT TERM; x=$(trap); echo \"$x\"; trap - INT; trap",
     "trap -- 'echo t' INT\ntrap -- 'echo t' TERM\ntrap -- 'echo t' TERM\n",
     differs="dash lists nothing in a substitution")
case("trap_quotes_apostrophes", "trap \"echo it's\" HUP; trap", "trap -- 'echo it'\"'\"'s' HUP\n")
case("trap_number_first_resets_all", "trap 'echo hi' INT TERM EXIT; trap 0 2; trap; trap 15; trap",
     "trap -- 'echo hi' TERM\n")
case("bad_trap", "trap x 99; echo no", status=2, err="sh: trap: line 1: 99: bad trap\n",
     differs="messages")
case("ignored_signal_inherited", "trap '' INT; sh -c 'kill -INT $$; echo survived'", "survived\n")
# SIGUSR1 is 16 on the MIPS target lane, 10 on the common numbering.
case("trap_reset_in_child", "trap 'echo parent' USR1; sh -c 'kill -USR1 $$; echo no'; echo $?",
     "%d\n" % (128 + (16 if under_emulation() else 10)), err="User defined signal 1\n",
     differs="this shell reports a foreground child killed by a signal")
case("wait_for_background", "sleep 0.1 & wait $!; echo $?; (exit 3) & wait $!; echo $?; "
     "wait 12345; echo $?; wait; echo $?", "0\n3\n127\n0\n")
case("wait_interrupted_by_trap", "trap 'echo caught' USR1; (sleep 0.3; kill -USR1 $$) & wait; echo done",
     "caught\ndone\n")
case("kill_job_without_job_control", "sleep 5 & kill %1; wait %1; echo $?", "143\n",
     differs="without job control the job's processes are signalled, not a process group")
case("cd_logical_and_back", "mkdir -p d/e; cd d/e; pwd | sed \"s|$OLDPWD|.|\"; cd ../..; "
     "test \"$PWD\" = \"$OLDPWD/../..\" || echo same; cd - >/dev/null; basename $PWD",
     "./d/e\nsame\ne\n")
case("cd_resolves_dot_dot_by_text", "cd /usr/bin/../lib; pwd; cd -P /usr/../tmp; pwd",
     "/usr/lib\n/tmp\n")
case("cd_home_and_cdpath", "HOME=/tmp; cd; pwd; CDPATH=/usr; cd lib; pwd", "/tmp\n/usr/lib\n/usr/lib\n")
case("cd_failure_is_regular_error", "cd /nonexistent; echo $?", "2\n",
     err="sh: cd: line 1: can't cd to /nonexistent\n", differs="messages")
case("relative_path_entries_rechecked_after_cd", "PATH=bin; cd a; p; cd ../b; p",
     "a\nb\n", setup=programs(a__bin__p="#!/bin/sh\necho a\n", b__bin__p="#!/bin/sh\necho b\n"))
case("read_splits_fields", "echo '1 2 3' | { read a b; echo \"[$a][$b]\"; }", "[1][2 3]\n")
case("read_backslashes", "printf 'a\\\\ b c\\n' | { read x y; echo \"[$x][$y]\"; }; "
     "printf 'a\\\\ b c\\n' | { read -r x y; echo \"[$x][$y]\"; }", "[a b][c]\n[a\\][b c]\n")
case("read_trims_and_ifs", "printf '  lead  trail  \\n' | { read x; echo \"[$x]\"; }; "
     "printf 'a:b::c\\n' | { IFS=: read x y z; echo \"[$x][$y][$z]\"; }; "
     "printf 'a , b\\n' | { IFS=' ,' read x y; echo \"[$x][$y]\"; }",
     "[lead  trail]\n[a][b][:c]\n[a][b]\n")
case("read_end_of_input", "printf 'noeol' | { read x; echo \"$? [$x]\"; }; read y </dev/null; echo $?",
     "1 [noeol]\n1\n")
case("read_default_name", "echo 'a b' | { read; echo \"[$REPLY]\"; }", "[a b]\n",
     differs="dash needs a name")
case("while_read_loop", "printf 'x\\ny\\n' | while read l; do echo \"<$l>\"; done", "<x>\n<y>\n")
# A file is read in blocks: what lies past the line must stay for the next reader.
case("read_leaves_rest_of_file", "{ read a; read -r b; echo \"[$a][$b]\"; cat; } <f; echo; "
     "while read x; do read y; echo \"<$x|$y>\"; done <f; "
     "{ read l; echo ${#l}; wc -c; } <g",
     "[ab][c\\]\nline3\nlast\n<ab|cline3>\n300\n14\n",
     setup=files(f="a\\\nb\nc\\\nline3\nlast", g="x" * 300 + "\n" + "rest of g\nend\n"))
case("getopts_loop", "set -- -a -b foo bar; while getopts ab: x; do echo \"$x [$OPTARG] $OPTIND\"; done; "
     "echo \"$x $OPTIND\"", "a [] 2\nb [foo] 4\n? 4\n")
case("getopts_silent_errors", "getopts :a: x -a; echo \"$x [$OPTARG]\"; OPTIND=1; getopts :a: y -q; "
     "echo \"$y [$OPTARG]\"", ": [a]\n? [q]\n")
case("getopts_reports_errors", "getopts a x -q; echo \"$x [${OPTARG-unset}]\"; OPTIND=1; "
     "getopts b: y -b; echo $? $y", "? [unset]\n0 ?\n", err="Illegal option -q\nNo arg for -b option\n",
     differs="messages")
case("getopts_grouped_letters", "set -- -ab -c; while getopts abc o; do echo $o; done; echo $OPTIND",
     "a\nb\nc\n3\n")
case("type_kinds", "f() { :; }; type cd exit if f nosuch; echo $?",
     "cd is a shell builtin\nexit is a special shell builtin\nif is a shell keyword\n"
     "f is a shell function\nnosuch: not found\n127\n")
case("type_program_and_tracked",
     "PATH=$PWD/d; x=$(type p); echo \"${x%$PWD/d/p}\"; p; x=$(type p); echo \"${x%$PWD/d/p}\"; "
     "x=$(type -x p); echo \"${x#$PWD}\"",
     "p is \np is a tracked alias for \n/d/p\n", setup=programs(d__p="#!/bin/sh\n"),
     differs="dash has no terse form")
case("umask_forms", "umask 022; umask; umask -S; umask u=rwx,g=,o=; umask", "0022\nu=rwx,g=rx,o=rx\n0077\n")
case("test_decides_by_word_count", "x='!'; [ '(' ]; a=$?; [ '!' ]; b=$?; [ '(' = ')' ]; c=$?; "
     "[ '!' = '!' ]; d=$?; [ \"$x\" = y ]; e=$?; [ ! a -a '' ]; f=$?; [ '(' -n '' ')' ]; "
     "echo $a$b$c$d$e$f$?", "0010101\n")
case("printf_b_stops_at_backslash_c", "printf '%b|%s\\n' 'x\\cy' z; printf '%b\\n' '\\0141\\01411'; "
     "printf '%d %d\\n' +42 ' -42'", "xaa1\n42 -42\n")
case("umask_symbolic_without_who_means_all", "umask 022; umask =rx; umask; umask 022; umask +w; umask; "
     "umask 022; umask -- -x; umask; umask 022; umask =; umask", "0222\n0000\n0133\n0777\n")
case("umask_copies_and_bare_operators", "umask 027; umask a=u; umask; umask 027; umask g=o; umask; "
     "umask 027; umask u-g; umask; umask 022; umask u=; umask; umask 022; umask +; umask -S",
     "0000\n0077\n0527\n0722\nu=rwx,g=rx,o=rx\n")
case("umask_copy_reads_the_old_mask", "umask 077; umask g+r,o=g; umask -S; umask 0; umask o=,g=o; umask",
     "u=rwx,g=r,o=\n0007\n")
case("umask_bad_digit", "umask 089; echo $?", "2\n", err="sh: umask: line 1: Illegal number: 089\n",
     differs="messages")
case("ulimit_set_and_show", "ulimit -n 64; ulimit -n; ulimit -f", "64\nunlimited\n")
case("ulimit_refuses_overflow_and_extra_operands",
     "ulimit -n 99999999999999999999; echo $?; ulimit -n 1 2; echo $?; ulimit -a 1; echo $?",
     "2\n2\n2\n", err="sh: ulimit: line 1: bad number\nsh: ulimit: line 1: too many arguments\n"
     "sh: ulimit: line 1: too many arguments\n", differs="messages; dash wraps the number")
case("ulimit_all_lists_resources", "ulimit -a | head -2 | cut -c1-21",
     "time(seconds)        \nfile(blocks)         \n", differs="names of this shell")
case("times_two_lines", "times | grep -c '^[0-9]*m[0-9]*\\.[0-9][0-9][0-9]s [0-9]*m[0-9]*\\.[0-9][0-9][0-9]s$'",
     "2\n", differs="dash prints six decimals")
case("hash_lists_and_forgets", "hash ls; hash | grep -c /ls; hash -r; hash | wc -l", "1\n0\n")
case("help_lists_builtins", "help | head -3 | tail -1; help | grep -cw command",
     "\t. : [ [[ bg break cd chdir command continue echo eval exec exit\n1\n",
     differs="dash has no help builtin")
case("command_skips_functions", "echo() { printf 'fn\\n'; }; command echo hi; ls() { :; }; "
     "command ls /dev/null; command command echo nested; f() { :; }; command f; echo $?",
     "hi\n/dev/null\nnested\n127\n", err="sh: f: not found\n", differs="messages")
case("command_takes_special_builtin_rules_away", "x=1 command :; echo \"[$x]\"; "
     "command set -o nonsense 2>/dev/null; echo survived; command exec 3>f; echo kept >&3; cat f; "
     "command eval 'echo ev'; command exit 3; echo no", "[]\nsurvived\nkept\nev\n", status=3)
case("command_p_uses_default_path", "PATH=/nowhere; command -p ls /dev/null; command -pv ls | command -p grep -c /ls",
     "/dev/null\n1\n")
case("command_v_names_and_paths", "f() { :; }; command -v echo f if exit; command -v ls | grep -c '^/.*/ls$'; "
     "command -v /bin/sh; command -v nosuch; echo $?; command -v; echo $?",
     "echo\nf\nif\nexit\n1\n/bin/sh\n1\n0\n",
     differs="a name not found gives status 1 (the POSIX 'not found' status of -v); dash gives 127")
case("command_V_describes", "f() { :; }; command -V echo exit f if; command -V nosuch; echo $?; "
     "x=$(command -V ls); echo \"${x%%/*}\"",
     "echo is a shell builtin\nexit is a special shell builtin\nf is a shell function\n"
     "if is a shell keyword\nnosuch: not found\n1\nls is \n",
     differs="a name not found gives status 1; dash gives 127")
case("command_bad_option", "command -x echo; echo $?", "2\n", err="sh: command: line 1: illegal option -x\n",
     differs="messages")
case("errexit_not_in_condition", "set -e; if false; then :; fi; false || true; echo x", "x\n")

# Where this shell parts from dash by design.
case("no_aliases", "alias ll='echo x'; ll; echo $?", "127\n",
     err="sh: alias: not found\nsh: ll: not found\n", differs="this shell has no aliases")
case("ps4_is_not_expanded", "PS4='+$x '; x=1; set -x; : a", err="+$x : a\n",
     differs="PS4 is written as it is, without expansion")
case("echo_keeps_backslashes_without_e", "echo 'a\\tb' \"c\\nd\"", "a\\tb c\\nd\n",
     differs="echo decodes escapes only with -e; dash's echo always does")
case("return_inside_trap_stays_in_trap", "trap 'return 5' USR1; f() { kill -USR1 $$; echo after; }; "
     "f; echo $?", "after\n0\n", differs="a trap action runs as its own text: return does not "
     "leave the function it interrupted")
case("bad_trap_condition_ends_script", "trap 'echo t' BOGUS; echo no", status=2,
     err="sh: trap: line 1: BOGUS: bad trap\n",
     differs="trap is a special builtin and its error ends a script; dash goes on")
case("dot_needs_regular_file", ". /dev/null; echo no", status=2,
     err="sh: .: line 1: /dev/null: not found\n", differs="only a regular file is read by .")
case("descriptors_above_nine", "exec 12>f; echo twelve >&12; exec 12>&-; cat f", "twelve\n",
     differs="redirection descriptors may have up to 9 digits; dash takes one")
case("return_status_is_one_byte", "f() { return 300; }; f; echo $?", "44\n",
     differs="statuses are 8 bits; dash keeps 300")
case("unset_falls_back_to_function", "f() { echo f; }; unset f; f; echo $?", "127\n",
     err="sh: f: not found\n", differs="without -v a name that is no variable is unset as a "
     "function (unspecified by POSIX); dash keeps the function")
case("local_outside_function", "local x=1; echo $? $x", "0 1\n",
     differs="local outside a function acts on the global variable; dash reports an error")
case("heredoc_delimiter_without_expansions", "cat <<$X\nlit\n$X", status=2,
     err="sh: syntax error: illegal eof marker for << redirection\n",
     differs="a here-document delimiter may not hold a parameter or substitution; dash takes it as text")
case("at_with_colon_default_and_empty_ifs", "set -- '' ''; IFS=; echo \"[${@:-minus}]\"", "[minus]\n",
     differs="\"$@\" of empty parameters counts as null with ':-' (unspecified by POSIX); dash "
     "joins them with a blank")

run_cases([Case(name, "sh", ["-c", script, "a", "b"] if name == "dollar_zero_and_arguments"
                else ["-c", script], argv0="sh", out=out, err=err, status=status,
                setup=setup, stdin=stdin, env=env, extra_env=SHELL_PATH)
           for (name, script, out, status, err, differs, setup, stdin, env) in
           CASES])

# The same rows under dash, where this shell and POSIX agree.
if have("dash"):
    import tempfile
    for (name, script, out, status, err, differs, setup, stdin, env) in CASES:
        if differs:
            continue
        with tempfile.TemporaryDirectory(prefix="omni-dash-") as tmp:
            if setup:
                setup(tmp)
            args = ["dash", "-c", script] + (["a", "b"] if name == "dollar_zero_and_arguments" else [])
            p = subprocess.run(args, cwd=tmp, input=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=20)
            want = out.encode() if isinstance(out, str) else out
            check("dash_agrees_" + name, p.stdout == want and p.returncode == status,
                  "dash gave status %d out %r" % (p.returncode, p.stdout))
finish()
