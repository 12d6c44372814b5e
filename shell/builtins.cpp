// The builtin command table with its flag digits, the builtins' option scanner, and
// the builtins that belong to the shell's frame: set, help, true, false and ":".
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include "core/convert.h"
#include "core/fileutil.h"
#include "core/registry.h"
#include "shell/shell.h"
#include "textutils/inprocess_entries.h"

// Sorted in strcmp order for the binary search; the digit is special 1, regular 2,
// assignment 4.
const BuiltinCommand builtin_table[BUILTIN_COUNT] = {
    {"3.", builtin_dot},        {"3:", builtin_colon},     {"2[", builtin_test},
    {"2[[", builtin_test},      {"2bg", builtin_bg},       {"3break", builtin_break},
    {"2cd", builtin_cd},        {"0chdir", builtin_cd},    {"2command", builtin_command},
    {"3continue", builtin_break},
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

// Binary search on the name behind the flag digit. A table entry out of strcmp order would make
// some names unreachable. Returns null when the name is no builtin.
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

// Argument of the last flag that takes one. It points into the argument words themselves, either
// the rest of the flag's word or the next word, so it must not be freed.
char *builtin_option_arg;
// The unread rest of a word of clustered flags. Null or an empty rest makes the next call fetch a
// new word.
static const char *option_in_progress;

// A scan that fails midway leaves its rest behind: after "-xz" with z illegal, "z" is still in
// progress. Without a reset the next builtin would read it as its own flag.
void reset_builtin_options() { option_in_progress = nullptr; }

// Returns one flag per call, and 0 at the first operand, where builtin_arg_cursor is left
// standing. A letter followed by ':' in letters takes an argument. With "p:u:r", the words "-rp"
// "hi" give r, then p with "hi", while "-u3" gives u with "3".
int next_builtin_flag(const char *letters) {
    const char *p = option_in_progress;
    if (!p || !*p) {
        char *word = *builtin_arg_cursor;
        // A lone "-" is an operand, which "cd -" depends on.
        if (!word || word[0] != '-' || !word[1]) return 0;
        builtin_arg_cursor++;
        // "--" is consumed before the scan stops, so operands after it may begin with a dash.
        if (word[1] == '-' && !word[2]) return 0;
        p = word + 1;
    }
    int c = (unsigned char)*p++;
    const char *q = strchr(letters, c);
    // strchr would find the ':' marks in letters too, so "-:" has to be refused by name.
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
    // Interrupts are held so that one cannot fall between applying the options and replacing the
    // positional parameters. When the option words fail, neither step is taken.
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
        // A width of 0 marks the start of a line, which gets a tab instead of a space. The line is
        // ended by the first name that takes it past 60.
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
    // Comparing with the start rejects an empty word; a sign, a blank or a trailing letter stops
    // the digit loop early and is rejected by the first test.
    if (*p || p == text) fail_with_message("Illegal number: %s", text);
    return atoi(text);
}

int builtin_exit(int argc, char **argv) {
    // A nonzero answer cancels this exit, and the shell carries on with status 0.
    if (check_stopped_jobs()) return 0;
    // The cast keeps the low eight bits, so "exit 300" leaves 44. Without an argument the status
    // of the last command stands.
    if (argc > 1) last_exit_status = (unsigned char)digits_only_number(argv[1]);
    unwind_to_handler(UNWIND_EXIT);
}

int builtin_export(int, char **argv) {
    // export and readonly share this function; the first letter of the command name chooses the
    // flag.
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
            // The word is handed over with its '=' still in it, so this relies on var_assign
            // ending the name there.
            var_assign(*w, eq + 1, flag);
            continue;
        }
        // A variable that exists only gains the flag and keeps its value. An unknown name goes to
        // var_assign with a null value, so the flag is set without giving it one.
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
    // The last of -f and -v wins; 0 means neither was given.
    int which = 0;
    while (int c = next_builtin_flag("fv")) which = c;
    int status = 0;
    for (char **w = builtin_arg_cursor; *w; w++) {
        if (which == 'f') {
            cmdtable_remove_function(*w);
            continue;
        }
        // A result of 1 makes the final status 1 but the remaining names are still handled. A
        // result of 2 moves on to a function of that name, unless -v restricted the command to
        // variables.
        int r = var_remove(*w);
        if (r == 1) status = 1;
        else if (r == 2 && which != 'v') cmdtable_remove_function(*w);
    }
    return status;
}

