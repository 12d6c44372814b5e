"""cat: files and standard input in order, failing files reported, write errors."""
import os

from harness import Case, Re, finish, run_cases, write_file

BIG = bytes(range(256)) * 4099  # past any buffer size, NULs included


def files(tmp):
    write_file(tmp + "/a", b"A\n")
    write_file(tmp + "/b", b"B")
    write_file(tmp + "/empty", b"")
    write_file(tmp + "/big", BIG)
    os.mkdir(tmp + "/dir")


FULL_STDOUT = ["sh", "-c", 'exec "$0" "$@" >/dev/full']

run_cases([
    Case("no_files_copies_stdin", "cat", [], stdin=b"in\0put", out=b"in\0put"),
    Case("dash_is_stdin", "cat", ["-"], stdin=b"x", out=b"x"),
    Case("stdin_between_files", "cat", ["a", "-", "b"], setup=files, stdin=b"-in-",
         out=b"A\n-in-B"),
    Case("u_is_accepted", "cat", ["-u", "a", "empty", "b"], setup=files, out=b"A\nB"),
    Case("big_file_exact", "cat", ["big"], setup=files, out=BIG),
    Case("missing_file_reported_rest_copied", "cat", ["missing", "a"], setup=files, out=b"A\n",
         err=b"cat: can't open 'missing': No such file or directory\n", status=1),
    Case("directory_is_read_error", "cat", ["dir", "b"], setup=files, out=b"B",
         err=b"cat: read error: Is a directory\n", status=1),
    Case("full_device_is_write_error", "cat", ["a"], setup=files, wrap=FULL_STDOUT,
         err=b"cat: write error: No space left on device\n", status=1),
    Case("unknown_option_shows_usage", "cat", ["-x"], out=b"",
         err=Re(rb"Usage: cat \[-u\] \[FILE\]\.\.\.\n\n$"), status=1),
])
finish()
