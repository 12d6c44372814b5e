// The builtin command table with its flag digits, the builtins' option scanner, and
// the builtins that belong to the shell's frame: set, help, true, false and ":".
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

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

// ---------------------------------------------------------------------------
// Loop and function control, eval, local, shift and sourcing files.

int builtin_break(int argc, char **argv) {
    int n = argc > 1 ? digits_only_number(argv[1]) : 1;
    if (n <= 0) fail_with_message("Illegal number: %s", argv[1]);
    if (loop_nesting == 0) return 0;
    jump_levels = n < loop_nesting ? n : loop_nesting;
    pending_jump = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
    return 0;
}

int builtin_return(int argc, char **argv) {
    int status = argc > 1 ? digits_only_number(argv[1]) : last_exit_status;
    pending_jump = call_nesting ? SKIP_FUNCTION : SKIP_FILE;
    return status;
}

int builtin_shift(int argc, char **argv) {
    int n = argc > 1 ? digits_only_number(argv[1]) : 1;
    PositionalParams &pp = vars->positional;
    if (n > pp.count) return 0;
    hold_interrupts();
    if (pp.allocated)
        for (int i = 0; i < n; i++) free(pp.params[i]);
    memmove(pp.params, pp.params + n, sizeof(char *) * (size_t)(pp.count - n + 1));
    pp.count -= n;
    pp.next_index = 1;
    pp.char_offset = -1;
    release_interrupts();
    return 0;
}

int builtin_eval(int argc, char **argv) {
    if (argc < 2) return 0;
    const char *text = argv[1];
    if (argc > 2) {
        size_t n = 0;
        for (int i = 1; i < argc; i++) n += strlen(argv[i]) + 1;
        char *joined = static_cast<char *>(arena_take(n)), *p = joined;
        for (int i = 1; i < argc; i++) {
            if (i > 1) *p++ = ' ';
            p = stpcpy(p, argv[i]);
        }
        text = joined;
    }
    run_text_commands(text, SKIP_BREAK | SKIP_CONTINUE | SKIP_FUNCTION | SKIP_FILE);
    return last_exit_status;
}

int builtin_local(int, char **) {
    var_make_local(builtin_arg_cursor);
    return 0;
}

static char *find_dot_file(const char *name) {
    struct stat st;
    if (!strchr(name, '/')) {
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) return const_cast<char *>(name);
        const char *cursor = var_value("PATH");
        while (char *candidate = next_search_path(&cursor, name)) {
            if (!search_path_option && stat(candidate, &st) == 0 && S_ISREG(st.st_mode))
                return candidate;
            arena_give_back(candidate);
        }
    } else if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
        return const_cast<char *>(name);
    }
    fail_with_message("%s: not found", name);
}

int builtin_dot(int argc, char **argv) {
    var_assign_list(builtin_prefix_assignments, VAR_FIXED);
    if (argc < 2) return 0;
    char *path = find_dot_file(argv[1]);
    PositionalParams saved = vars->positional;
    bool replace = argc > 2;
    if (replace) vars->positional = PositionalParams{argc - 2, 1, -1, 0, argv + 2};
    input_from_file(path, INPUT_PUSH);
    diag_source_name = path;
    read_eval_loop(0);
    input_pop_source();
    if (replace) {
        positional_release();
        vars->positional = saved;
    }
    return last_exit_status;
}