int builtin_exec(int argc, char **argv) {
    if (argc < 2) return 0;
    // Both options are cleared and applied before the program is looked up, because no shell code
    // runs once it has taken over the process.
    shell->options[OPT_INTERACTIVE] = 0;
    shell->options[OPT_MONITOR] = 0;
    apply_shell_options();
    exec_by_search(argv + 1, path_value(), 0);
}

// ---------------------------------------------------------------------------
// Loop and function control, eval, local, shift and sourcing files.

int builtin_break(int argc, char **argv) {
    // Also serves continue. The count is checked before the loop test, so "break 0" is an error
    // even outside a loop.
    int n = argc > 1 ? digits_only_number(argv[1]) : 1;
    if (n <= 0) fail_with_message("Illegal number: %s", argv[1]);
    if (loop_nesting == 0) return 0;
    // The count is cut to the loops there are: "break 5" inside two loops leaves both. Nothing
    // jumps here; the two variables only record the request for the code that runs the loops.
    jump_levels = n < loop_nesting ? n : loop_nesting;
    pending_jump = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
    return 0;
}

int builtin_return(int argc, char **argv) {
    int status = argc > 1 ? digits_only_number(argv[1]) : last_exit_status;
    // Inside a function the jump ends that function; elsewhere it ends the file being read.
    pending_jump = call_nesting ? SKIP_FUNCTION : SKIP_FILE;
    return status;
}

