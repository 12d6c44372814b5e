"""Scripts of the directory, input, lookup and limit builtins: cd, pwd, read, getopts,
hash, type, times, ulimit and umask.

Each row is (script, expected output, status). Unless a row says how and why this
shell differs, the same script run by dash must give the same output and status.
"""
import os
import subprocess
import tempfile

from harness import Case, Re, run_cases, finish, have, check

CASES = []


def case(name, script, out="", status=0, err=b"", differs=None, setup=None, stdin=b""):
    """differs: why dash gives something else (the row is then not compared)."""
    CASES.append((name, script, out, status, err, differs, setup, stdin))


def tree(*dirs, links=(), files=()):
    def setup(tmp):
        for d in dirs:
            os.makedirs(os.path.join(tmp, d), exist_ok=True)
        for name, target in links:
            os.symlink(target, os.path.join(tmp, name))
        for name in files:
            open(os.path.join(tmp, name), "w").close()
    return setup


# cd and pwd. Paths are shown relative to the case's directory $t.
T = "t=$PWD; "
case("cd_keeps_symlinks_logically", T + "cd l; echo ${PWD#$t}; cd ..; echo \"[${PWD#$t}]\"",
     "/l\n[]\n", setup=tree("a/b", links=[("l", "a/b")]))
case("cd_physical_resolves_links", T + "cd -P l; echo ${PWD#$t}; cd -L ..; echo ${PWD#$t}",
     "/a/b\n/a\n", setup=tree("a/b", links=[("l", "a/b")]))
case("pwd_logical_and_physical", T + "cd l; pwd | sed \"s|^$t||\"; pwd -P | sed \"s|^$t||\"",
     "/l\n/a/b\n", setup=tree("a/b", links=[("l", "a/b")]))
case("cd_dotdot_components", T + "cd a/./b/../b//; echo ${PWD#$t}; cd ../..; echo \"[${PWD#$t}]\"",
     "/a/b\n[]\n", setup=tree("a/b"))
case("cd_dotdot_stops_at_root", "cd /../../usr/..; pwd", "/\n")
case("cd_dash_prints_and_swaps", T + "cd a; cd - >$t/o; sed \"s|^$t|T|\" $t/o; echo ${OLDPWD#$t}",
     "T\n/a\n", setup=tree("a"))
case("cd_sets_exported_pwd_oldpwd", "cd /; cd /usr; sh -c 'echo $PWD $OLDPWD'", "/usr /\n")
case("cd_without_home_stays", T + "unset HOME; cd; echo $? ${PWD#$t}", "0\n")
case("cd_home", T + "HOME=$t/a; cd; echo ${PWD#$t}", "/a\n", setup=tree("a"))
case("cdpath_entry_found_and_printed", T + "CDPATH=$t/c; cd sub >$t/o; sed \"s|^$t||\" $t/o; "
     "echo ${PWD#$t}", "/c/sub\n/c/sub\n", setup=tree("c/sub"))
case("cdpath_empty_entry_is_silent", T + "CDPATH=:$t/c; cd sub; echo ${PWD#$t}", "/sub\n",
     setup=tree("c/sub", "sub"))
case("cdpath_not_for_dot_names", T + "CDPATH=$t/c; cd ./sub; echo ${PWD#$t}", "/sub\n",
     setup=tree("c/sub", "sub"))
case("cdpath_searches_only_its_entries", T + "CDPATH=/nonexistent; cd sub; echo $?",
     "2\n", err="sh: cd: line 1: can't cd to sub\n", setup=tree("sub"),
     differs="dash falls back to the current directory; here only CDPATH's entries count "
     "(an empty entry is the current directory)")
case("cd_failure", "cd nowhere; echo $?", "2\n", err="sh: cd: line 1: can't cd to nowhere\n",
     differs="messages")
case("cd_to_file_fails", "cd f; echo $?", "2\n", err="sh: cd: line 1: can't cd to f\n",
     setup=tree(files=["f"]), differs="messages")
case("cd_prefix_home_only_for_cd", T + "unset HOME; HOME=$t/a cd; echo ${PWD#$t} ${HOME-unset}", "/a unset\n",
     setup=tree("a"), differs="dash keeps HOME after a regular builtin's prefix")
case("chdir_is_cd", T + "chdir a; echo ${PWD#$t}", "/a\n", setup=tree("a"),
     differs="dash has no chdir")

# read.
case("read_splits_rest_into_last", "echo 'a b  c d ' | { read x y; echo \"[$x][$y]\"; }",
     "[a][b  c d]\n")
case("read_reply_trims_blanks", "printf ' a  b  \\n' | { read; echo \"[$REPLY]\"; }", "[a  b]\n",
     differs="dash has no default name")
case("read_more_names_than_fields", "echo a | { read x y z; echo \"[$x][$y][$z]\"; }",
     "[a][][]\n")
case("read_ifs_colons", "echo 'a:b::c:' | { IFS=: read x y z; echo \"[$x][$y][$z]\"; }",
     "[a][b][:c:]\n")
