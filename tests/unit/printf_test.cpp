// printf as the shell's builtin: run in-process with a pipe as standard output, it
// returns its status and never exits; rows marked as shared are checked against
// coreutils printf too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/diag.h"
#include "textutils/inprocess_entries.h"

namespace {

// The outputs are std::string so that NUL bytes survive, which the missing_char_is_nul row depends
// on. The initial status of -1 matches no expected value in the table.
struct Captured {
    int status = -1;
    std::string out, err;
};

// Reads until end of file and then closes the descriptor, so the caller must not use it again. End
// of file comes only when each write end of the pipe is closed; with one still open, read would
// block forever.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(fd);
    return text;
}

// The vector borrows the characters of name and args, so both must outlive it and stay unchanged.
// The closing null is part of size(), which is why argc is size() - 1.
std::vector<char *> argument_vector(const char *name, const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(name)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs printf_main with fds 1 and 2 on pipes; outputs here stay far below a pipe's size.
Captured run_printf(const std::vector<std::string> &args) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    // Text that gtest has left in the stdout buffer must reach the real output now, or it would
    // end up in the pipe and in the captured result.
    fflush(stdout);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(out_pipe[1], 1), dup2(err_pipe[1], 2);
    // After this, descriptors 1 and 2 are the only write ends, so restoring them below closes the
    // pipes for writing and lets drain see end of file.
    close(out_pipe[1]), close(err_pipe[1]);
    std::vector<char *> argv = argument_vector("printf", args);
    invoked_name = "printf";
    Captured c;
    c.status = printf_main((int)argv.size() - 1, argv.data());
    // The builtin shares this process's stdout buffer. Whatever is left in it has to go out while
    // descriptor 1 is still the pipe, or it would appear in the test's own output.
    fflush(stdout);
    dup2(saved_out, 1), dup2(saved_err, 2);
    close(saved_out), close(saved_err);
    c.out = drain(out_pipe[0]);
    c.err = drain(err_pipe[0]);
    return c;
}

// Returns only what the program writes to standard output; its messages go to /dev/null and its
// exit status is not compared.
std::string run_coreutils_printf(const std::vector<std::string> &args) {
    int out_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char *> argv = argument_vector("printf", args);
        execv("/usr/bin/printf", argv.data());
        // Reached only if execv fails. _exit leaves the child without flushing the stdio buffers
        // it inherited, which would repeat the parent's text.
        _exit(127);
    }
    // The parent's copy of the write end would keep the pipe open, and drain would never finish.
    close(out_pipe[1]);
    // Reading comes before waitpid, so a child that fills the pipe is not left blocked while the
    // parent waits for it.
    std::string out = drain(out_pipe[0]);
    int status;
    waitpid(pid, &status, 0);
    return out;
}

struct PrintfCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    bool as_coreutils;  // coreutils printf writes the same bytes
};

