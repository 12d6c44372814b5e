// The shell's options: the table of letters and names, parsing of the command line
// and of `set` words, the -o/+o listings, and switching interactive mode on.
#include <csignal>
#include <cstring>

#include "core/registry.h"
#include "shell/shell.h"

// Turns option words into flags and flags into behaviour. The flags live in shell->options, in the
// same order as this table, so the index of a matching letter or name is also the slot to write.
// parse_shell_option_words walks the shared builtin_arg_cursor, stores 1 for '-' and 0 for '+',
// and leaves the cursor at the first word it did not take. apply_shell_options has to run
// afterwards, because parsing stores the flags without touching signals or the terminal.
const ShellOptionName shell_option_table[OPTION_COUNT] = {
    {'e', "errexit"},  {'f', "noglob"},    {'I', "ignoreeof"}, {'i', "interactive"},
    {'m', "monitor"},  {'n', "noexec"},    {'s', "stdin"},     {'x', "xtrace"},
    {'v', "verbose"},  {'C', "noclobber"}, {'a', "allexport"}, {'b', "notify"},
    {'u', "nounset"},  {0, "vi"},
};

extern int minus_c_given;

// Long options that only the tests use: print each parsed tree instead of running it.
struct TreeModeName {
    const char *name;
    int mode;
};
static constexpr TreeModeName tree_mode_names[] = {{"dump-tree", 1}, {"dump-text", 2}};

// With '-' this prints a readable table; with '+' it prints commands that recreate the state, such
// as "set -o errexit" for a flag that is on.
void list_shell_options(int sign) {
    for (int i = 0; i < OPTION_COUNT; i++) {
        bool on = shell->options[i] == 1;
        if (sign == '-')
            print_out_fmt("%-16s%s\n", shell_option_table[i].name, on ? "on" : "off");
        else
            print_out_fmt("set %co %s\n", on ? '-' : '+', shell_option_table[i].name);
    }
}

static int option_by_name(const char *name) {
    for (int i = 0; i < OPTION_COUNT; i++)
        if (strcmp(shell_option_table[i].name, name) == 0) return i;
    return -1;
}

static int option_by_letter(int c) {
    for (int i = 0; i < OPTION_COUNT; i++)
        if (shell_option_table[i].letter == c) return i;
    return -1;
}

static void take_long_option(const char *name) {
    if (strcmp(name, "login") == 0) {
        shell->login = 1;
        return;
    }
    for (const TreeModeName &t : tree_mode_names)
        if (strcmp(name, t.name) == 0) tree_print_mode = t.mode;
}

// Returns 1 for an unknown name after o, with the flags before it already changed; an unknown
// letter leaves through fail_with_message instead.
int parse_shell_option_words(int command_line) {
    if (command_line) minus_c_given = 0;
    for (;;) {
        char *word = *builtin_arg_cursor;
        if (!word || (word[0] != '-' && word[0] != '+')) return 0;
        builtin_arg_cursor++;
        int sign = word[0];
        if (sign == '-' && (word[1] == '\0' || (word[1] == '-' && word[2] == '\0'))) {
            if (!command_line) {
                if (word[1] == '\0') {
                    shell->options[OPT_XTRACE] = 0;
                    shell->options[OPT_VERBOSE] = 0;
                } else if (!*builtin_arg_cursor) {
                    // "set --" with nothing after it clears the positional parameters; words that
                    // do follow stay at the cursor for the caller.
                    char *none[] = {nullptr};
                    positional_replace(none);
                }
            }
            return 0;
        }
        if (command_line && sign == '-' && word[1] == '-') {
            take_long_option(word + 2);
            continue;
        }
        for (const char *p = word + 1; *p; p++) {
            int c = (unsigned char)*p;
            if (c == 'c' && command_line) {
                minus_c_given = 1;
            } else if (c == 'o') {
                char *name = *builtin_arg_cursor;
                if (!name) {
                    list_shell_options(sign);
                    continue;
                }
                // The name comes from the next word, not from the rest of this one: "-eo noglob"
                // sets errexit, takes "noglob", then goes on after the o.
                builtin_arg_cursor++;
                int i = option_by_name(name);
                if (i < 0) {
                    shell_warn("illegal option %co %s", sign, name);
                    return 1;
                }
                shell->options[i] = sign == '-';
            } else if (c == 'l' && command_line) {
                shell->login = 1;
            } else {
                int i = option_by_letter(c);
                if (i < 0) fail_with_message("illegal option %c%c", sign, c);
                shell->options[i] = sign == '-';
            }
        }
    }
}

void apply_shell_options() {
    configure_interactive(shell->options[OPT_INTERACTIVE]);
    terminal_control(shell->options[OPT_MONITOR]);
    shell->options[OPT_VI] = 0;
}

void configure_interactive(int on) {
    // Starting at -1 makes the first call take effect even when on is 0.
    static int last_applied = -1;
    static bool banner_shown;
    if (on == last_applied) return;
    last_applied = on;
    apply_signal_mode(SIGINT);
    apply_signal_mode(SIGQUIT);
    apply_signal_mode(SIGTERM);
    if (on && !banner_shown) {
        banner_shown = true;
        print_out_fmt("\n\n%s built-in shell (ash)\n"
                      "Enter 'help' for a list of built-in commands.\n\n",
                      build_banner);
    }
}
