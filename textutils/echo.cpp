// echo: prints its arguments separated by blanks; -n drops the newline, -e decodes
// backslash escapes. Also the shell's builtin, so it only returns, never exits.
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "core/escape.h"
#include "textutils/inprocess_entries.h"

static constexpr unsigned ECHO_NO_NEWLINE = 1;
static constexpr unsigned ECHO_ESCAPES = 2;
static constexpr char echo_option_letters[] = "neE";

// Option bits of a word made only of option letters after '-', or -1 when it is text.
static int echo_option_word(const char *word) {
    if (word[0] != '-' || word[1] == '\0') return -1;
    unsigned bits = 0;
    for (const char *p = word + 1; *p; p++) {
        if (!strchr(echo_option_letters, *p)) return -1;
        if (*p == 'n') bits |= ECHO_NO_NEWLINE;
        if (*p == 'e') bits |= ECHO_ESCAPES;
    }
    return (int)bits;
}

// Writes one argument with escapes decoded; false when "\c" stops all output.
static bool put_escaped(const char *text) {
    for (const char *p = text; *p;) {
        char c = *p++;
        if (c == '\\') {
            if (*p == 'c') return false;
            // "\0nnn" is the octal form with a leading zero; a lone "\0" is still NUL.
            if (*p == '0' && p[1] >= '0' && p[1] <= '7') p++;
            c = decode_escape(&p);
        }
        putchar((unsigned char)c);
    }
    return true;
}

int echo_main(int, char **argv) {
    if (fcntl(1, F_GETFL) < 0) return 1;
    unsigned bits = 0;
    argv++;
    for (int word_bits; *argv && (word_bits = echo_option_word(*argv)) >= 0; argv++)
        bits |= (unsigned)word_bits;
    for (bool first = true; *argv; argv++, first = false) {
        if (!first) putchar(' ');
        if (!(bits & ECHO_ESCAPES)) fputs(*argv, stdout);
        else if (!put_escaped(*argv)) return fflush(stdout);
    }
    if (!(bits & ECHO_NO_NEWLINE)) putchar('\n');
    return fflush(stdout);
}