// A bad number prints as 0 (or gives width 0), sets status 1 and lets the run go on, so "%d|%d"
// with 5x and 7 prints "0|7". A bad conversion stops at once but keeps earlier text: "a%yb" prints
// "a". After \0, %b takes up to three octal digits: \0141 is 'a', and \01411 is 'a' followed by
// '1'. Expected texts with NUL bytes carry an explicit length, since a plain literal would end at
// the first NUL.
const PrintfCase printf_cases[] = {
    {"format_reused_for_each_argument", {"%s-", "a", "b", "c"}, "a-b-c-", "", 0, true},
    {"reuse_pads_missing_with_empty", {"%s=%s\n", "a", "b", "c"}, "a=b\nc=\n", "", 0, true},
    {"no_reuse_without_conversion", {"x\n", "a", "b"}, "x\n", "", 0, true},
    {"missing_integer_is_invalid", {"%d\n"}, "0\n", "printf: : invalid number\n", 1, false},
    {"width_and_precision", {"%5.2f|", "3.14159"}, " 3.14|", "", 0, true},
    {"quote_gives_character_code", {"%d", "'A"}, "65", "", 0, true},
    {"double_quote_too", {"%d", "\"a"}, "97", "", 0, true},
    {"negative_as_unsigned_hex", {"%x", "-1"}, "ffffffffffffffff", "", 0, true},
    {"negative_as_unsigned_decimal", {"%u", "-1"}, "18446744073709551615", "", 0, true},
    {"sixty_four_bit_signed", {"%d", "-9223372036854775808"}, "-9223372036854775808", "", 0, true},
    {"past_sixty_four_bits", {"%d", "9223372036854775808"}, "0",
     "printf: 9223372036854775808: invalid number\n", 1, false},
    {"hex_prefix", {"%d", "0x10"}, "16", "", 0, true},
    {"octal_prefix", {"%d", "010"}, "8", "", 0, true},
    {"plus_sign_and_blanks_accepted", {"%d|%d|%u|%x", "+42", " -42", "\t+7", " 255"},
     "42|-42|7|ff", "", 0, true},
    {"lone_plus_rejected", {"%d", "+"}, "0", "printf: +: invalid number\n", 1, false},
    {"trailing_junk_rejected", {"%d|%d", "5x", "7"}, "0|7", "printf: 5x: invalid number\n", 1,
     false},
    {"star_width", {"%*d", "4", "7"}, "   7", "", 0, true},
    {"star_width_and_precision", {"%*.*f|", "6", "1", "2.25"}, "   2.2|", "", 0, true},
    {"star_without_argument", {"%*d|"}, "0|", "printf: : invalid number\n", 1, false},
    {"bad_star_width", {"%*d|", "x", "3"}, "3|", "printf: x: invalid number\n", 1, false},
    {"invalid_conversion_stops", {"a%yb", "1"}, "a", "printf: %yb: invalid format\n", 1, false},
    {"lone_percent", {"%"}, "", "printf: %: invalid format\n", 1, false},
    {"end_inside_conversion", {"x%5"}, "x", "printf: %5: invalid format\n", 1, false},
    {"two_flags_rejected", {"%+-d", "1"}, "", "printf: %+-d: invalid format\n", 1, false},
    {"percent_percent", {"100%%\n"}, "100%\n", "", 0, true},
    {"length_letters_dropped", {"%ld %hd %zu %lld", "1", "2", "3", "4"}, "1 2 3 4", "", 0, true},
    {"flags", {"%+d|%-4d|% d|%#x|%05d", "5", "6", "7", "255", "42"}, "+5|6   | 7|0xff|00042", "", 0,
     true},
    {"octal_and_upper_hex", {"%o %X", "8", "255"}, "10 FF", "", 0, true},
    {"floats", {"%e %g %G %E", "1", "0.5", "1e-10", "2"}, "1.000000e+00 0.5 1E-10 2.000000E+00",
     "", 0, true},
    {"empty_float_is_zero", {"%.1f", ""}, "0.0", "", 0, true},
    {"bad_float", {"%.1f", "1.5x"}, "0.0", "printf: 1.5x: invalid number\n", 1, false},
    {"char_takes_first_byte", {"%c%c", "abc", "d"}, "ad", "", 0, true},
    {"missing_char_is_nul", {"%c"}, std::string("\0", 1), "", 0, true},
    {"string_precision", {"%.3s|%5s|%-5s|", "abcdef", "ab", "cd"}, "abc|   ab|cd   |", "", 0, true},
    {"escapes_in_format", {"\\101\\x42\\t\\n"}, "AB\t\n", "", 0, true},
    {"unknown_escape_kept", {"\\q\\xg"}, "\\q\\xg", "", 0, false},
    {"backslash_c_ends_output", {"a\\cb%s", "x"}, "a", "", 0, true},
    {"percent_b_decodes", {"%b|", "a\\tb\\101"}, "a\tbA|", "", 0, true},
    {"percent_b_c_ends_all_output", {"%b|%s\n", "x\\cy", "z", "w"}, "x", "", 0, true},
    {"percent_b_zero_takes_three_octal_digits", {"%b|", "\\0141", "\\01411", "\\0", "\\08"},
     std::string("a|a1|\0|\0" "8|", 10), "", 0, true},
    {"percent_b_without_argument", {"[%b]"}, "[]", "", 0, true},
    {"double_dash_skipped", {"--", "%s", "x"}, "x", "", 0, true},
    {"no_format", {}, "", "printf: usage: printf FORMAT [ARGUMENT...]\n", 2, false},
    {"only_double_dash", {"--"}, "", "printf: usage: printf FORMAT [ARGUMENT...]\n", 2, false},
};

TEST(Printf, table_of_formats) {
    for (const PrintfCase &c : printf_cases) {
        Captured got = run_printf(c.args);
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
        EXPECT_EQ(got.status, c.status) << c.name;
        // Compares coreutils with the table, not with the builtin's result, so the expected bytes
        // are themselves verified. Where the program is not installed, this half is left out.
        if (c.as_coreutils && access("/usr/bin/printf", X_OK) == 0) {
            EXPECT_EQ(run_coreutils_printf(c.args), c.out) << c.name << " (coreutils)";
        }
    }
}

TEST(Printf, closed_output_returns_1) {
    // Pending test output is written before descriptor 1 goes away; left in the buffer, it could
    // no longer be delivered.
    fflush(stdout);
    int saved = dup(1);
    close(1);
    std::vector<std::string> args{"x"};
    std::vector<char *> argv = argument_vector("printf", args);
    // The count covers the name and "x" but not the closing null.
    int status = printf_main(2, argv.data());
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(status, 1);
}

// Writing to /dev/full fails with "no space left". With a buffered stdout that shows only when the
// bytes are flushed, so the status has to take the flush into account.
TEST(Printf, write_error_fails_the_run) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    fflush(stdout);
    int saved = dup(1);
    dup2(full, 1);
    close(full);
    std::vector<std::string> args{"%s\n", "x"};
    std::vector<char *> argv = argument_vector("printf", args);
    int status = printf_main(3, argv.data());
    // The error flag of stdout stays set until it is cleared, and it would carry over into later
    // runs in this process.
    clearerr(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(status, 1);
}

TEST(Printf, builtin_leaves_no_state_behind) {
    // Run twice in one process: the second run must not see the first one's arguments.
    Captured first = run_printf({"%s,", "a", "b"});
    // The format wants two arguments and gets one, so the second %s must be empty. An argument
    // left over from the first run would show up here.
    Captured second = run_printf({"%s;%s;", "c"});
    EXPECT_EQ(first.out, "a,b,");
    EXPECT_EQ(second.out, "c;;");
}

}  // namespace