case("read_ifs_blank_around_comma", "echo 'a , b ,c' | { IFS=' ,' read x y z; echo \"[$x][$y][$z]\"; }",
     "[a][b][c]\n")
case("read_ifs_empty_field", "echo 'a,  ,b' | { IFS=' ,' read x y z; echo \"[$x][$y][$z]\"; }",
     "[a][][b]\n")
case("read_rest_that_is_one_field_drops_its_separator",
     "for l in a:b: a:b:: 'a:b :' a:: a:b:c:; do printf '%s\\n' \"$l\" | { IFS=' :' read x y; "
     "echo \"[$x][$y]\"; }; done; echo 'a:b:' | { IFS=: read x; echo \"[$x]\"; }",
     "[a][b]\n[a][b::]\n[a][b]\n[a][]\n[a][b:c:]\n[a:b:]\n")
case("read_backslash_escapes", "printf 'a\\\\ b\\\\\\nc d\\n' | { read x y; echo \"[$x][$y]\"; }",
     "[a bc][d]\n")
case("read_raw_keeps_backslashes", "printf 'a\\\\ b c\\n' | { read -r x y; echo \"[$x][$y]\"; }",
     "[a\\][b c]\n")
case("read_escaped_blank_is_kept", "printf '\\\\ a\\\\ \\n' | { read x; echo \"[$x]\"; }",
     "[ a ]\n")
case("read_end_of_input_status", "printf 'last' | { read x; echo \"$? [$x]\"; }; "
     "read y </dev/null; echo \"$? [${y-unset}]\"", "1 [last]\n1 []\n")
case("read_ignores_nul_bytes", "printf 'a\\0b\\n' | { read x; echo \"[$x]\"; }", "[ab]\n")
case("read_takes_one_line_only", "{ read x; read y; echo \"$x-$y\"; } <<EOF\none\ntwo\nEOF", "one-two\n")
case("read_leaves_rest_for_next_command", "printf 'one\\ntwo\\n' | { read x; cat; }", "two\n")
case("read_in_pipeline_is_lost", "echo hi | read x; echo ${x-unset}", "unset\n")
case("read_unset_ifs_splits_on_blanks", "unset IFS; echo ' a  b ' | { read x y; echo \"[$x][$y]\"; }",
     "[a][b]\n")
case("read_prompt_only_on_terminal", "read -p 'PROMPT ' x <<EOF\nv\nEOF\necho $x", "v\n")
case("read_from_descriptor", "read -u 3 x 3<f; echo $x", "content\n",
     setup=lambda t: open(os.path.join(t, "f"), "w").write("content\n"),
     differs="dash has no -u")
case("read_bad_descriptor_number", "read -u x y; echo $?", "2\n",
     err="sh: read: line 1: invalid file descriptor\n", differs="dash has no -u")
case("read_bad_name", "echo v | { read 1x; echo $?; }", "2\n",
     err="sh: read: line 1: 1x: bad variable name\n", differs="messages")

# getopts.
case("getopts_letters_and_arguments",
     "set -- -a -b foo -c bar rest; while getopts ab:c: o; do echo \"$o ${OPTARG} $OPTIND\"; done; "
     "echo \"end $o $OPTIND\"; shift $(expr $OPTIND - 1); echo $*",
     "a  2\nb foo 4\nc bar 6\nend ? 6\nrest\n")
case("getopts_grouped_letters", "while getopts abc: o -abcx y; do echo \"$o ${OPTARG}\"; done; echo $OPTIND",
     "a \nb \nc x\n2\n")
case("getopts_double_dash_consumed", "while getopts a o -a -- -b; do echo $o; done; echo $OPTIND",
     "a\n3\n")
case("getopts_stops_at_operand", "while getopts a o -a x -a; do echo $o; done; echo $OPTIND",
     "a\n2\n")
case("getopts_unknown_letter", "getopts a o -z; echo \"$? $o ${OPTARG-unset}\"", "0 ? unset\n",
     err="Illegal option -z\n")
case("getopts_missing_argument", "getopts a: o -a; echo \"$? $o ${OPTARG-unset}\"", "0 ? unset\n",
     err="No arg for -a option\n")
case("getopts_silent_unknown", "getopts :a o -z; echo \"$? $o $OPTARG\"", "0 ? z\n")
case("getopts_silent_missing_argument", "getopts :a: o -a; echo \"$? $o $OPTARG\"", "0 : a\n")
case("getopts_colon_is_no_letter", "getopts :a: o -:; echo \"$? $o $OPTARG\"", "0 ? :\n",
     differs="dash takes the leading colon of the option string as a letter")
case("getopts_optind_reset", "getopts a o -a; OPTIND=1; getopts b o -b; echo $o $OPTIND", "b 2\n")
case("getopts_lone_dash_is_operand", "getopts a o -; echo \"$? $o $OPTIND\"", "1 ? 1\n")
case("getopts_usage", "getopts a; echo $?", "2\n",
     err="sh: getopts: line 1: usage: getopts optstring var [arg]\n", differs="messages")
