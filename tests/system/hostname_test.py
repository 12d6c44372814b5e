"""hostname and dnsdomainname in a fresh UTS namespace, with fixture /etc/hosts (and an
nsswitch.conf that keeps the lookup to that file) bound over the real ones."""
import os
import shlex
import shutil
import tempfile

from harness import Case, applet, as_user, finish, namespace_wrap, require_root, run_cases

require_root()

fixture = tempfile.mkdtemp(prefix="omni-hosts-")
FILES = {
    "hosts": "127.0.0.1 localhost\n10.1.2.3 box1.example.org box1\n10.9.9.9 plain\n"
             "10.4.4.4 deep.sub.example.net deep\n",
    "nsswitch.conf": "hosts: files\n",
    "names": "# the name of this box\n\n   \t\n  box1   # set at build time\n",
    "several": "first\n# skipped\nsecond\n\tthird\n",
    "comments_only": "# nothing here\n\n",
    "too_long": "x" * 65 + "\n",
}
for name, text in FILES.items():
    with open(os.path.join(fixture, name), "w") as f:
        f.write(text)


def uts(name, then=None):
    """Words that run a command in a new UTS namespace named `name`; `then` is a command
    of ours run first, whose failure ends the run with its status."""
    setup = "printf %s " + shlex.quote(name) + " > /proc/sys/kernel/hostname"
    if then:
        setup += " && " + " ".join(shlex.quote(w) for w in then) + " || exit $?"
    return namespace_wrap(uts=True, setup=setup, binds={
        fixture + "/hosts": "/etc/hosts", fixture + "/nsswitch.conf": "/etc/nsswitch.conf"})


HOSTNAME = applet("hostname")


def f(name):
    return os.path.join(fixture, name)


run_cases([
    Case("prints_name", "hostname", [], wrap=uts("box1"), out=b"box1\n"),
    Case("v_is_ignored", "hostname", ["-v"], wrap=uts("box1"), out=b"box1\n"),
    Case("full_name", "hostname", ["-f"], wrap=uts("box1"), out=b"box1.example.org\n"),
    Case("short_name", "hostname", ["-s"], wrap=uts("box1"), out=b"box1\n"),
    Case("short_cuts_at_first_dot", "hostname", ["-s"], wrap=uts("deep"), out=b"deep\n"),
    Case("domain", "hostname", ["-d"], wrap=uts("box1"), out=b"example.org\n"),
    Case("domain_after_first_dot", "hostname", ["-d"], wrap=uts("deep"),
         out=b"sub.example.net\n"),
    Case("addresses", "hostname", ["-i"], wrap=uts("box1"), out=b"10.1.2.3 \n"),
    Case("full_wins_over_short", "hostname", ["-s", "-f"], wrap=uts("box1"),
         out=b"box1.example.org\n"),
    Case("short_wins_over_domain", "hostname", ["-d", "-s"], wrap=uts("box1"), out=b"box1\n"),
    Case("domain_wins_over_addresses", "hostname", ["-i", "-d"], wrap=uts("box1"),
         out=b"example.org\n"),
    Case("dnsdomainname", "dnsdomainname", [], wrap=uts("box1"), out=b"example.org\n"),
    Case("dnsdomainname_no_dot_prints_nothing", "dnsdomainname", [], wrap=uts("plain"),
         out=b""),
    Case("domain_no_dot_prints_nothing", "hostname", ["-d"], wrap=uts("plain"), out=b""),
    Case("unknown_host_is_fatal", "hostname", ["-f"], wrap=uts("ghost"), status=1,
         err=b"hostname: ghost: Unknown host\n"),
    Case("sets_from_operand", "hostname", [], wrap=uts("box1", [HOSTNAME, "gw-7"]),
         out=b"gw-7\n"),
    Case("sets_from_file_with_comments", "hostname", [],
         wrap=uts("old", [HOSTNAME, "-F", f("names")]), out=b"box1\n"),
    Case("file_last_name_wins", "hostname", [], wrap=uts("old", [HOSTNAME, "-F", f("several")]),
         out=b"third\n"),
    Case("file_of_comments_keeps_name", "hostname", [],
         wrap=uts("old", [HOSTNAME, "-F", f("comments_only")]), out=b"old\n"),
    Case("file_wins_over_operand", "hostname", [],
         wrap=uts("old", [HOSTNAME, "-F", f("names"), "other"]), out=b"box1\n"),
    Case("missing_file_is_fatal", "hostname", ["-F", f("missing")], wrap=uts("old"), status=1,
         err=("hostname: can't open '%s': No such file or directory\n" % f("missing")).encode()),
    Case("name_too_long", "hostname", ["-F", f("too_long")], wrap=uts("old"), status=1,
         err=b"hostname: sethostname: Invalid argument\n"),
    Case("unprivileged_cannot_set", "hostname", ["newname"],
         wrap=uts("old") + as_user(), status=1,
         err=b"hostname: sethostname: Operation not permitted\n"),
    Case("empty_name_prints_question_mark", "hostname", [], wrap=uts("x", [HOSTNAME, ""]),
         out=b"?\n"),
])
shutil.rmtree(fixture)
finish()
