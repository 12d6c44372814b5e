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
# Output into a file (or appended to one that holds "old\n"); the check reads it back.
TO_FILE = ["sh", "-c", 'exec "$0" "$@" >out']
APPEND_TO_FILE = ["sh", "-c", 'printf "old\\n" >out && exec "$0" "$@" >>out']
# Input from a named pipe whose writer sends the big file; standard input a file.
FROM_FIFO = ["sh", "-c", 'mkfifo fifo && { cat big >fifo & } && exec "$0" "$@"']
STDIN_FILE = ["sh", "-c", 'exec "$0" "$@" <big']
# A reader that has gone, with SIGPIPE ignored: the write fails with EPIPE.
READER_GONE = ["bash", "-c", 'trap "" PIPE; "$0" "$@" | true; exit "${PIPESTATUS[0]}"']


def out_is(data):
    def check(tmp, result):
        with open(tmp + "/out", "rb") as f:
            got = f.read()
        return None if got == data else "out holds %d bytes, expected %d" % (len(got), len(data))
    return check


with open("/proc/sys/kernel/ostype", "rb") as f:
    OSTYPE = f.read()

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
    # The same bytes whatever the kinds of input and output.
    Case("big_file_to_file", "cat", ["big", "a"], setup=files, wrap=TO_FILE, out=b"",
         check=out_is(BIG + b"A\n")),
    Case("append_to_file", "cat", ["big", "-"], setup=files, wrap=APPEND_TO_FILE,
         stdin=b"tail", out=b"", check=out_is(b"old\n" + BIG + b"tail")),
    Case("stdin_pipe_to_file", "cat", [], setup=files, wrap=TO_FILE, stdin=BIG, out=b"",
         check=out_is(BIG)),
    Case("stdin_pipe_appended", "cat", [], setup=files, wrap=APPEND_TO_FILE, stdin=BIG, out=b"",
         check=out_is(b"old\n" + BIG)),
    Case("stdin_is_file", "cat", ["a", "-", "b"], setup=files, wrap=STDIN_FILE,
         out=b"A\n" + BIG + b"B"),
    Case("named_pipe", "cat", ["fifo", "b"], setup=files, wrap=FROM_FIFO, out=BIG + b"B"),
    Case("pseudo_file_of_size_0", "cat", ["/proc/sys/kernel/ostype"], out=OSTYPE),
    Case("big_file_to_full_device", "cat", ["big", "a"], setup=files, wrap=FULL_STDOUT,
         err=b"cat: write error: No space left on device\n" * 2, status=1),
    Case("stdin_pipe_to_full_device", "cat", [], stdin=BIG, wrap=FULL_STDOUT,
         err=b"cat: write error: No space left on device\n", status=1),
    Case("reader_gone", "cat", ["big"], setup=files, wrap=READER_GONE,
         err=b"cat: write error: Broken pipe\n", status=1),
    Case("unknown_option_shows_usage", "cat", ["-x"], out=b"",
         err=Re(rb"Usage: cat \[-u\] \[FILE\]\.\.\.\n\n$"), status=1),
])
finish()