case("getopts_readonly_variable", "readonly o; getopts a o -a; echo $? $OPTIND", "2 1\n",
     err="sh: getopts: line 1: o: is read only\n", differs="dash returns 1 and goes on")

# hash and type.
case("hash_lists_used_programs", "PATH=/bin:/usr/bin; ls >/dev/null; hash; hash -r; hash; echo .",
     "/bin/ls\n.\n")
case("hash_marks_after_cd", "PATH=/bin:/usr/bin; ls >/dev/null; cd /; hash", "/bin/ls*\n")
case("hash_names_looked_up", "PATH=/bin:/usr/bin; hash ls; hash; hash nosuch_q; echo $?",
     "/bin/ls\n1\n", err="sh: hash: line 1: nosuch_q: not found\n", differs="messages")
case("type_kinds", "f() { :; }; type cd exit if f", "cd is a shell builtin\n"
     "exit is a special shell builtin\nif is a shell keyword\nf is a shell function\n")
case("type_program_then_tracked", "PATH=/bin:/usr/bin; type ls; ls >/dev/null; type ls",
     "ls is /bin/ls\nls is a tracked alias for /bin/ls\n")
case("type_not_found_status", "type nosuch_q cd; echo $?", "nosuch_q: not found\ncd is a shell builtin\n127\n")
case("type_path_with_slash", "type ./x ./none; echo $?", "./x is ./x\n./none: not found\n127\n",
     setup=tree(files=["x"]))
case("type_terse", "f() { :; }; PATH=/bin; type -t ls cd f if nosuch_q; echo $?",
     "/bin/ls\ncd\nf\nif\n127\n", differs="dash takes -t as a name")

# times, ulimit and umask.
case("times_two_lines", "times", Re(r"\d+m\d+\.\d{3}s \d+m\d+\.\d{3}s\n\d+m\d+\.\d{3}s \d+m\d+\.\d{3}s\n\Z"),
     differs="dash shows six decimals")
case("ulimit_open_files", "ulimit -n 64; ulimit -n; ulimit -S -n 32; ulimit -n; ulimit -H -n",
     "64\n32\n64\n")
case("ulimit_units", "ulimit -S -f 1000; ulimit -f; ulimit -c 10; ulimit -c; ulimit -S -f unlimited; ulimit",
     "1000\n10\nunlimited\n")
case("ulimit_all", "ulimit -n 50; ulimit -a | sed -n '1p;9p;$p' | sed 's/ [^ ]*$//'",
     "time(seconds)       \nnofiles             \nlocks               \n",
     differs="dash names the resources with their letters")
case("ulimit_bad_number", "ulimit -n 1x; echo $?; ulimit -n 99999999999999999999; echo $?",
     "2\n2\n", err="sh: ulimit: line 1: bad number\nsh: ulimit: line 1: bad number\n",
     differs="a value too big for the limit is refused, not wrapped")
case("ulimit_too_many_arguments", "ulimit -n 1 2; echo $?; ulimit -a 1; echo $?", "2\n2\n",
     err="sh: ulimit: line 1: too many arguments\nsh: ulimit: line 1: too many arguments\n",
     differs="messages")
case("umask_octal_and_symbolic", "umask 022; umask; umask -S; umask g-x,o=; umask; umask -S",
     "0022\nu=rwx,g=rx,o=rx\n0037\nu=rwx,g=r,o=\n")
case("umask_all_and_none", "umask 0777; umask -S; umask a=rwx; umask; umask u=rx; umask",
     "u=,g=,o=\n0000\n0200\n")
case("umask_applies_to_new_files", "umask 077; >f; stat -c %a f; umask 027; mkdir d; stat -c %a d",
     "600\n750\n")
case("umask_bad_octal", "umask 022; umask 8; echo $?; umask 028; echo $?; umask", "2\n2\n0022\n",
     err="sh: umask: line 1: Illegal number: 8\nsh: umask: line 1: Illegal number: 028\n",
     differs="messages")
case("umask_bad_mode", "umask u=q; echo $?", "2\n", err="sh: umask: line 1: illegal mode: u=q\n",
     differs="messages")

run_cases([Case(name, "sh", ["-c", script], argv0="sh", out=out, err=err, status=status,
                setup=setup, stdin=stdin)
           for (name, script, out, status, err, differs, setup, stdin) in CASES])

# The same rows under dash, where this shell and POSIX agree.
if have("dash"):
    for (name, script, out, status, err, differs, setup, stdin) in CASES:
        if differs:
            continue
        with tempfile.TemporaryDirectory(prefix="omni-dash-") as tmp:
            if setup:
                setup(tmp)
            p = subprocess.run(["dash", "-c", script], cwd=tmp, input=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
            want = out.encode() if isinstance(out, str) else out
            ok = want.matches(p.stdout) if isinstance(want, Re) else p.stdout == want
            check("dash_agrees_" + name, ok and p.returncode == status,
                  "dash gave status %d out %r" % (p.returncode, p.stdout))
finish()
