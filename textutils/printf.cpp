// printf: formats its arguments under control of a format that is reused while
// arguments remain. Only a shell builtin, so it returns its status and never exits.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/escape.h"
#include "textutils/inprocess_entries.h"

static constexpr char printf_flag_chars[] = "-+ #";
static constexpr char printf_length_chars[] = "lLhz";
static constexpr char printf_conversions[] = "diouxXfeEgGcs";
static constexpr char printf_integer_conversions[] = "diouxX";

enum class PrintfStep { DONE, STOP, BAD_FORMAT };

struct PrintfRun {
    char **args = nullptr;  // next unused argument
    bool failed = false;
};

static const char *take_argument(PrintfRun &run) { return *run.args ? *run.args++ : nullptr; }

// A quoted argument stands for the code of the character after the quote. Scripts
// write numbers with leading blanks or a '+' (column output, signed deltas): both go.
static const char *numeric_text(const char *text) {
    if (*text == '"' || *text == '\'') return uint_to_text((unsigned char)text[1]);
    while (*text == ' ' || *text == '\t') text++;
    if (*text == '+' && text[1] >= '0' && text[1] <= '9') text++;
    return text;
}

static void bad_number(PrintfRun &run, const char *text) {
    warn_msg("%s: invalid number", text);
    run.failed = true;
}

// The lenient converters set errno to anything but 0 when text is not wholly a number.
static int64_t signed_argument(PrintfRun &run, const char *text) {
    const char *digits = numeric_text(text);
    int64_t value = text_to_llong(digits, nullptr, 0);
    if (errno == 0) return value;
    bad_number(run, text);
    return 0;
}

static uint64_t unsigned_argument(PrintfRun &run, const char *text) {
    const char *digits = numeric_text(text);
    uint64_t value = text_to_ullong(digits, nullptr, 0);
    if (errno == 0) return value;
    value = (uint64_t)text_to_llong(digits, nullptr, 0);
    if (errno == 0) return value;
    bad_number(run, text);
    return 0;
}

static double float_argument(PrintfRun &run, const char *text) {
    const char *digits = numeric_text(text);
    char *end;
    double value = strtod(digits, &end);
    if (*end == '\0') return value;
    bad_number(run, text);
    return 0.0;
}

// A '*' width or precision: the next argument as a signed 32-bit number, or 0.
static int star_argument(PrintfRun &run) {
    const char *text = take_argument(run);
    if (!text) return 0;
    int32_t value = text_to_long(numeric_text(text), nullptr, 10);
    if (errno == 0) return value;
    bad_number(run, text);
    return 0;
}

// The C library takes the '*' width and precision first, then the value.
template <typename T>
static void print_value(const char *directive, const int *stars, int star_count, T value) {
    if (star_count == 2) printf(directive, stars[0], stars[1], value);
    else if (star_count == 1) printf(directive, stars[0], value);
    else printf(directive, value);
}

// Formats one conversion; directive holds the conversion as the C library takes it.
static void print_conversion(PrintfRun &run, const char *directive, char letter, const int *stars,
                             int star_count) {
    const char *text = take_argument(run);
    if (!text) text = "";
    errno = 0;
    if (letter == 'd' || letter == 'i') {
        long long value = signed_argument(run, text);
        errno = 0;
        print_value(directive, stars, star_count, value);
    } else if (strchr(printf_integer_conversions, letter)) {
        unsigned long long value = unsigned_argument(run, text);
        errno = 0;
        print_value(directive, stars, star_count, value);
    } else if (letter == 'c') {
        print_value(directive, stars, star_count, (int)(unsigned char)text[0]);
    } else if (letter == 's') {
        print_value(directive, stars, star_count, text);
    } else {
        print_value(directive, stars, star_count, float_argument(run, text));
    }
    if (errno) run.failed = true;
}

// Reads one conversion starting at the '%' at *cursor and prints it.
static PrintfStep conversion_at(PrintfRun &run, const char **cursor) {
    const char *start = *cursor, *p = start + 1;
    // The copy never grows: length letters go, "ll" takes the place of at most two.
    size_t room = strlen(start) + 3;
    char *directive = static_cast<char *>(checked_malloc(room));
    char *out = directive;
    int stars[2], star_count = 0;
    *out++ = '%';
    if (*p && strchr(printf_flag_chars, *p)) *out++ = *p++;
    for (int part = 0; part < 2; part++) {
        if (part == 1) {
            if (*p != '.') break;
            *out++ = *p++;
        }
        if (*p == '*') {
            stars[star_count++] = star_argument(run);
            *out++ = *p++;
        } else {
            while (*p >= '0' && *p <= '9') *out++ = *p++;
        }
    }
    while (*p && strchr(printf_length_chars, *p)) p++;
    char letter = *p;
    if (!letter || !strchr(printf_conversions, letter)) {
        free(directive);
        warn_msg("%s: invalid format", start);
        return PrintfStep::BAD_FORMAT;
    }
    if (strchr(printf_integer_conversions, letter)) *out++ = 'l', *out++ = 'l';
    *out++ = letter;
    *out = '\0';
    print_conversion(run, directive, letter, stars, star_count);
    free(directive);
    *cursor = p + 1;
    return PrintfStep::DONE;
}

// %b: the argument with its escapes decoded. "\c" ends all output of this printf;
// "\0" is followed by up to three octal digits, as in echo's escapes.
static PrintfStep print_escaped_argument(PrintfRun &run) {
    const char *text = take_argument(run);
    if (!text) return PrintfStep::DONE;
    for (const char *p = text; *p;) {
        char c = *p++;
        if (c == '\\') {
            if (*p == 'c') return PrintfStep::STOP;
            if (*p == '0') {
                p++;
                c = (*p >= '0' && *p <= '7') ? decode_escape(&p) : '\0';
            } else {
                c = decode_escape(&p);
            }
        }
        putchar((unsigned char)c);
    }
    return PrintfStep::DONE;
}

static PrintfStep print_format_once(PrintfRun &run, const char *format) {
    for (const char *p = format; *p;) {
        if (*p == '%') {
            if (p[1] == '%') {
                putchar('%');
                p += 2;
            } else if (p[1] == 'b') {
                if (print_escaped_argument(run) == PrintfStep::STOP) return PrintfStep::STOP;
                p += 2;
            } else {
                PrintfStep step = conversion_at(run, &p);
                if (step != PrintfStep::DONE) return step;
            }
        } else if (*p == '\\') {
            p++;
            if (*p == 'c') return PrintfStep::STOP;
            putchar((unsigned char)decode_escape(&p));
        } else {
            putchar((unsigned char)*p++);
        }
    }
    return PrintfStep::DONE;
}

int printf_main(int, char **argv) {
    if (fcntl(1, F_GETFL) < 0) return 1;
    argv++;
    if (*argv && strcmp(*argv, "--") == 0) argv++;
    if (!*argv) {
        warn_msg("usage: printf FORMAT [ARGUMENT...]");
        return 2;
    }
    const char *format = *argv;
    PrintfRun run;
    run.args = argv + 1;
    PrintfStep step;
    for (;;) {
        char **before = run.args;
        step = print_format_once(run, format);
        if (step != PrintfStep::DONE || run.args == before || !*run.args) break;
    }
    // Write errors would otherwise surface only later, in whoever flushes next.
    if (fflush(stdout) != 0) run.failed = true;
    if (step == PrintfStep::BAD_FORMAT) return 1;
    return run.failed ? 1 : 0;
}
