"""getopt: normalised output, sh and tcsh quoting, compatibility mode and errors.

Rows of SAME are compared with util-linux getopt (short options only): standard
output, standard error and status must be equal. Rows of OURS have fixed
expectations, mostly where our layout or status deliberately differs.
"""
import os
import subprocess

from harness import Case, Re, check, finish, run, run_cases

BASE = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
COMPAT = dict(BASE, GETOPT_COMPATIBLE="1")
POSIX = dict(BASE, POSIXLY_CORRECT="1")

ODD = ["it's", "a b", "", "x!y", "tab\there", "new\nline", "$HOME", "'", "*", "~"]

SAME = [
    ("compat_plain", ["ab:", "-a", "-b", "x", "file"], BASE),
    ("compat_permutes", ["ab:", "file", "-a", "-bx"], BASE),
    ("compat_strips_dash_plus", ["+-ab", "-a", "x", "-b"], BASE),
    ("compat_env_with_dash", ["-ab:", "-a", "-b", "x y"], COMPAT),
    ("compat_env_no_args", [], COMPAT),
    ("compat_unknown", ["a", "-z", "f"], BASE),
    ("quoted_arguments", ["-o", "ab:", "--", "-a", "-b", "x", "file"], BASE),
    ("quotes_single_quote", ["-o", "ab:", "--", "-a", "it's"], BASE),
    ("quotes_odd_words", ["-o", "a", "--"] + ODD + ["back\\slash"], BASE),
    ("quotes_odd_option_args", ["-o", "b:", "--"] + [w for x in ODD for w in ("-b", x)], BASE),
    ("tcsh_quoting", ["-s", "tcsh", "-o", "a", "--", "x!"], BASE),
    ("tcsh_odd_words", ["-s", "tcsh", "-o", "b:", "--"] + ODD + ["-b", "v\x0bw f\x0cg r\rs"], BASE),
    ("csh_is_tcsh", ["-s", "csh", "-o", "a", "--", "x! y"], BASE),
    ("bash_is_sh", ["-s", "bash", "-o", "a", "--", "x! y"], BASE),
    ("sh_is_sh", ["-s", "sh", "-o", "a", "--", "x! y"], BASE),
    ("unquoted", ["-u", "-o", "a", "--", "a b", "-a"], BASE),
    ("unquoted_tcsh_last_wins_u", ["-s", "tcsh", "-u", "-o", "a", "--", "x!"], BASE),
    ("clustered_options", ["-o", "abc:", "--", "-abcv", "-cw", "-c", "u"], BASE),
    ("optional_argument", ["-o", "a::", "--", "-a", "-ax", "x"], BASE),
    ("permutes_operands", ["-o", "a", "--", "x", "-a", "y", "-a"], BASE),
    ("double_dash_ends_options", ["-o", "a", "--", "-a", "--", "-a"], BASE),
    ("plus_stops_at_operand", ["-o", "+a", "--", "x", "-a"], BASE),
    ("posixly_correct_stops", ["-o", "a", "--", "x", "-a"], POSIX),
    ("dash_returns_in_order", ["-o", "-a", "--", "x", "-a", "y"], BASE),
    ("optstring_operand", ["-q", "ab:", "-a", "-b", "v"], BASE),
    ("unknown_option", ["-o", "a", "--", "-z", "-a"], BASE),
    ("missing_argument", ["-o", "ab:", "--", "-a", "-b"], BASE),
    ("colon_silences_missing", ["-o", ":ab:", "--", "-b"], BASE),
    ("quiet_errors", ["-q", "-o", "a", "--", "-z", "-a"], BASE),
    ("quiet_output_error", ["-Q", "-o", "a", "--", "-z"], BASE),
    ("quiet_output_fine", ["-Q", "-o", "a", "--", "-a", "x"], BASE),
    ("quiet_both", ["-qQ", "-o", "a", "--", "-z"], BASE),
    ("name_in_messages", ["-n", "myscript", "-o", "a", "--", "-z"], BASE),
    ("test_option", ["-T"], BASE),
    ("test_option_after_others", ["-o", "a", "-T", "--", "-a"], BASE),
    ("no_arguments_after", ["-o", "a"], BASE),
    # Letter 1 is what the scanner returns for an in-order operand; as an option it has no text.
    ("letter_one_as_option", ["-o", "\x01a", "--", "-\x01", "-a"], BASE),
]

def util_linux(args, env):
    return subprocess.run(["getopt"] + args, executable="/usr/bin/getopt", env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


for name, args, env in SAME:
    theirs = util_linux(args, env)
    ours = run("getopt", *args, env=env)
    check("as_util_linux_" + name, (ours.status, ours.out, ours.err) ==
          (theirs.returncode, theirs.stdout, theirs.stderr),
          "ours %r\n  util-linux %r" % (ours, (theirs.returncode, theirs.stdout, theirs.stderr)))

# util-linux only says more (a hint after its message) or ends with 2 where we end with 1.
usage = Re(rb"\nUsage: getopt ")
run_cases([
    Case("missing_optstring", "getopt", ["-q"], env=BASE, status=1,
         err="getopt: missing optstring argument\n"),
    Case("nothing_at_all", "getopt", [], env=BASE, status=1,
         err="getopt: missing optstring argument\n"),
    Case("unknown_shell", "getopt", ["-s", "ksh", "-o", "a", "--", "x y", "-a"], env=BASE,
         out=" -a -- 'x y'\n", err="getopt: unknown shell 'ksh', assuming bash\n"),
    Case("own_unknown_option", "getopt", ["-x", "a"], env=BASE, status=1, err=usage),
    Case("own_missing_argument", "getopt", ["-o"], env=BASE, status=1, err=usage),
    # A backslash is kept as it is in tcsh quoting too (util-linux doubles it).
    Case("tcsh_keeps_backslash", "getopt", ["-s", "tcsh", "-o", "a", "--", "a\\b"], env=BASE,
         out=" -- 'a\\b'\n"),
    Case("empty_optstring", "getopt", ["-o", "", "--", "a"], env=BASE, out=" -- 'a'\n"),
    Case("tcsh_newline_is_backslash_n", "getopt", ["-s", "tcsh", "-o", "a", "--", "a\nb"],
         env=BASE, out=" -- 'a\\nb'\n"),
    Case("long_word", "getopt", ["-o", "a", "--", "'" * 50000], env=BASE,
         out=" -- '" + "'\\''" * 50000 + "'\n"),
    Case("write_error", "getopt", ["-o", "a", "--", "-a"], env=BASE, status=1,
         wrap=["sh", "-c", 'exec "$0" "$@" >/dev/full'],
         err="getopt: standard output: No space left on device\n"),
])

# What getopt prints, a shell reads back as the same words.
words = ["-a", "-b", "it's \"odd\"", "--", "x!", "$(false)", "a\tb\nc", ""]
r = run("getopt", "-o", "ab:", "--", *words, env=BASE)
back = subprocess.run(["sh", "-c", 'eval set -- "$1"; printf "<%s>" "$@"', "sh",
                       r.out.decode()], stdout=subprocess.PIPE).stdout
check("sh_reads_back_words", back == b"<-a><-b><it's \"odd\"><-->" +
      b"".join(b"<%s>" % w.encode() for w in words[4:]), repr(back))
finish()
