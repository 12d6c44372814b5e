#!/usr/bin/env python3
"""Boots the board in the foreground: the start-up show, then power-off.

  tools/board/demo.py [--shell] [--build build-mips]

With --shell the console stays at a login shell of the board; leave qemu with
Ctrl-A X (or type poweroff).
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board  # noqa: E402

INITTAB = """::sysinit:/etc/init.d/rcS
::once:/etc/init.d/demo
::ctrlaltdel:/sbin/reboot
::shutdown:/bin/echo "The board is going down."
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shell", action="store_true")
    parser.add_argument("--build", default=os.path.join(board.TOP, "build-mips"))
    args = parser.parse_args()
    kernel = board.kernel_dir()
    tab = INITTAB
    if args.shell:
        tab = INITTAB.replace("::once:/etc/init.d/demo",
                              "::once:/bin/sh -c 'DEMO_SHELL=1 exec /etc/init.d/demo'") + \
            "ttyS0::askfirst:-/bin/sh\n"
    work = os.path.join(args.build, "demo")
    initrd = board.make_root(work, os.path.join(args.build, "omnibin"),
                             modules=os.path.join(kernel, "modules"),
                             adds=[(os.path.join(HERE, "demo.sh"), "/etc/init.d/demo")],
                             files={"/etc/inittab": (tab, 0o644)})
    print("demo: booting the board (qemu-system-mips -M malta, kernel %s); leave with Ctrl-A X"
          % open(os.path.join(kernel, "release")).read().strip(), flush=True)
    argv = board.qemu_argv(kernel, initrd, append="quiet")
    status = subprocess.call(argv)
    print("demo: the board is off (qemu status %d)" % status)
    sys.exit(status)


if __name__ == "__main__":
    main()
