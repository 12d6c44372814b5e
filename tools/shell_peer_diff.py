#!/usr/bin/env python3
"""Random scripts run under our sh and under dash; prints every script whose output or
status differs. Words mix quoting and expansions (splitting, patterns, here-documents,
case, for); commands nest compound commands, jumps and statuses.

    tools/shell_peer_diff.py [build/bin/sh] [--seed N] [--count N] [--kind words|commands]

Known differences (arithmetic, $? in case bodies, echo escapes of dash) show up too:
read the script before calling a row a fault. Nothing here runs under ctest.
"""
import argparse
import os
import random
import subprocess
import tempfile

WORD_ATOMS = [
    "a", "b c", "'q r'", '"d e"', "$x", "$y", '"$x"', "${x#a}", "${y%?}", "${u:-w}",
    "${u-'s t'}", '"${u:-"z}"}"', "\\\\", "\\*", "*", "'*'", '"*"', "~", "~/k", ":~",
    "${x:+X}", '"${y#*\'|\'}"', "$(echo m n)", '"$(echo o  p)"', "`echo q`", "$@", '"$@"',
    "$*", '"$*"', "${#x}", "\\'", '\\"', "''", '""', '"${x%"b"}"', "${y##*[ ]}", ":", "=",
    "'\\\\'", '"\\\\"', '"\\$x"', "${x:-$y}", '"${u-$x}"', "${u:-~}", "[ab]", "?", "\\$",
]
PRELUDE = "HOME=/h; x='a b|c'; y='*y z'; set -- '1 2' 3; "


def word(rng, most=4):
    return "".join(rng.choice(WORD_ATOMS) for _ in range(rng.randint(1, most)))


def word_script(rng):
    form = rng.randint(0, 4)
    ifs = rng.choice(["", "IFS=:; ", "IFS=; ", "IFS=' |'; "])
    if form == 0:
        return PRELUDE + ifs + "printf '[%s]' " + word(rng) + "; echo"
    if form == 1:
        return PRELUDE + "v=" + word(rng) + "; printf '[%s]' \"$v\"; echo"
    if form == 2:
        return PRELUDE + "case " + word(rng) + " in " + word(rng, 2) + ") echo y;; *) echo n;; esac"
    if form == 3:
        return PRELUDE + "cat <<E\n" + word(rng).replace("'", "") + "\nE"
    return PRELUDE + ifs + "for i in " + word(rng) + "; do printf '<%s>' \"$i\"; done; echo"


SIMPLE = ["true", "false", "echo $?", "(exit 3)", "echo a", "! false", "x=$(exit 4)", "f", "g 2",
          "return 5", "break", "continue", "exit 6", "test -n \"$x\"", ": $(false)", "x=1"]


def command(rng, depth=0):
    if depth > 2:
        return rng.choice(SIMPLE)
    c = lambda: command(rng, depth + 1)
    forms = [
        lambda: "if %s; then %s; else %s; fi" % (c(), c(), c()),
        lambda: "for i in 1 2; do %s; %s; done" % (c(), c()),
        lambda: "while %s; do %s; break; done" % (c(), c()),
        lambda: "%s && %s" % (c(), c()),
        lambda: "%s || %s" % (c(), c()),
        lambda: "{ %s; %s; }" % (c(), c()),
        lambda: "( %s; %s )" % (c(), c()),
        lambda: "%s | %s" % (c(), c()),
        lambda: "case x in x) %s;; *) %s;; esac" % (c(), c()),
        lambda: "! %s" % c(),
        lambda: rng.choice(SIMPLE),
    ]
    return rng.choice(forms)()


def command_script(rng):
    pre = rng.choice(["", "set -e; ", "trap 'echo T$?' EXIT; "])
    return (pre + "f() { %s; echo f$?; }; g() { return $1; }; %s; echo end $?; %s; echo end2 $?"
            % (command(rng), command(rng), command(rng)))


def run(shell, script, cwd):
    r = subprocess.run(["timeout", "3", shell, "-c", script], capture_output=True, cwd=cwd)
    return r.returncode, r.stdout, r.stderr


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("shell", nargs="?", default=os.path.join(top, "build", "bin", "sh"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--kind", choices=["words", "commands"], default="words")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    make = word_script if a.kind == "words" else command_script
    differ = 0
    with tempfile.TemporaryDirectory(prefix="omni-peer-") as cwd:
        for name in ("f1", "f2", "ab"):
            open(os.path.join(cwd, name), "w").close()
        for _ in range(a.count):
            script = make(rng)
            ours, theirs = run(a.shell, script, cwd), run("dash", script, cwd)
            if ours[0] == theirs[0] == 124 or ours[:2] == theirs[:2]:
                continue
            differ += 1
            print(repr(script))
            print("  ours %d %r %r" % ours)
            print("  dash %d %r %r" % theirs)
    print("%d of %d differ" % (differ, a.count))


if __name__ == "__main__":
    main()
