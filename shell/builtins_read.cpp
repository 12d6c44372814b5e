// read and getopts: a line from a descriptor split into variables by IFS, and option
// letters taken one call at a time with OPTIND and OPTARG.
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/convert.h"
#include "shell/shell.h"

// Turns raw bytes into shell variables, and argument words into one option per call. For read,
// read_pairs pulls bytes through read_one_byte and records which characters were escaped;
// builtin_read then walks those pairs, cutting fields at IFS characters. For getopts, the place
// reached is kept between calls in vars->positional, as the index of the next word and an offset
// into the word before it. store_option_result publishes the outcome of a call, and a failed
// assignment there resets the scan.
constexpr const char *DEFAULT_IFS = " \t\n";

// Where read takes its bytes from: regular files never block; for others the count of
// bytes known to be waiting, so that only an empty descriptor needs the wait.
struct ByteSource {
    int fd;
    bool regular;
    // Counts down with each byte read. Five bytes in a pipe cost one FIONREAD and five reads; the
    // sixth byte asks again.
    int waiting;
};

// One byte at a time, never past the newline. A wait happens only inside
// wait_for_input, so Ctrl-C ends a read that is waiting for input.
static ssize_t read_one_byte(ByteSource *s, char *c) {
    for (;;) {
        poll_interrupts();
        if (!s->regular && s->waiting <= 0) {
            int n = 0;
            if (ioctl(s->fd, FIONREAD, &n) < 0 || n <= 0) {
                struct pollfd p = {s->fd, POLLIN, 0};
                // At the end of input FIONREAD reports nothing while poll says ready, so one read
                // is let through and returns 0. A wait that fails goes round again, through
                // poll_interrupts.
                if (poll(&p, 1, 0) <= 0 && !wait_for_input(s->fd)) continue;
                n = 1;  // a byte, or the end of input
            }
            s->waiting = n;
        }
        ssize_t n = read(s->fd, c, 1);
        if (n >= 0) {
            s->waiting--;
            return n;
        }
        s->waiting = 0;
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

// The line is kept as pairs (escaped flag, character): escaped characters are never
// separators.
struct ReadLine {
    const char *pairs;
    size_t count;
};

static bool is_separator(const ReadLine &line, size_t i, const char *ifs) {
    // strchr would also match a NUL, as the end of ifs, but read_pairs stores none.
    return !line.pairs[2 * i] && strchr(ifs, line.pairs[2 * i + 1]);
}

static bool is_white_separator(const ReadLine &line, size_t i, const char *ifs) {
    char c = line.pairs[2 * i + 1];
    return (c == ' ' || c == '\t' || c == '\n') && is_separator(line, i, ifs);
}

static char *field_text(const ReadLine &line, size_t from, size_t to) {
    char *text = static_cast<char *>(arena_take(to - from + 1));
    for (size_t i = from; i < to; i++) text[i - from] = line.pairs[2 * i + 1];
    text[to - from] = '\0';
    return text;
}

static int read_pairs(int fd, bool raw, ReadLine *line) {
    char *p = gs_start();
    bool escaped = false;
    // Only a newline makes this 0. Text cut off by the end of input is still returned and
    // assigned, with status 1.
    int status = 1;
    char c;
    struct stat st;
    ByteSource source = {fd, fstat(fd, &st) == 0 && S_ISREG(st.st_mode), 0};
    while (read_one_byte(&source, &c) > 0) {
        if (c == '\0') continue;
        bool literal = escaped;
        escaped = false;
        if (literal) {
            if (c == '\n') continue;  // a continued line
        } else if (c == '\\' && !raw) {
            escaped = true;
            continue;
        } else if (c == '\n') {
            status = 0;
            break;
        }
        p = gs_put(p, literal);
        p = gs_put(p, c);
    }
    size_t n = (size_t)(p - gs_start());
    line->pairs = gs_claim(p);
    line->count = n / 2;
    return status;
}

int builtin_read(int, char **) {
    const char *prompt = nullptr;
    int fd = 0;
    bool raw = false;
    while (int c = next_builtin_flag("p:u:r")) {
        if (c == 'p') {
            prompt = builtin_option_arg;
        } else if (c == 'u') {
            const char *arg = builtin_option_arg;
            uint32_t value = text_to_ulong(arg, nullptr, 10);
            // The first character must be a digit, which refuses a sign, leading blanks and an
            // empty argument.
            if (errno || *arg < '0' || *arg > '9' || value > INT_MAX)
                fail_with_message("invalid file descriptor");
            fd = (int)value;
        } else {
            raw = true;
        }
    }
    if (prompt && isatty(fd)) {
        print_err_text(prompt);
        flush_out_and_err();
    }
    const char *ifs = var_value_for_builtin("IFS");
    // Only an unset IFS gets the default. One that is set but empty has no separators, so the
    // first name takes the whole line.
    if (!ifs) ifs = DEFAULT_IFS;
    static const char *const reply[] = {"REPLY", nullptr};
    const char *const *names = *builtin_arg_cursor ? builtin_arg_cursor : reply;

    ReadLine line;
    int status = read_pairs(fd, raw, &line);
    size_t i = 0, n = line.count;
    // Each name but the last takes one field, and names beyond the text get an empty value. With
    // IFS set to ":" the line a::b gives a, an empty field and b.
    for (; names[1]; names++) {
        while (i < n && is_white_separator(line, i, ifs)) i++;
        size_t start = i;
        while (i < n && !is_separator(line, i, ifs)) i++;
        char *value = field_text(line, start, i);
        if (i < n) {
            bool white = is_white_separator(line, i, ifs);
            i++;
            if (white) {
                // White space around one other separator belongs to that separator.
                while (i < n && is_white_separator(line, i, ifs)) i++;
                if (i < n && is_separator(line, i, ifs)) i++;
            }
        }
        var_assign(*names, value, 0);
    }
    while (i < n && is_white_separator(line, i, ifs)) i++;
    // The last name takes the rest with its inner separators; only unescaped IFS white space is
    // trimmed at its end.
    size_t end = n;
    while (end > i && is_white_separator(line, end - 1, ifs)) end--;
    var_assign(*names, field_text(line, i, end), 0);
    return status;
}

// ---------------------------------------------------------------------------
// getopts

static void restart_option_scan() {
    vars->positional.next_index = 1;
    vars->positional.char_offset = -1;
}

static bool store_option_result(const char *var, char letter, const char *optarg,
                                bool unset_optarg, int index) {
    char letter_text[2] = {letter, '\0'}, index_text[16];
    snprintf(index_text, sizeof index_text, "%d", index);
    // With neither a value nor unset_optarg, as at the end of the options, OPTARG keeps its old
    // value.
    if (unset_optarg) var_remove("OPTARG");
    else if (optarg && var_assign_guarded("OPTARG", optarg, 0)) return false;
    if (var_assign_guarded("OPTIND", index_text, VAR_NO_HOOK)) return false;
    return !var_assign_guarded(var, letter_text, 0);
}

int builtin_getopts(int argc, char **argv) {
    if (argc < 3) fail_with_message("usage: getopts optstring var [arg]");
    const char *optstring = argv[1], *var = argv[2];
    PositionalParams &pp = vars->positional;
    char **words = argc > 3 ? argv + 3 : pp.params;
    int count = argc > 3 ? argc - 3 : pp.count;
    // Fewer words than at the last call can leave the index past the end.
    if (pp.next_index > count + 1) restart_option_scan();
    int index = pp.next_index, offset = pp.char_offset;
    if (index < 1) return 1;

    const char *word = nullptr, *p = nullptr;
    // next_index already points past the word being scanned, hence the - 2. For -ab the first call
    // leaves index 2 and offset 2, so the second resumes words[0] at the b. The strlen test covers
    // a word that has become shorter since.
    if (offset >= 0 && index >= 2 && index - 2 < count &&
        (size_t)offset < strlen(words[index - 2])) {
        word = words[index - 2];
        p = word + offset;
    } else if (index - 1 < count && words[index - 1][0] == '-' && words[index - 1][1]) {
        word = words[index - 1];
        index++;
        p = word + 1;
        if (p[0] == '-' && !p[1]) p = nullptr;  // "--" ends the options and is consumed
    }
    bool silent = optstring[0] == ':';
    char letter = '?';
    const char *optarg = nullptr;
    char letter_arg[2] = {0, 0};
    bool unset_optarg = false;
    int status = 1;
    if (p) {
        status = 0;
        char c = *p++;
        letter_arg[0] = c;
        const char *known = c == ':' ? nullptr : strchr(optstring + silent, c);
        if (!known) {
            if (silent) {
                optarg = letter_arg;
            } else {
                fflush(stdout);
                fprintf(stderr, "Illegal option -%c\n", c);
                unset_optarg = true;
            }
        } else if (known[1] == ':') {
            // The argument is the rest of the word, as in -ofile, or else the whole next word,
            // which is then stepped over.
            if (*p) {
                optarg = p;
            } else if (index - 1 < count) {
                optarg = words[index - 1];
                index++;
            }
            p = nullptr;
            if (optarg) {
                letter = c;
            } else if (silent) {
                // Silent mode reports through the variables alone: ":" for a missing argument, "?"
                // for an unknown letter, with the letter itself in OPTARG.
                optarg = letter_arg;
                letter = ':';
            } else {
                fflush(stdout);
                fprintf(stderr, "No arg for -%c option\n", c);
                unset_optarg = true;
            }
        } else {
            letter = c;
            optarg = "";
        }
    }
    pp.next_index = index;
    pp.char_offset = p && *p ? (int)(p - word) : -1;
    if (!store_option_result(var, letter, optarg, unset_optarg, index)) {
        // The scan starts again, and OPTIND must say so.
        restart_option_scan();
        var_assign_guarded("OPTIND", "1", VAR_NO_HOOK);
        flush_out_and_err();
        unwind_to_handler(UNWIND_ERROR);
    }
    return status;
}