int builtin_shift(int argc, char **argv) {
    int n = argc > 1 ? digits_only_number(argv[1]) : 1;
    PositionalParams &pp = vars->positional;
    if (n > pp.count) return 0;
    hold_interrupts();
    // Parameters lent by builtin_dot are pointers into its argv and have allocated at 0, so only
    // strings the shell owns are freed.
    if (pp.allocated)
        for (int i = 0; i < n; i++) free(pp.params[i]);
    // The extra element is the null that ends the list. With three parameters and a shift of 1,
    // three pointers move: the second, the third and the null.
    memmove(pp.params, pp.params + n, sizeof(char *) * (size_t)(pp.count - n + 1));
    pp.count -= n;
    // The words have moved under getopts, so its saved position no longer fits and its scan starts
    // over.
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
        // The one added per word pays for the spaces and the final NUL: "a" and "bc" need 2 + 3 =
        // 5 bytes for "a bc". A single argument skips the copy and is run in place.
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

// A name without a slash is tried in the current directory first, then along PATH; one with a
// slash is used as it stands. Only regular files count. The result is either the name itself or
// arena memory, so the caller must not free it.
static char *find_dot_file(const char *name) {
    struct stat st;
    if (!strchr(name, '/')) {
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) return const_cast<char *>(name);
        const char *cursor = path_value();
        while (char *candidate = next_search_path(&cursor, name)) {
            // A path entry that set search_path_option is passed over, even if the file exists
            // there.
            if (!search_path_option && stat(candidate, &st) == 0 && S_ISREG(st.st_mode))
                return candidate;
            // Giving back works only for the newest arena allocation, so a rejected candidate must
            // go before the next one is built.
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
    // A plain copy of the structure, so the caller's parameters stay intact, strings included,
    // while the sourced file runs with its own.
    PositionalParams saved = vars->positional;
    bool replace = argc > 2;
    // The new list starts with a fresh getopts position and with allocated at 0, because its
    // strings belong to argv.
    if (replace) vars->positional = PositionalParams{argc - 2, 1, -1, 0, argv + 2};
    input_from_file(path, INPUT_PUSH);
    diag_source_name = path;
    read_eval_loop(0);
    input_pop_source();
    if (replace) {
        // The file may have run "set" and so hold a list of its own by now. That one is released
        // first, since restoring the saved structure overwrites the pointer to it.
        positional_release();
        vars->positional = saved;
    }
    return last_exit_status;
}

// ---------------------------------------------------------------------------
// cd, pwd and read.

// The logical path of target seen from the current directory: "." and ".." resolved
// by text, never above the root.
static char *logical_path(const char *current, const char *target) {
    // Room for both texts, the slash that may join them, the slash written after the last
    // component and the NUL.
    size_t n = strlen(current) + strlen(target) + 3;
    char *path = static_cast<char *>(arena_take(n));
    char *p = path;
    if (target[0] == '/') {
        *p++ = '/';
        // Exactly two leading slashes are kept, as POSIX lets them have a meaning of their own;
        // three or more shrink to one.
        if (target[1] == '/' && target[2] != '/') *p++ = '/';
    } else {
        p = stpcpy(p, current);
        if (p == path || p[-1] != '/') *p++ = '/';
    }
    // The first byte after the root slash or slashes. Stepping back for ".." stops here.
    char *root_end = path[0] == '/' ? path + (path[1] == '/' && p > path + 1 && path[2] != '/' ? 2 : 1) : path;
    const char *t = target;
    while (*t) {
        while (*t == '/') t++;
        if (!*t) break;
        const char *end = strchr(t, '/');
        size_t len = end ? (size_t)(end - t) : strlen(t);
        if (len == 1 && t[0] == '.') {
            // skipped
        } else if (len == 2 && t[0] == '.' && t[1] == '.') {
            // p stands just behind a slash here. For "/usr/lib/" it first steps over that slash,
            // then back to just behind "/usr/". At the root nothing happens, so "/.." is "/".
            if (p > root_end) {
                p--;
                while (p > root_end && p[-1] != '/') p--;
            }
        } else {
            memcpy(p, t, len);
            p += len;
            *p++ = '/';
        }
        t += len;
    }
    // Removes the slash left by the last component, but not the root's own: "/usr/" becomes "/usr"
    // and "/" stays.
    if (p > root_end && p[-1] == '/') p--;
    *p = '\0';
    return path;
}

static bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds the target, changes to it, and only then updates the recorded directories and PWD, so a
// failed chdir leaves them as they were. The last of -L and -P wins.
int builtin_cd(int, char **) {
    bool physical = false, print = false;
    while (int c = next_builtin_flag("LP")) physical = c == 'P';
    const char *dir = *builtin_arg_cursor;
    const char *given = dir;
    if (!dir) {
        dir = var_value_for_builtin("HOME");
        if (!dir) dir = "";
        given = dir;
    } else if (strcmp(dir, "-") == 0) {
        dir = var_value_for_builtin("OLDPWD");
        if (!dir) dir = "";
        given = dir;
        print = true;
    }
    // An empty or missing HOME or OLDPWD ends up here too, and means staying in the current
    // directory.
    if (!*dir) dir = ".";
    const char *target = dir;
    // These forms already say where they start, so CDPATH is not searched for them. A name such as
    // ".config" does not match and is searched.
    bool direct = dir[0] == '/' || !strcmp(dir, ".") || !strcmp(dir, "..") ||
                  !strncmp(dir, "./", 2) || !strncmp(dir, "../", 3);
    const char *cdpath = var_value_for_builtin("CDPATH");
    if (!direct && cdpath) {
        target = nullptr;
        const char *cursor = cdpath;
        for (;;) {
            // next_search_path moves the cursor on, so the start of the entry is kept to tell
            // afterwards whether it was empty.
            const char *entry = cursor;
            char *candidate = next_search_path(&cursor, dir);
            if (!candidate) break;
            if (is_directory(candidate)) {
                target = candidate;
                // A directory found through a non-empty entry may be far from where the user
                // expects, so it is printed. With CDPATH ":/srv", a match in the current directory
                // stays quiet and "/srv/src" is shown.
                if (*entry != ':' && *entry) print = true;
                break;
            }
            arena_give_back(candidate);
        }
        // Only the entries are searched: an empty entry stands for the current directory.
        if (!target) fail_with_message("can't cd to %s", given);
    }
    const char *current = shell->current_dir;
    bool unknown = !current || !*current;
    const char *new_dir = nullptr;
    // A relative target needs a known current directory to be resolved by text. Without one, the
    // target is left to the kernel, as with -P.
    if (!physical && !(unknown && target[0] != '/')) {
        // Resolving by text lets ".." undo a symbolic link: in "/l", a link to "/a/b", "cd .."
        // leads to "/", whereas -P leads to "/a".
        new_dir = logical_path(unknown ? "" : current, target);
        if (chdir(new_dir) < 0) fail_with_message("can't cd to %s", given);
    } else {
        if (chdir(target) < 0) fail_with_message("can't cd to %s", given);
    }
    // The recorded directories, OLDPWD and PWD describe one move, so no interrupt may come between
    // their updates.
    hold_interrupts();
    char *old = shell->current_dir;
    // The logical path lies in the arena, which is released with the command, so a heap copy is
    // kept. If getcwd fails, the target as given has to do.
    char *fresh = new_dir ? shell_strdup(new_dir) : getcwd(nullptr, 0);
    if (!fresh) fresh = shell_strdup(target);
    // Must come before old is freed below, as its text is the value assigned.
    if (old && *old) var_assign("OLDPWD", old, VAR_EXPORTED);
    shell->current_dir = fresh;
    // shell->empty is a shared placeholder for "not known" and must not be freed.
    if (old && old != shell->empty) free(old);
    if (shell->physical_dir && shell->physical_dir != shell->empty) free(shell->physical_dir);
    // The cached physical path belongs to the directory just left; emptying it makes the next "pwd
    // -P" ask again.
    shell->physical_dir = shell->empty;
    var_assign("PWD", fresh, VAR_EXPORTED);
    cmdtable_forget_programs_after_cd();
    release_interrupts();
    if (print) print_out_fmt("%s\n", fresh);
    return 0;
}

int builtin_pwd(int, char **) {
    bool physical = false;
    while (int c = next_builtin_flag("LP")) physical = c == 'P';
    const char *dir = shell->current_dir;
    if (physical || !dir || !*dir) {
        // The physical path is looked up once and kept until cd empties it.
        if (!shell->physical_dir || !*shell->physical_dir) {
            char *cwd = getcwd(nullptr, 0);
            if (!cwd) fail_with_message("getcwd: %s", strerror(errno));
            shell->physical_dir = cwd;
        }
        dir = shell->physical_dir;
    }
    print_out_fmt("%s\n", dir);
    return 0;
}

static bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// One input line with its marks. text and literal run in parallel, so they have to be filled and
// enlarged together.
struct ReadLine {
    char *text;
    char *literal;  // per byte: a backslash made it literal
    size_t length;
    const char *ifs;

    // The test for a zero byte is needed because strchr would match it with the NUL that ends ifs.
    bool separator(size_t i) const { return !literal[i] && text[i] && strchr(ifs, text[i]); }
    bool white_separator(size_t i) const { return separator(i) && is_white((unsigned char)text[i]); }
};

static void assign_slice(const char *name, const ReadLine &l, size_t from, size_t to) {
    char *value = static_cast<char *>(arena_take(to - from + 1));
    memcpy(value, l.text + from, to - from);
    value[to - from] = '\0';
    var_assign(name, value, 0);
}

// Splits the line over the names: one field for each name but the last, which gets the rest with
// its inner separators. When the line runs out, start and end are both its length and the name
// gets an empty value.
static void assign_read_fields(const ReadLine &l, char **names) {
    size_t i = 0;
    for (; names[0] && names[1]; names++) {
        while (i < l.length && l.white_separator(i)) i++;
        size_t start = i;
        while (i < l.length && !l.separator(i)) i++;
        size_t end = i;
        if (i < l.length) {
            // A separator is a run of IFS white space with at most one other separator in it. With
            // IFS " :", "a : b" has two fields. With ":", "a::b" read into three names gives "a",
            // "" and "b", since the second colon ends an empty field.
            bool white = l.white_separator(i++);
            while (i < l.length && l.white_separator(i)) i++;
            if (white && i < l.length && l.separator(i)) {
                i++;
                while (i < l.length && l.white_separator(i)) i++;
            }
        }
        assign_slice(names[0], l, start, end);
    }
    if (names[0]) {
        while (i < l.length && l.white_separator(i)) i++;
        size_t end = l.length;
        while (end > i && l.white_separator(end - 1)) end--;
        // A rest that is one field and the separator ending it is that field alone
        // ("a:b:" read into two names gives "b").
        size_t k = i;
        while (k < end && !l.separator(k)) k++;
        size_t field_end = k;
        while (k < end && l.white_separator(k)) k++;
        // Only a separator that is the very last byte is dropped. A rest of "b:c" has its colon at
        // 1, and 1 + 1 is not 3, so the whole rest is kept.
        if (k + 1 == end && l.separator(k)) end = field_end;
        assign_slice(names[0], l, i, end);
        names++;
    }
    for (; names[0]; names++) var_assign(names[0], "", 0);
}

// One byte; an interrupt while waiting reaches the flow (Ctrl-C ends the builtin).
static ssize_t read_byte(int fd, char *c) {
    for (;;) {
        ssize_t n = read(fd, c, 1);
        if (n >= 0) return n;
        if (errno == EINTR) {
            poll_interrupts();
            continue;
        }
        if (errno != EAGAIN) return n;
        // A non-blocking descriptor has nothing to read yet; waiting without a time limit keeps
        // this loop from spinning.
        struct pollfd p = {fd, POLLIN, 0};
        poll_retry(&p, 1, -1);
    }
}

// A regular file is read in blocks and what lies past the line is given back with
// lseek, so a line costs a few system calls instead of one per byte. Anything else
// is read a byte at a time: bytes read past the newline could not be given back.
struct ReadSource {
    int fd;
    bool blocks;
    // Bytes from next up to end are read but not yet used; block is the size of the next read.
    size_t next, end, block;
    char buffer[4096];
};

// Gives 1 for a byte, 0 at the end of input and a negative value on an error, whichever way the
// source is read.
static ssize_t source_byte(ReadSource *s, char *c) {
    if (!s->blocks) return read_byte(s->fd, c);
    if (s->next == s->end) {
        ssize_t n;
        while ((n = read(s->fd, s->buffer, s->block)) < 0 && errno == EINTR) poll_interrupts();
        if (n <= 0) return n;
        s->next = 0;
        s->end = (size_t)n;
        // Short lines need small blocks; a long line grows them.
        if (s->block < sizeof s->buffer) s->block *= 2;
    }
    *c = s->buffer[s->next++];
    return 1;
}

static void source_give_back(ReadSource *s) {
    // After a 128-byte block whose line took 10 bytes, the offset goes back by 118, so the next
    // reader of the descriptor starts on the following line. The cast comes before the minus
    // because the difference is unsigned.
    if (s->blocks && s->next < s->end) lseek(s->fd, -(off_t)(s->end - s->next), SEEK_CUR);
}

int builtin_read(int, char **) {
    const char *prompt = nullptr;
    int fd = 0;
    bool raw = false;
    while (int c = next_builtin_flag("p:u:r")) {
        if (c == 'p') {
            prompt = builtin_option_arg;
        } else if (c == 'r') {
            raw = true;
        } else {
            uint32_t n = text_to_ulong(builtin_option_arg, nullptr, 10);
            // A number above 0x7fffffff would not fit the int that holds the descriptor.
            if (errno || n > 0x7fffffff) fail_with_message("invalid file descriptor");
            fd = (int)n;
        }
    }
    static char reply[] = "REPLY";
    static char *default_names[] = {reply, nullptr};
    char **names = *builtin_arg_cursor ? builtin_arg_cursor : default_names;
    // The prompt appears only when a terminal is read, and on stderr, so it does not mix with the
    // command's output.
    if (prompt && isatty(fd)) {
        fputs(prompt, stderr);
        fflush(stderr);
    }
    ReadLine l = {nullptr, nullptr, 0, var_value_for_builtin("IFS")};
    // Only a missing IFS gets the default. An empty one is kept; then no byte is a separator and
    // the line is not split.
    if (!l.ifs) l.ifs = " \t\n";
    size_t size = 128;
    l.text = static_cast<char *>(arena_take(size));
    l.literal = static_cast<char *>(arena_take(size));
    ReadSource source;
    source.fd = fd;
    struct stat st;
    source.blocks = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    source.next = source.end = 0;
    // Doubling from 128 lands exactly on the 4096 bytes of the buffer after five steps. A start of
    // 100 would pass it and reach 6400, so the start and the buffer size must be changed together.
    source.block = 128;
    // Stands unless a newline is found: a last line without one is still assigned, but the status
    // is 1.
    int status = 1;
    for (;;) {
        char c;
        if (source_byte(&source, &c) <= 0) break;
        // Shell values are C strings, so a zero byte would cut the line short; it is dropped.
        if (c == '\0') continue;
        bool literal = false;
        if (c == '\\' && !raw) {
            if (source_byte(&source, &c) <= 0) break;
            if (c == '\n' || c == '\0') continue;  // a continued line
            literal = true;
        } else if (c == '\n') {
            status = 0;
            break;
        }
        // Keeps one byte free for the final NUL: at size 128 the arrays grow once length is 127.
        // The old arrays simply stay in the arena until it is rewound.
        if (l.length + 1 >= size) {
            char *text = static_cast<char *>(arena_take(size * 2));
            char *flags = static_cast<char *>(arena_take(size * 2));
            memcpy(text, l.text, l.length);
            memcpy(flags, l.literal, l.length);
            l.text = text;
            l.literal = flags;
            size *= 2;
        }
        l.literal[l.length] = literal;
        l.text[l.length++] = c;
    }
    // The offset is put right before any variable is assigned, so it holds even if an assignment
    // ends the builtin.
    source_give_back(&source);
    l.text[l.length] = '\0';
    assign_read_fields(l, names);
    return status;
}

// ---------------------------------------------------------------------------
// getopts, times, ulimit and umask.

int builtin_getopts(int argc, char **argv) {
    if (argc < 3) fail_with_message("usage: getopts optstring var [arg]");
    const char *optstring = argv[1];
    const char *var = argv[2];
    char **words = argc > 3 ? argv + 3 : vars->positional.params;
    int count = 0;
    while (words[count]) count++;
    PositionalParams &pp = vars->positional;
    // count + 1 is the normal index once the words are used up. Anything beyond it comes from a
    // longer list, so the scan starts again.
    if (pp.next_index > count + 1) {
        pp.next_index = 1;
        pp.char_offset = -1;
    }
    if (pp.next_index < 1) return 1;
    char **next = words + pp.next_index - 1;
    const char *p = nullptr;
    // The saved offset points into the word before next_index. Its length is checked because the
    // caller may pass different words this time.
    if (pp.next_index > 1 && pp.char_offset >= 0 && (int)strlen(next[-1]) >= pp.char_offset)
        p = next[-1] + pp.char_offset;
    char option[2] = {'?', 0};
    const char *optarg = nullptr;
    bool unset_optarg = false, done = false;
    if (!p || !*p) {
        p = *next;
        // Options end at the end of the list, at a word without a dash or at a lone "-", and next
        // then stays on that word. "--" ends them too, but is stepped over.
        if (!p || *p != '-' || !*++p) {
            done = true;
        } else {
            next++;
            if (p[0] == '-' && !p[1]) done = true;
        }
    }
    if (done) {
        p = nullptr;
    } else {
        char c = *p++;
        const char *q = c != ':' ? strchr(optstring, c) : nullptr;
        static char letter[2];
        letter[0] = c;
        if (!q) {
            // A leading ':' in optstring asks for quiet errors: the offending letter goes to
            // OPTARG and no message is printed.
            if (optstring[0] == ':') {
                optarg = letter;
            } else {
                fprintf(stderr, "Illegal option -%c\n", c);
                unset_optarg = true;
            }
        } else if (q[1] == ':') {
            if (*p) {
                optarg = p;
                p = nullptr;
            } else if (*next) {
                optarg = *next++;
                p = nullptr;
            } else if (optstring[0] == ':') {
                optarg = letter;
                // In quiet mode a missing argument yields ':' and an unknown letter '?', so the
                // script can tell them apart.
                option[0] = ':';
                p = nullptr;
            } else {
                fprintf(stderr, "No arg for -%c option\n", c);
                unset_optarg = true;
                option[0] = '?';
                p = nullptr;
            }
        } else {
            option[0] = c;
            optarg = "";
        }
        if (q && q[1] == ':' && optarg && option[0] != ':') option[0] = c;
    }
    // The position for the next call. After the first letter of "-ab" as the first word, the index
    // is already 2 and the offset 2, which is the 'b'. After 'b' the offset is 3, the end of the
    // word, so the next call takes a new one.
    pp.next_index = (int)(next - words) + 1;
    pp.char_offset = p ? (int)(p - next[-1]) : -1;
    char index[16];
    snprintf(index, sizeof index, "%d", pp.next_index);
    // The guarded assignments report failure instead of leaving at once, so the scan position can
    // be reset before the unwind below.
    int failed = var_assign_guarded("OPTIND", index, VAR_NO_HOOK);
    if (!done) {
        if (unset_optarg)
            var_remove("OPTARG");
        else if (optarg)
            failed |= var_assign_guarded("OPTARG", optarg, 0);
    }
    failed |= var_assign_guarded(var, option, 0);
    if (failed) {
        pp.next_index = 1;
        pp.char_offset = -1;
        var_assign_guarded("OPTIND", "1", VAR_NO_HOOK);  // the scan restarts, and OPTIND says so
        flush_out_and_err();
        unwind_to_handler(UNWIND_ERROR);
    }
    return done ? 1 : 0;
}

static void print_time(long ticks_used, long ticks, char end) {
    // With 100 ticks a second, 6543 ticks are 65 seconds and 43 ticks, printed as "1m5.430s".
    print_out_fmt("%ldm%ld.%.3lds%c", ticks_used / ticks / 60, (ticks_used / ticks) % 60,
                  (ticks_used % ticks) * 1000 / ticks, end);
}

int builtin_times(int, char **) {
    struct tms t;
    times(&t);
    long ticks = sysconf(_SC_CLK_TCK);
    // The first line is the shell's own user and system time, the second that of the children it
    // has waited for.
    print_time((long)t.tms_utime, ticks, ' ');
    print_time((long)t.tms_stime, ticks, '\n');
    print_time((long)t.tms_cutime, ticks, ' ');
    print_time((long)t.tms_cstime, ticks, '\n');
    return 0;
}

struct LimitResource {
    char letter;
    int resource;
    // Turns bytes into the unit shown: 9 for blocks of 512 bytes, 10 for KiB, 0 for values that
    // are not scaled.
    unsigned char shift;
    const char *name;
};
static constexpr LimitResource limit_table[] = {
    {'t', RLIMIT_CPU, 0, "time(seconds)"},       {'f', RLIMIT_FSIZE, 9, "file(blocks)"},
    {'d', RLIMIT_DATA, 10, "data(kb)"},          {'s', RLIMIT_STACK, 10, "stack(kb)"},
    {'c', RLIMIT_CORE, 9, "coredump(blocks)"},   {'m', RLIMIT_RSS, 10, "memory(kb)"},
    {'l', RLIMIT_MEMLOCK, 10, "locked memory(kb)"}, {'p', RLIMIT_NPROC, 0, "process"},
    {'n', RLIMIT_NOFILE, 0, "nofiles"},          {'v', RLIMIT_AS, 10, "vmemory(kb)"},
    {'w', RLIMIT_LOCKS, 0, "locks"},
};

static void print_limit(rlim_t value, unsigned shift) {
    if (value == RLIM_INFINITY)
        print_out_text("unlimited\n");
    else
        print_out_fmt("%lld\n", (long long)(value >> shift));
}

int builtin_ulimit(int, char **) {
    bool hard = false, soft = false, all = false;
    // Without a resource letter the file size limit is meant, so the entry for 'f' must stay
    // second in the table.
    const LimitResource *which = &limit_table[1];
    while (int c = next_builtin_flag("HSatfdscmlpnvw")) {
        if (c == 'H') hard = true;
        else if (c == 'S') soft = true;
        else if (c == 'a') all = true;
        else
            for (const LimitResource &r : limit_table)
                if (r.letter == c) which = &r;
    }
    // Setting takes exactly one operand and no -a.
    if (all && *builtin_arg_cursor) fail_with_message("too many arguments");
    if (all) {
        for (const LimitResource &r : limit_table) {
            struct rlimit l;
            getrlimit(r.resource, &l);
            print_out_fmt("%-20s ", r.name);
            print_limit(hard && !soft ? l.rlim_max : l.rlim_cur, r.shift);
        }
        return 0;
    }
    struct rlimit l;
    // setrlimit writes both limits at once, so the current pair is read first and the one not
    // asked for goes back unchanged.
    getrlimit(which->resource, &l);
    if (!*builtin_arg_cursor) {
        print_limit(hard && !soft ? l.rlim_max : l.rlim_cur, which->shift);
        return 0;
    }
    if (builtin_arg_cursor[1]) fail_with_message("too many arguments");
    const char *text = *builtin_arg_cursor;
    rlim_t value;
    if (strcmp(text, "unlimited") == 0) {
        value = RLIM_INFINITY;
    } else {
        const char *p = text;
        while (*p >= '0' && *p <= '9') p++;
        if (*p || p == text) fail_with_message("bad number");
        errno = 0;
        value = (rlim_t)strtoull(text, nullptr, 10);
        // A limit that overflows, or does not survive the unit shift, is not what was asked for.
        if (errno == ERANGE || ((value << which->shift) >> which->shift) != value)
            fail_with_message("bad number");
        // Back to bytes: "ulimit -f 8" sets 8 * 512 = 4096. "unlimited" does not come this way, as
        // RLIM_INFINITY must not be shifted.
        value <<= which->shift;
    }
    // Without -H or -S both limits are set. An unprivileged process cannot raise its hard limit
    // again afterwards.
    if (!hard && !soft) hard = soft = true;
    if (hard) l.rlim_max = value;
    if (soft) l.rlim_cur = value;
    if (setrlimit(which->resource, &l) < 0)
        fail_with_message("error setting limit (%s)", strerror(errno));
    return 0;
}

int builtin_umask(int, char **) {
    bool symbolic = false;
    while (int c = next_builtin_flag("S")) symbolic = c == 'S';
    hold_interrupts();
    // The mask can only be read by setting it, so it is 0 for a moment. Interrupts are held so
    // that none can leave the shell with that mask.
    mode_t mask = umask(0);
    umask(mask);
    release_interrupts();
    const char *text = *builtin_arg_cursor;
    if (!text) {
        if (!symbolic) {
            print_out_fmt("%.4o\n", (unsigned)mask);
            return 0;
        }
        // The symbolic form lists what the mask permits, not what it removes: 022 prints as
        // "u=rwx,g=rx,o=rx".
        char out[32], *p = out;
        const char *classes = "ugo";
        for (int i = 0; i < 3; i++) {
            if (i) *p++ = ',';
            *p++ = classes[i];
            *p++ = '=';
            int shift = 6 - 3 * i;
            if (!(mask & (04 << shift))) *p++ = 'r';
            if (!(mask & (02 << shift))) *p++ = 'w';
            if (!(mask & (01 << shift))) *p++ = 'x';
        }
        *p = '\0';
        print_out_fmt("%s\n", out);
        return 0;
    }
    mode_t new_mask;
    if (text[0] >= '0' && text[0] <= '9') {
        unsigned value = 0;
        for (const char *p = text; *p; p++) {
            if (*p < '0' || *p > '7') fail_with_message("Illegal number: %s", text);
            value = value * 8 + (unsigned)(*p - '0');
            // Checked after each digit, so a long number is refused before value can overflow.
            if (value > 07777) fail_with_message("Illegal number: %s", text);
        }
        new_mask = value;
    } else {
        // The text is spelled out for the mode parser: a clause without "who" means
        // everyone (the mask is not applied to itself: "umask +w" lets everyone write),
        // and a copy ("a=u") stands for the permissions the mask allowed before.
        mode_t allowed = ~mask & 0777;
        // Three bytes for each input byte are enough: "=u" is the worst case and grows from 2
        // bytes to the 5 of "a=rwx".
        char *spelled = static_cast<char *>(arena_take(strlen(text) * 3 + 1)), *w = spelled;
        for (const char *p = text; *p; p++) {
            bool op = *p == '+' || *p == '-' || *p == '=';
            if (op && (p == text || p[-1] == ',')) *w++ = 'a';
            *w++ = *p;
            // The order "ogu" makes the index times 3 the shift of that class. The test of p[1]
            // keeps strchr from matching the end of the string.
            const char *who = op && p[1] ? strchr("ogu", p[1]) : nullptr;
            if (!who) continue;
            // With a mask of 022, 0755 is allowed. In "g=u", u has index 2, so the shift is 6, the
            // bits are 7 and the clause becomes "g=rwx".
            unsigned bits = (allowed >> (3 * (who - "ogu"))) & 7;
            for (int i = 0; i < 3; i++)
                if (bits & (4u >> i)) *w++ = "rwx"[i];
            p++;
        }
        *w = '\0';
        // The parser changes permissions, not masks, so it works on the allowed bits and the
        // result is inverted. With a mask of 022, "g+w" turns 0755 into 0775, and the new mask is
        // 002.
        if (!parse_file_mode(spelled, &allowed)) fail_with_message("illegal mode: %s", text);
        new_mask = ~allowed & 0777;
    }
    umask(new_mask);
    return 0;
}
