// getopt: parse a script's command line against an option string and print it in a
// normalised, quoted form for `eval`; an old-style first argument means unquoted output.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"

// Option bits in the order of the letters of OPTS_GETOPT.
constexpr uint32_t GETOPT_QUIET_ERRORS = 1 << 2;
constexpr uint32_t GETOPT_QUIET_OUTPUT = 1 << 3;
constexpr uint32_t GETOPT_SHELL = 1 << 4;
constexpr uint32_t GETOPT_TEST = 1 << 5;
constexpr uint32_t GETOPT_UNQUOTED = 1 << 6;

enum class Quoting { None, Sh, Tcsh };

struct ShellQuoting {
    const char *shell;
    Quoting quoting;
};

constexpr ShellQuoting shell_quotings[] = {
    {"sh", Quoting::Sh}, {"bash", Quoting::Sh}, {"tcsh", Quoting::Tcsh}, {"csh", Quoting::Tcsh},
};

static Quoting quoting = Quoting::Sh;

static Quoting quoting_for_shell(const char *shell) {
    for (const ShellQuoting &entry : shell_quotings)
        if (strcmp(entry.shell, shell) == 0) return entry.quoting;
    warn_msg("unknown shell '%s', assuming bash", shell);
    return Quoting::Sh;
}

// Closes the quotes, puts a backslash before c and reopens them.
static char *put_escaped(char *p, char c) {
    *p++ = '\'', *p++ = '\\', *p++ = c, *p++ = '\'';
    return p;
}

// A newly allocated copy of `word` that the chosen shell reads back as that word.
char *getopt_quote(const char *word) {
    if (quoting == Quoting::None) return checked_strdup(word);
    // No character grows to more than four.
    char *quoted = static_cast<char *>(checked_malloc(strlen(word) * 4 + 3));
    char *p = quoted;
    *p++ = '\'';
    for (; *word; word++) {
        char c = *word;
        if (c == '\'') {
            p = put_escaped(p, c);
        } else if (quoting == Quoting::Tcsh && c == '!') {
            p = put_escaped(p, c);
        } else if (quoting == Quoting::Tcsh && c == '\n') {
            *p++ = '\\', *p++ = 'n';
        } else if (quoting == Quoting::Tcsh && isspace(static_cast<unsigned char>(c))) {
            p = put_escaped(p, c);
        } else {
            *p++ = c;
        }
    }
    *p++ = '\'';
    *p = '\0';
    return quoted;
}

static void print_quoted(const char *word) {
    char *quoted = getopt_quote(word);
    printf(" %s", quoted);
    free(quoted);
}

static bool takes_argument(const char *optstring, int letter) {
    const char *at = strchr(optstring, letter);
    return at && at[1] == ':';
}

// Runs the C library's scanner over NAME and `args`; returns the exit status.
static int normalise(const char *name, const char *optstring, char **args, bool print) {
    int count = 0;
    while (args[count]) count++;
    char **vector = static_cast<char **>(checked_malloc((count + 2) * sizeof *vector));
    vector[0] = const_cast<char *>(name);
    memcpy(vector + 1, args, (count + 1) * sizeof *vector);

    int status = 0;
    optind = 0;  // a full restart: our own options went through the same scanner
    for (int c; (c = getopt(count + 1, vector, optstring)) != -1;) {
        if (c == '?' || c == ':') {
            status = 1;
            continue;
        }
        if (!print) continue;
        if (c == 1) {  // an in-order operand, asked for by a leading '-'
            // A letter \1 in the option string comes back the same way, without a text.
            print_quoted(optarg ? optarg : "");
            continue;
        }
        printf(" -%c", c);
        if (takes_argument(optstring, c)) print_quoted(optarg ? optarg : "");
    }
    if (print) {
        fputs(" --", stdout);
        for (int i = optind; i <= count; i++) print_quoted(vector[i]);
        putchar('\n');
    }
    free(vector);
    return status;
}

int getopt_main(int argc, char **argv) {
    if (getenv("GETOPT_COMPATIBLE") || (argc > 1 && argv[1][0] != '-')) {
        if (argc < 2) {
            puts(" --");
            flush_out_then_exit(0);
        }
        quoting = Quoting::None;
        const char *optstring = argv[1] + strspn(argv[1], "-+");
        flush_out_then_exit(normalise(invoked_name, optstring, argv + 2, true));
    }

    char *optstring = nullptr, *name = nullptr, *shell = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_GETOPT, &optstring, &name, &shell);
    if (opts & GETOPT_TEST) return 4;
    if (opts & GETOPT_SHELL) quoting = quoting_for_shell(shell);
    if (opts & GETOPT_UNQUOTED) quoting = Quoting::None;
    char **rest = argv + optind;
    if (!optstring) {
        if (!*rest) fatal_msg("missing optstring argument");
        optstring = *rest++;
    }
    if (opts & GETOPT_QUIET_ERRORS) opterr = 0;
    int status = normalise(name ? name : invoked_name, optstring, rest,
                           !(opts & GETOPT_QUIET_OUTPUT));
    flush_out_then_exit(status);
}
