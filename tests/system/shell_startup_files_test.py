"""Start-up files of login shells, read through a fixture /etc/profile bound in a
private mount namespace."""
import os
import tempfile

from harness import check, finish, namespace_wrap, require_root, run

require_root()


def login_run(args, profile, dot_profile=None, argv0="sh"):
    with tempfile.TemporaryDirectory(prefix="omni-") as tmp:
        fixture = os.path.join(tmp, "profile")
        with open(fixture, "w") as f:
            f.write(profile)
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        if dot_profile is not None:
            with open(os.path.join(home, ".profile"), "w") as f:
                f.write(dot_profile)
        return run("sh", *args, argv0=argv0, cwd=home,
                   wrap=namespace_wrap(binds={fixture: "/etc/profile"}))


r = login_run(["-c", "echo main"], "echo etc\n", "echo dot\n", argv0="-sh")
check("dash_argv0_is_login", r.out == b"etc\ndot\nmain\n" and r.status == 0, repr(r))
r = login_run(["-l", "-c", "echo main"], "echo etc\n", "echo dot\n")
check("l_option_is_login", r.out == b"etc\ndot\nmain\n", repr(r))
r = login_run(["--login", "-c", "echo main"], "echo etc\n", "echo dot\n")
check("long_login_option", r.out == b"etc\ndot\nmain\n", repr(r))
r = login_run(["-c", "echo main"], "echo etc\n", "echo dot\n")
check("not_login_reads_nothing", r.out == b"main\n", repr(r))
r = login_run(["-l", "-c", "echo main"], "echo etc\n", None)
check("missing_dot_profile_skipped", r.out == b"etc\nmain\n" and r.err == b"", repr(r))
r = login_run(["-l", "-c", "echo main"], "echo etc\nfi\necho later\n", "echo dot\n")
check("error_in_profile_ends_script_shell",
      r.out == b"etc\n" and r.status == 2 and
      r.err == b"sh: syntax error: unexpected \"fi\"\n", repr(r))
finish()
