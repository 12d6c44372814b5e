"""The shell's start-up: arguments, options, script files, end of input."""
from harness import Case, run_cases, finish


def sh(name, args, **kw):
    kw.setdefault("argv0", "sh")
    return Case(name, "sh", args, **kw)


def write(path, text):
    def setup(tmp):
        with open(tmp + "/" + path, "w") as f:
            f.write(text)
    return setup


run_cases([
    sh("c_without_text", ["-c"], err="sh: -c requires an argument\n", status=2),
    sh("unknown_letter", ["-Q"], err="sh: illegal option -Q\n", status=2),
    sh("unknown_plus_letter", ["+Q", "-c", ":"], err="sh: illegal option +Q\n", status=2),
    sh("unknown_long_name", ["-o", "foo", "-c", ":"], err="sh: illegal option -o foo\n",
       status=2),
    sh("missing_script", ["nope"], err="sh: can't open 'nope'\n", status=2),
    sh("script_names_itself_in_errors", ["script"], setup=write("script", "\nfi\n"),
       err="script: line 2: syntax error: unexpected \"fi\"\n", status=2),
    sh("c_name_becomes_dollar_zero", ["-c", "fi", "myname"],
       err="myname: line 1: syntax error: unexpected \"fi\"\n", status=2),
    sh("unknown_long_option_ignored", ["--bogus", "--dump-tree", "-c", "x"],
       out='(simple "x")\n'),
    sh("options_after_c_marker", ["-c", "-x", "--dump-tree", "y"], out='(simple "y")\n'),
    sh("end_of_options", ["--", "script"], setup=write("script", "fi\n"),
       err="script: line 1: syntax error: unexpected \"fi\"\n", status=2),
    # ignoreeof answers fifty ends of input, the fifty-first ends the shell.
    sh("ignoreeof_answers_fifty_times", ["-I"], stdin=b"",
       err="\nUse \"exit\" to leave shell.\n" * 50, status=0),
    sh("ignoreeof_by_name", ["-o", "ignoreeof"], stdin=b"",
       err="\nUse \"exit\" to leave shell.\n" * 50, status=0),
    sh("stdin_without_tty_is_not_interactive", ["--dump-tree"], stdin=b"a\n",
       out='(simple "a")\n'),
    sh("verbose_echoes_lines", ["-v", "--dump-tree"], stdin=b"a\nb\n",
       out='(simple "a")\n(simple "b")\n', err=b"a\nb\n"),
])
finish()
