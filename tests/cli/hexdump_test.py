"""hexdump: layouts against util-linux, multi-byte units in the binary's own byte order,
duplicate suppression, the end address, the format compiler's errors and its safe form,
read and write errors and slow pipes."""
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time

from harness import Case, Re, applet, check, finish, run, run_cases, write_file

PEER = "/usr/bin/hexdump"


def binary_order():
    """'<' or '>': the byte order of the executable under test, read from its ELF header
    (under emulation it is not the order of the machine running these scripts)."""
    with open(os.path.realpath(applet("hexdump")), "rb") as f:
        ident = f.read(6)
    return "<" if ident[5] == 1 else ">"


ORDER = binary_order()
NATIVE = ORDER == ("<" if struct.pack("=H", 1) == b"\x01\x00" else ">")


def peer_usable():
    try:
        out = subprocess.run([PEER, "--version"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT).stdout
    except OSError:
        return False
    return b"util-linux" in out


HAVE_PEER = peer_usable()

FIXTURES = {
    "empty": b"",
    "abc": b"abc",
    "abc_nl": b"abc\n",
    "sixteen": b"abcdefghijklmnop",
    "zero4": b"\0" * 4,
    "zero64": b"\0" * 64,
    "all_bytes": bytes(range(256)),
    "text": b"hello world\n\tdone\r\n\x00\x7f\x80\xff\x0b\x0c\x07\x08 tail",
    "dups_short_tail": b"A" * 48 + b"B" * 16 + b"A" * 16 + b"A" * 5,
    "random": random.Random(9).randbytes(1000),
}

# Formats whose units are single bytes: the output cannot depend on byte order.
BYTE_LAYOUTS = [
    ["-C"], ["-b"], ["-c"], ["-C", "-v"], ["-C", "-n", "20"], ["-C", "-s", "5"],
    ["-b", "-s", "3", "-n", "7"], ["-c", "-n", "0"], ["-b", "-c"], ["-e", '"%_ad\\n"', "-C"],
    ["-e", '/1 "%02x"', "-e", '"|" 4/1 "%_p" "|\\n"'],
    ["-e", '4/1 "%02x" "\\n"'],
    ["-e", '/1 "%#o "'],
    ["-e", '16/1 "%_u " "\\n"'],
    ["-e", '16/1 "%3_c" "\\n"'],
    ["-e", '"%_ad: " 8/1 "%_p" "\\n"'],
    # Not "%d" of single bytes: util-linux sign-extends them, this hexdump never does.
    ["-e", '2/1 "%+u" "\\n"'],
    ["-e", '/1 "% 4x"'],
    ["-e", '1/4 "%s|"'],
    ["-e", '"%.3s|"'],
    ["-e", '8/1 "%02X" "\\n"', "-e", '"%_Ax\\n"'],
    ["-e", '"%07.7_ax " 16/1 "%-4c" "\\n"'],
    ["-e", '"%08.8_Ao"', "-e", '"%06_ao|" 8/1 "%_p" "|\\n"'],
    ["-e", '/1 "%5.3x|"', "-e", '/1 "%.0o|"', "-e", '/1 "%03.1u|"', "-e", '/1 "%-3X\\n"'],
]
# Formats with 2-, 4- and 8-byte units: compared only when util-linux shares our byte order.
WORD_LAYOUTS = [
    [], ["-d"], ["-o"], ["-x"], ["-x", "-v"], ["-C", "-x"],
    ["-e", '"%d" "\\n"'],
    ["-e", '/2 "%6d" "\\n"'],
    ["-e", '/2 "%-6u|" "\\n"'],
    ["-e", '/4 "%#x\\n"'],
    ["-e", '"[%08.8_ax]" 4/4 " %08x" "\\n"'],
    ["-e", '4 "%x %x" "\\n"'],
    ["-e", '/8 "%e\\n"'],
    ["-e", '/4 "%8.3f\\n"'],
    ["-e", '4/1 "%02x" "\\n"', "-e", '"%08x\\n"'],
]


def peer_cases():
    if not HAVE_PEER:
        check("peer_util_linux_hexdump_present", True)
        print("SKIP peer comparison: util-linux hexdump not found")
        return
    layouts = BYTE_LAYOUTS + (WORD_LAYOUTS if NATIVE else [])
    for args in layouts:
        for name, data in FIXTURES.items():
            want = subprocess.run([PEER] + args, input=data, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            got = run("hexdump", *args, stdin=data)
            check("same_as_util_linux %s %s" % (" ".join(args), name),
                  got.out == want.stdout and got.status == want.returncode,
                  "args %r input %s\n  ours   %r\n  theirs %r" % (args, name, got.out, want.stdout))

    # Skips that swallow whole named files: every later block keeps its true offset.
    tmp = tempfile.mkdtemp(prefix="hexdump-skip.")
    write_file(tmp + "/t10", b"0123456789")
    write_file(tmp + "/all", bytes(range(256)))
    for names in (["t10", "all"], ["t10", "t10", "all"], ["all", "t10", "all"]):
        for skip in ("0", "5", "10", "12", "20", "30", "266", "600"):
            for layout in (["-C"], ["-b"], ["-e", '"%_ad:" 7/1 " %02x" "\\n"']):
                args = layout + ["-s", skip] + names
                want = subprocess.run([PEER] + args, cwd=tmp, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
                got = run("hexdump", *args, cwd=tmp)
                check("same_as_util_linux_after_skip %s" % " ".join(args),
                      got.out == want.stdout and got.status == want.returncode,
                      "args %r\n  ours   %r\n  theirs %r" % (args, got.out, want.stdout))
    shutil.rmtree(tmp)


def word_lines(data, lead, conv, width, signed=False):
    """The 8/2 layouts of -d, -o, -x and the default, with words in the binary's order."""
    out = []
    padded = data + b"\0" * (-len(data) % 16)
    for start in range(0, len(data), 16):
        parts = []
        for i in range(8):
            at = start + 2 * i
            if at < len(data):
                (value,) = struct.unpack(ORDER + ("h" if signed else "H"), padded[at:at + 2])
                parts.append(lead + conv % value + " ")
            else:
                parts.append(lead + " " * width + " ")
        parts[-1] = parts[-1][:-1]
        out.append("%07x " % start + "".join(parts) + "\n")
    if data:
        out.append("%07x\n" % len(data))
    return "".join(out).encode()


def unpack_all(code, data):
    size = struct.calcsize(code)
    return [struct.unpack(ORDER + code, data[i:i + size])[0] for i in range(0, len(data), size)]


WORDS = bytes([0x61, 0x62, 0x63, 0x00, 0xFF, 0xFE, 0x01, 0x80, 0x00, 0x00, 0x7F, 0xFF,
               0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE])
FLOATS = struct.pack(ORDER + "dd", 1.5, -2.25e10) + struct.pack(ORDER + "ff", 0.1, 3.0)


def lines(fmt, values):
    return "".join(fmt % v for v in values).encode()


# Expected texts built from the binary's byte order; they hold on every target.
byte_order_cases = [
    Case("default_words_in_own_order", "hexdump", [], stdin=WORDS,
         out=word_lines(WORDS, "", "%04x", 4)),
    Case("x_words_in_own_order", "hexdump", ["-x"], stdin=WORDS,
         out=word_lines(WORDS, "   ", "%04x", 4)),
    Case("d_words_in_own_order", "hexdump", ["-d"], stdin=WORDS,
         out=word_lines(WORDS, "  ", "%05u", 5)),
    Case("o_words_in_own_order", "hexdump", ["-o"], stdin=WORDS,
         out=word_lines(WORDS, " ", "%06o", 6)),
    Case("abc_default_second_word_zero_filled", "hexdump", [], stdin=b"abc",
         out=word_lines(b"abc", "", "%04x", 4)),
    Case("signed_16_bit_is_sign_extended", "hexdump", ["-e", '/2 "%d\\n"'], stdin=WORDS[:16],
         out=lines("%d\n", unpack_all("h", WORDS[:16]))),
    Case("unsigned_16_bit", "hexdump", ["-e", '/2 "%u\\n"'], stdin=WORDS[:16],
         out=lines("%u\n", unpack_all("H", WORDS[:16]))),
    Case("signed_32_bit_default_size", "hexdump", ["-e", '"%d\\n"'], stdin=WORDS[:16],
         out=lines("%d\n", unpack_all("i", WORDS[:16]))),
    Case("hex_32_bit", "hexdump", ["-e", '/4 "%08x\\n"'], stdin=WORDS[:16],
         out=lines("%08x\n", unpack_all("I", WORDS[:16]))),
    Case("one_byte_d_not_sign_extended", "hexdump", ["-e", '/1 "%d "'], stdin=b"\xff\x80\x7f",
         out=b"255 128 127 "),
    Case("doubles_in_own_order", "hexdump", ["-e", '/8 "%e\\n"', "-n", "16"], stdin=FLOATS,
         out=lines("%e\n", unpack_all("d", FLOATS[:16]))),
    Case("floats_widened", "hexdump", ["-e", '/4 "%.6f\\n"', "-s", "16", "f"],
         setup=lambda d: write_file(d + "/f", FLOATS),
         out=lines("%.6f\n", unpack_all("f", FLOATS[16:]))),
]

def c_line(address, data):
    """One line of -C, built by hand from its layout."""
    def half(part):
        return "".join("%02x " % b for b in part).ljust(24)[:-1]
    text = "".join(chr(b) if 32 <= b < 127 else "." for b in data)
    return ("%08x  " % address + half(data[:8]) + "  " + half(data[8:16]) + "  |" + text +
            "|\n").encode()


C_LINE = (b"00000000  61 62 63 0a" + b" " * 39 + b"|abc.|\n00000004\n")
dup_cases = [
    Case("C_sixteen_letters", "hexdump", ["-C"], stdin=b"abcdefghijklmnop",
         out=b"00000000  61 62 63 64 65 66 67 68  69 6a 6b 6c 6d 6e 6f 70  |abcdefghijklmnop|\n"
             b"00000010\n"),
    Case("C_short_line_keeps_widths", "hexdump", ["-C"], stdin=b"abc\n", out=C_LINE),
    Case("zero_blocks_collapse_to_star", "hexdump", ["-C"], stdin=b"\0" * 64,
         out=b"00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
             b"*\n00000040\n"),
    Case("v_shows_every_block", "hexdump", ["-C", "-v"], stdin=b"\0" * 64,
         out=(b"%08x  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n" * 4
              % (0, 16, 32, 48)) + b"00000040\n"),
    Case("empty_input_prints_nothing", "hexdump", ["-C"], stdin=b"", out=b""),
    # A short input of zero bytes is data, not a copy of the zero-filled buffer.
    Case("short_zero_input_is_shown", "hexdump", ["-C"], stdin=b"\0" * 5,
         out=c_line(0, b"\0" * 5) + b"00000005\n"),
    # A short last block equal to the start of the one before is still shown.
    Case("short_tail_equal_to_previous_is_shown", "hexdump", ["-C"], stdin=b"A" * 36,
         out=b"00000000  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41  |AAAAAAAAAAAAAAAA|\n"
             b"*\n00000020  41 41 41 41" + b" " * 39 + b"|AAAA|\n00000024\n"),
    Case("suppressed_run_then_new_block", "hexdump", ["-e", '"%_ad " 4/1 "%c" "\\n"'],
         stdin=b"aaaaaaaaaaaabbbb", out=b"0 aaaa\n*\n12 bbbb\n"),
    Case("n_limits_length", "hexdump", ["-C", "-n", "3"], stdin=b"abcdef",
         out=b"00000000  61 62 63" + b" " * 42 + b"|abc|\n00000003\n"),
    Case("n_zero_reads_nothing", "hexdump", ["-C", "-n", "0"], stdin=b"abc", out=b""),
]


def two_files(d):
    write_file(d + "/a", b"0123456789")
    write_file(d + "/b", b"ABCDEFGH")


input_cases = [
    Case("s_beyond_first_file_goes_on", "hexdump", ["-C", "-s", "12", "a", "b"], setup=two_files,
         out=b"0000000c  43 44 45 46 47 48" + b" " * 33 + b"|CDEFGH|\n00000012\n"),
    Case("s_beyond_all_files_prints_address", "hexdump", ["-C", "-s", "100", "a"],
         setup=two_files, out=b"0000000a\n"),
    Case("s_with_suffix", "hexdump", ["-e", '"%_ad\\n" 1/1 ""', "-s", "1k", "big"],
         setup=lambda d: write_file(d + "/big", b"x" * 1030), out=b"1024\n*\n"),
    Case("s_on_pipe_is_fatal", "hexdump", ["-C", "-s", "1"], stdin=b"abc", status=1,
         out=b"", err=b"hexdump: stdin: Illegal seek\n"),
    Case("files_are_one_stream", "hexdump", ["-C", "a", "b"], setup=two_files,
         out=b"00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |0123456789ABCDEF|\n"
             b"00000010  47 48" + b" " * 45 + b"|GH|\n00000012\n"),
    Case("missing_file_warns_and_goes_on", "hexdump", ["-C", "nope", "b"], setup=two_files,
         status=1, err=b"hexdump: nope: No such file or directory\n",
         out=c_line(0, b"ABCDEFGH") + b"00000008\n"),
    Case("only_missing_file_reads_no_stdin", "hexdump", ["-C", "nope"], stdin=b"abc", status=1,
         out=b"", err=b"hexdump: nope: No such file or directory\n"),
    Case("read_error_ends_file_not_status", "hexdump", ["-C", "/proc/self/mem", "b"],
         setup=two_files, status=0, err=b"hexdump: /proc/self/mem: Input/output error\n",
         out=c_line(0, b"ABCDEFGH") + b"00000008\n"),
    Case("f_reads_formats_skipping_comments", "hexdump", ["-f", "fmt"],
         setup=lambda d: write_file(d + "/fmt", b"# comment\n\n   4/1 \"%02x\" \"\\n\"\n"),
         stdin=b"abcdefgh", out=b"61626364\n65666768\n"),
    Case("f_missing_file", "hexdump", ["-f", "nofile"], status=1,
         err=b"hexdump: can't open 'nofile': No such file or directory\n"),
    # Dumping with half of the formats would pass for a clean result.
    Case("f_read_error_is_fatal", "hexdump", ["-f", "/proc/self/mem"], stdin=b"abcd", status=1,
         err=b"hexdump: /proc/self/mem: Input/output error\n"),
    Case("unknown_option_shows_usage", "hexdump", ["-z"], status=1,
         err=Re(rb"Usage: hexdump \[-bcCdefnosvx\] FILE\.\.\.")),
    Case("n_bad_number", "hexdump", ["-n", "x"], status=1, err=b"hexdump: invalid number 'x'\n"),
]

# The format compiler: its own errors, and the safe form for printf texts it cannot
# pass through (the user's text is never a printf format).
format_cases = [
    Case("d_takes_four_bytes", "hexdump", ["-e", '"%d" "\\n"'], stdin=b"\0\0\0\0\1\1\1\1",
         out=b"0\n16843009\n"),
    Case("identical_blocks_star_in_any_format", "hexdump", ["-e", '"%d" "\\n"'], stdin=b"\0" * 12,
         out=b"0\n*\n"),
    Case("four_hex_bytes_per_line", "hexdump", ["-e", '4/1 "%02x" "\\n"'], stdin=b"\x01\x02\x03\x04\x05",
         out=b"01020304\n05      \n"),
    Case("trailing_blank_cut_on_last_repetition", "hexdump", ["-e", '16/1 "%02x " "|\\n"'],
         stdin=bytes(range(16)), out=b"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f|\n"),
    Case("ctrl_names", "hexdump", ["-e", '4/1 "%_u " "\\n"'], stdin=b"\x11\x0c\x7f\x80",
         out=b"dc1 ff del 80\n"),
    Case("c_escapes", "hexdump", ["-e", '3/1 "%_c " "\\n"'], stdin=b"\x0c\x80A", out=b"\\f 200 A\n"),
    Case("escapes_in_text", "hexdump", ["-e", '/1 "\\t\\q%c\\\\"'], stdin=b"x", out=b"\tqx\\"),
    Case("string_never_reads_past_its_count", "hexdump", ["-e", '/4 "%s|"'], stdin=b"abcdefgh",
         out=b"abcd|efgh|"),
    Case("string_stops_at_nul", "hexdump", ["-e", '/4 "%s|"'], stdin=b"ab\0d", out=b"ab|"),
    Case("string_precision_is_count", "hexdump", ["-e", '"%.2s|"'], stdin=b"abcde",
         out=b"ab|cd|e|"),
    Case("string_needs_count", "hexdump", ["-e", '"%s"'], status=1,
         err=b"hexdump: %s requires a precision or a byte count\n"),
    Case("string_with_byte_count_ok", "hexdump", ["-e", '1/4 "%s"'], stdin=b"wxyz", out=b"wxyz"),
    Case("bad_byte_count", "hexdump", ["-e", '2/4 "%c"'], status=1,
         err=b"hexdump: bad byte count for conversion character c\n"),
    Case("bad_byte_count_float", "hexdump", ["-e", '/2 "%f"'], status=1,
         err=b"hexdump: bad byte count for conversion character f\n"),
    Case("bad_conversion", "hexdump", ["-e", '"%y"'], status=1,
         err=b"hexdump: bad conversion character %y\n"),
    Case("percent_percent_is_bad", "hexdump", ["-e", '"%%"'], status=1,
         err=b"hexdump: bad conversion character %%\n"),
    Case("bad_underscore_conversion", "hexdump", ["-e", '"%_z"'], status=1,
         err=b"hexdump: bad conversion character %_z\n"),
    Case("multiple_with_byte_count", "hexdump", ["-e", '/4 "%x %x"'], status=1,
         err=b"hexdump: byte count with multiple conversion characters\n"),
    Case("iteration_count_with_two", "hexdump", ["-e", '4 "%x %x"'], stdin=b"", out=b""),
    Case("count_glued_to_quote", "hexdump", ["-e", '16/1'], status=1,
         err=b"hexdump: bad format {16/1}\n"),
    Case("count_before_quote_needs_blank", "hexdump", ["-e", '16/1"%x"'], status=1,
         err=b"hexdump: bad format {16/1\"%x\"}\n"),
    Case("unclosed_quote", "hexdump", ["-e", '"%x'], status=1, err=b"hexdump: bad format {\"%x}\n"),
    Case("errors_before_any_input", "hexdump", ["-e", '"%y"', "nope"], status=1,
         err=b"hexdump: bad conversion character %y\n"),
    # printf's own directives never get through: no %n, no *, no positional arguments.
    Case("no_store_directive", "hexdump", ["-e", '"%n"'], status=1,
         err=b"hexdump: bad conversion character %n\n"),
    Case("no_star_width", "hexdump", ["-e", '"%*d"'], status=1,
         err=b"hexdump: bad conversion character %*d\n"),
    Case("no_positional_argument", "hexdump", ["-e", '"%1$x"'], status=1,
         err=b"hexdump: bad conversion character %$x\n"),
    Case("flag_after_width_rejected", "hexdump", ["-e", '"%5-x"'], status=1,
         err=b"hexdump: bad conversion character %-x\n"),
    Case("long_modifier_kept_size_from_count", "hexdump", ["-e", '/1 "%lx."'], stdin=b"\xab\x01",
         out=b"ab.1."),
    Case("long_before_float_rejected", "hexdump", ["-e", '"%lf"'], status=1,
         err=b"hexdump: bad conversion character %lf\n"),
    Case("width_beyond_int_rejected", "hexdump", ["-e", '"%99999999999x"'], status=1,
         err=b"hexdump: bad format {\"%99999999999x\"}\n"),
    Case("iteration_beyond_int_rejected", "hexdump", ["-e", '99999999999 "%x"'], status=1,
         err=b"hexdump: bad format {99999999999 \"%x\"}\n"),
    Case("group_too_large_rejected", "hexdump", ["-e", '2000000000/4 "%x"'], status=1,
         err=b"hexdump: bad format {2000000000/4 \"%x\"}\n"),
    Case("wide_fields_are_padded", "hexdump", ["-e", '/1 "%300x|"'], stdin=b"\x01",
         out=b" " * 299 + b"1|"),
    Case("text_only_format_reads_nothing", "hexdump", ["-e", '"x\\n"'], stdin=b"abc", out=b""),
]


def slow_pipe_case(args, pieces, pause=0.15):
    """Feeds the pieces through a pipe with pauses, so every read returns a part."""
    proc = subprocess.Popen([applet("hexdump")] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for piece in pieces:
        proc.stdin.write(piece)
        proc.stdin.flush()
        time.sleep(pause)
    proc.stdin.close()
    out = proc.stdout.read()
    err = proc.stderr.read()
    proc.wait()
    return proc.returncode, out, err


def other_checks():
    data = b"abc\0efghijklmnopqrst" * 3
    whole = run("hexdump", "-C", stdin=data)
    status, out, err = slow_pipe_case(["-C"], [data[:3], data[3:17], data[17:18], data[18:]])
    check("slow_pipe_same_as_one_piece", status == 0 and out == whole.out and err == b"",
          "%r %r %r" % (status, out, err))
    status, out, err = slow_pipe_case(["-C", "-n", "5"], [b"ab", b"cdefgh"])
    check("slow_pipe_with_length_limit",
          out == c_line(0, b"abcde") + b"00000005\n", "%r" % out)
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([applet("hexdump"), "-C"], input=b"abc", stdout=full,
                              stderr=subprocess.PIPE)
    check("write_error_is_fatal", proc.returncode == 1 and
          proc.stderr == b"hexdump: standard output: No space left on device\n", repr(proc.stderr))
    big = random.Random(5).randbytes(300000)
    one = run("hexdump", "-C", stdin=big)
    check("large_input_end_address", one.out.endswith(b"000493e0\n") and
          one.out.count(b"\n") == 300000 // 16 + 1, one.out[-40:])


run_cases(byte_order_cases + dup_cases + input_cases + format_cases)
peer_cases()
other_checks()
finish()
