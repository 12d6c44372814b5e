// The builtin command table with its flag digits, the builtins' option scanner, and
// the builtins that belong to the shell's frame: set, help, true, false and ":".
#include <cstdlib>
#include <cstring>

#include "core/registry.h"
#include "shell/shell.h"
#include "textutils/builtins.h"

// Sorted in strcmp order for the binary search; the digit is special 1, regular 2,
// assignment 4.
const BuiltinCommand builtin_table[BUILTIN_COUNT] = {
    {"3.", builtin_dot},        {"3:", builtin_colon},     {"2[", builtin_test},
    {"2[[", builtin_test},      {"2bg", builtin_bg},       {"3break", builtin_break},
    {"2cd", builtin_cd},        {"0chdir", builtin_cd},    {"3continue", builtin_break},
    {"2echo", builtin_echo},    {"3eval", builtin_eval},   {"3exec", builtin_exec},
    {"3exit", builtin_exit},    {"7export", builtin_export}, {"2false", builtin_false},
    {"2fg", builtin_fg},        {"2getopts", builtin_getopts}, {"0hash", builtin_hash},
    {"0help", builtin_help},    {"2jobs", builtin_jobs},   {"2kill", builtin_kill},
    {"4local", builtin_local},  {"2printf", builtin_printf}, {"0pwd", builtin_pwd},
    {"2read", builtin_read},    {"7readonly", builtin_export}, {"3return", builtin_return},
    {"3set", builtin_set},      {"3shift", builtin_shift}, {"3source", builtin_dot},
    {"2test", builtin_test},    {"3times", builtin_times}, {"3trap", builtin_trap},
    {"2true", builtin_true},    {"0type", builtin_type},   {"0ulimit", builtin_ulimit},
    {"2umask", builtin_umask},  {"3unset", builtin_unset}, {"2wait", builtin_wait},
};

const BuiltinCommand *find_builtin(const char *name) {
    int low = 0, high = BUILTIN_COUNT - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = strcmp(name, builtin_name(&builtin_table[mid]));
        if (c == 0) return &builtin_table[mid];
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

char *builtin_option_arg;
static const char *option_in_progress;

void reset_builtin_options() { option_in_progress = nullptr; }

int next_builtin_flag(const char *letters) {
    const char *p = option_in_progress;
    if (!p || !*p) {
        char *word = *builtin_arg_cursor;
        if (!word || word[0] != '-' || !word[1]) return 0;
        builtin_arg_cursor++;
        if (word[1] == '-' && !word[2]) return 0;
        p = word + 1;
    }
    int c = (unsigned char)*p++;
    const char *q = strchr(letters, c);
    if (!q || c == ':') fail_with_message("illegal option -%c", c);
    if (q[1] == ':') {
        if (!*p) {
            if (!*builtin_arg_cursor) fail_with_message("no arg for -%c option", c);
            p = *builtin_arg_cursor++;
        }
        builtin_option_arg = const_cast<char *>(p);
        p = nullptr;
    }
    option_in_progress = p;
    return c;
}

int builtin_colon(int, char **) { return 0; }
int builtin_true(int, char **) { return 0; }
int builtin_false(int, char **) { return 1; }

int builtin_set(int argc, char **) {
    if (argc <= 1) {
        var_print_sorted("", 0, VAR_UNSET);
        return 0;
    }
    hold_interrupts();
    int failed = parse_shell_option_words(0);
    if (!failed) {
        apply_shell_options();
        if (*builtin_arg_cursor) positional_replace(builtin_arg_cursor);
    }
    release_interrupts();
    return failed;
}

int builtin_help(int, char **) {
    print_out_text("Built-in commands:\n------------------\n");
    int width = 0;
    for (const BuiltinCommand &b : builtin_table) {
        width += print_out_fmt("%c%s", width == 0 ? '\t' : ' ', builtin_name(&b));
        if (width > 60) {
            print_out_text("\n");
            width = 0;
        }
    }
    print_out_text("\n\n");
    return 0;
}

int builtin_echo(int argc, char **argv) { return echo_main(argc, argv); }
int builtin_test(int argc, char **argv) { return test_main(argc, argv); }
int builtin_printf(int argc, char **argv) { return printf_main(argc, argv); }

static int digits_only_number(const char *text) {
    const char *p = text;
    while (*p >= '0' && *p <= '9') p++;
    if (*p || p == text) fail_with_message("Illegal number: %s", text);
    return atoi(text);
}

int builtin_exit(int argc, char **argv) {
    if (check_stopped_jobs()) return 0;
    if (argc > 1) last_exit_status = (unsigned char)digits_only_number(argv[1]);
    unwind_to_handler(UNWIND_EXIT);
}

int builtin_export(int, char **argv) {
    int flag = argv[0][0] == 'r' ? VAR_READONLY : VAR_EXPORTED;
    bool list = false;
    while (int c = next_builtin_flag("p"))
        if (c == 'p') list = true;
    if (list || !*builtin_arg_cursor) {
        var_print_sorted(argv[0], flag, 0);
        return 0;
    }
    for (char **w = builtin_arg_cursor; *w; w++) {
        if (const char *eq = strchr(*w, '=')) {
            var_assign(*w, eq + 1, flag);
            continue;
        }
        Variable *v = var_find(*w);
        if (v && is_valid_name(*w)) {
            hold_interrupts();
            v->flags |= flag;
            release_interrupts();
        } else {
            var_assign(*w, nullptr, flag);
        }
    }
    return 0;
}

int builtin_unset(int, char **) {
    int which = 0;
    while (int c = next_builtin_flag("fv")) which = c;
    int status = 0;
    for (char **w = builtin_arg_cursor; *w; w++) {
        if (which == 'f') {
            cmdtable_remove_function(*w);
            continue;
        }
        int r = var_remove(*w);
        if (r == 1) status = 1;
        else if (r == 2 && which != 'v') cmdtable_remove_function(*w);
    }
    return status;
}

int builtin_exec(int argc, char **argv) {
    if (argc < 2) return 0;
    shell->options[OPT_INTERACTIVE] = 0;
    shell->options[OPT_MONITOR] = 0;
    apply_shell_options();
    exec_by_search(argv + 1, var_value("PATH"), 0);
}
