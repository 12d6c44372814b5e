// Command search: what a command name denotes (function, builtin, program on
// PATH), the command hash table and its invalidation, and executing programs.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "shell/shell.h"

#ifndef __GLIBC__
// Other C libraries do not translate strerror's texts, so it is safe here as well.
#define strerrordesc_np strerror
#endif

// Turns a command name into a function, a builtin or a position in PATH, and runs programs.
// locate_command asks the hash table first, then the builtins, then walks the path with
// next_search_path, and it stores what it finds unless a different path was given. Since a program
// is remembered by its PATH position and not by its full path, on_path_changed drops entries from
// the first changed position on, and a cd marks entries for a recheck. exec_by_search replaces the
// process and spawn_program starts a vfork child; both take a start_index that counts PATH entries
// in the same way.
constexpr int CMD_BUCKETS = 31;

struct CmdEntry {
    CmdEntry *next;
    int index;  // programs: PATH index
    const BuiltinCommand *builtin;
    FunctionRecord *function;
    int kind;
    // Set when a cd may have changed what relative PATH entries refer to. The entry stays in the
    // table, but locate_command confirms it before use.
    unsigned char recheck;
    // Allocated longer than declared: sizeof(CmdEntry) already covers one character, so adding
    // strlen(name) leaves room for the terminator.
    char name[1];
};

static CmdEntry *cmd_table[CMD_BUCKETS];
// The link that points at the entry from the latest cmdtable_find. cmdtable_remove_found works on
// it, so no other lookup may come between the two.
static CmdEntry **found_link;
// Position of the %builtin entry in PATH, or -1 when there is none.
static int builtin_location = -1;
// Shared buffer behind search_path_option. Each call of next_search_path that meets a % overwrites
// it, so the option has to be examined before the next call.
static char path_option[32];
const char *search_path_option;

// The first character counts 17 times, the others once. For "ls" that is 108 * 16 + 108 + 115 =
// 1951, and 1951 % 31 gives bucket 29.
static unsigned cmd_hash(const char *name) {
    unsigned h = (unsigned)(unsigned char)*name << 4;
    for (const char *p = name; *p; p++) h += (unsigned char)*p;
    return (h & 0x7fff) % CMD_BUCKETS;
}

// Returns the entry or null; with create, a missing name gets a new entry at the end of its chain.
// That entry is CMD_UNKNOWN until the caller fills it in, and locate_command treats such an entry
// as absent.
static CmdEntry *cmdtable_find(const char *name, bool create) {
    CmdEntry **link = &cmd_table[cmd_hash(name)];
    for (; *link; link = &(*link)->next)
        if (strcmp((*link)->name, name) == 0) break;
    found_link = link;
    if (*link || !create) return *link;
    // An interrupt between the allocation and the linking would lose the new entry.
    hold_interrupts();
    size_t n = strlen(name);
    CmdEntry *e = static_cast<CmdEntry *>(shell_zalloc(sizeof(CmdEntry) + n));
    memcpy(e->name, name, n + 1);
    e->kind = CMD_UNKNOWN;
    *link = e;
    release_interrupts();
    return e;
}

static void cmdtable_remove_found() {
    hold_interrupts();
    CmdEntry *e = *found_link;
    *found_link = e->next;
    free(e);
    release_interrupts();
}

// Drops programs at or after the given PATH position, and the builtins if %builtin lies there.
// Functions stay, as they do not depend on PATH.
static void cmdtable_forget_from(int first_changed) {
    for (CmdEntry *&head : cmd_table) {
        for (CmdEntry **link = &head; *link;) {
            CmdEntry *e = *link;
            bool drop = (e->kind == CMD_PROGRAM && e->index >= first_changed) ||
                        (e->kind == CMD_BUILTIN && builtin_location >= first_changed);
            if (drop) {
                found_link = link;
                // The link now holds the successor, so it must not be advanced after a removal.
                cmdtable_remove_found();
            } else {
                link = &e->next;
            }
        }
    }
}

// Marks entries where a removal would throw away a still useful position. Builtins need it only if
// they are not regular and %builtin comes after another PATH entry, because that earlier entry may
// be relative and now hold a program of the same name.
void cmdtable_forget_programs_after_cd() {
    for (CmdEntry *head : cmd_table)
        for (CmdEntry *e = head; e; e = e->next)
            if (e->kind == CMD_PROGRAM ||
                (e->kind == CMD_BUILTIN && !(builtin_flags(e->builtin) & BUILTIN_REGULAR) &&
                 builtin_location > 0))
                e->recheck = 1;
}

void cmdtable_remove_function(const char *name) {
    CmdEntry *e = cmdtable_find(name, false);
    if (e && e->kind == CMD_FUNCTION) cmdtable_remove_found();
}

// Makes name a function, whatever it was before. The displaced function record is returned, as the
// table no longer refers to it; null means that there was none.
FunctionRecord *cmdtable_set_function(const char *name, FunctionRecord *f) {
    CmdEntry *e = cmdtable_find(name, true);
    FunctionRecord *old = e->kind == CMD_FUNCTION ? e->function : nullptr;
    e->kind = CMD_FUNCTION;
    e->function = f;
    e->recheck = 0;
    return old;
}

// Yields one candidate per PATH entry and moves the cursor on, to null after the last. With
// "/bin:%builtin::/f%func" and the name ls it gives "/bin/ls", "ls" with option "builtin", "ls"
// for the empty entry, and "/f/ls" with option "func". A null path gives nothing, while an empty
// one gives the bare name once. The candidate lives in the arena.
char *next_search_path(const char **cursor, const char *name) {
    const char *start = *cursor;
    if (!start) return nullptr;
    const char *end = start;
    while (*end && *end != ':') end++;
    const char *percent = static_cast<const char *>(memchr(start, '%', (size_t)(end - start)));
    const char *dir_end = percent ? percent : end;
    search_path_option = nullptr;
    if (percent) {
        size_t n = (size_t)(end - percent - 1);
        if (n >= sizeof path_option) n = sizeof path_option - 1;
        memcpy(path_option, percent + 1, n);
        path_option[n] = '\0';
        search_path_option = path_option;
    }
    size_t dir = (size_t)(dir_end - start), n = strlen(name);
    // The two extra bytes are for the slash and the terminator.
    char *candidate = static_cast<char *>(arena_take(dir + n + 2));
    char *p = candidate;
    if (dir) {
        memcpy(p, start, dir);
        p += dir;
        *p++ = '/';
    }
    memcpy(p, name, n + 1);
    *cursor = *end ? end + 1 : nullptr;
    return candidate;
}

static void result_from_entry(CommandResult *r, CmdEntry *e) {
    e->recheck = 0;
    r->kind = e->kind;
    r->index = e->index;
    r->builtin = e->builtin;
    r->function = e->function;
}

// A builtin found by the search; with update, the command table remembers it.
static void found_builtin(CommandResult *result, const char *name, const BuiltinCommand *b,
                          bool update) {
    if (!update) {
        result->kind = CMD_BUILTIN;
        result->builtin = b;
        return;
    }
    CmdEntry *e = cmdtable_find(name, true);
    e->kind = CMD_BUILTIN;
    e->builtin = b;
    result_from_entry(result, e);
}

// Fills result for name; if nothing is found the kind stays CMD_UNKNOWN, and LOCATE_REPORT adds a
// message. A name with a slash bypasses the table and PATH, and counts as a program even if it is
// missing, unless LOCATE_MUST_EXIST is set.
void locate_command(const char *name, CommandResult *result, int act, const char *path) {
    *result = CommandResult{CMD_UNKNOWN, -1, nullptr, nullptr};
    if (strchr(name, '/')) {
        struct stat st;
        if (!(act & LOCATE_MUST_EXIST) || stat(name, &st) == 0) result->kind = CMD_PROGRAM;
        return;
    }
    const char *current = path_value();
    // Pointers are compared, not texts: a caller that wants the table used must pass path_value()
    // itself. Positions found along another path would be wrong for PATH, so they are not stored.
    if (path != current) {
        act |= LOCATE_OTHER_PATH;
        if (path && strstr(path, "%builtin")) act |= LOCATE_PATH_BUILTIN;
    }
    bool update = !(act & LOCATE_OTHER_PATH);
    CmdEntry *e = cmdtable_find(name, false);
    if (e && e->kind != CMD_UNKNOWN) {
        bool ignored = (e->kind == CMD_FUNCTION && (act & LOCATE_NO_FUNCTIONS)) ||
                       (e->kind == CMD_BUILTIN && (act & LOCATE_PATH_BUILTIN)) ||
                       (e->kind == CMD_PROGRAM && (act & LOCATE_OTHER_PATH));
        // An ignored entry counts as not found for this search, but it stays in the table for
        // others.
        if (ignored) {
            e = nullptr;
        } else if (!e->recheck) {
            result_from_entry(result, e);
            return;
        }
    }
    const BuiltinCommand *b = find_builtin(name);
    // Regular builtins win over any program. For the others, builtin_location <= 0 covers both a
    // PATH without %builtin and one that starts with it; in neither case can a directory come
    // first.
    if (b && ((builtin_flags(b) & BUILTIN_REGULAR) ||
              ((act & LOCATE_OTHER_PATH) && !(act & LOCATE_PATH_BUILTIN)) || builtin_location <= 0)) {
        found_builtin(result, name, b, update);
        return;
    }
    int previous = -1;
    // The position that held the command before the cd. With PATH=bin:/usr/bin and a program
    // remembered at 1, "bin/name" is tested anew because it is relative; "/usr/bin/name" is
    // absolute and at position 1, so the entry is accepted without a stat. Absolute entries before
    // the old position are skipped, having failed already.
    if (e && e->recheck) previous = e->kind == CMD_BUILTIN ? builtin_location : e->index;
    int error = ENOENT;
    int index = -1;
    const char *cursor = path;
    while (char *candidate = next_search_path(&cursor, name)) {
        index++;
        bool is_func_dir = false;
        if (search_path_option) {
            if (strcmp(search_path_option, "builtin") == 0) {
                arena_give_back(candidate);
                if (!b) continue;
                found_builtin(result, name, b, update);
                return;
            }
            if (strcmp(search_path_option, "func") != 0 || (act & LOCATE_NO_FUNCTIONS)) {
                arena_give_back(candidate);
                continue;
            }
            is_func_dir = true;
        }
        if (candidate[0] == '/' && index < previous) {
            arena_give_back(candidate);
            continue;
        }
        if (candidate[0] == '/' && index == previous && e) {
            arena_give_back(candidate);
            result_from_entry(result, e);
            return;
        }
        struct stat st;
        if (stat(candidate, &st) < 0) {
            // A missing file does not hide a more telling error from another directory, so EACCES
            // in one entry is still the reason reported if the later ones simply lack the file.
            if (errno != ENOENT && errno != ENOTDIR) error = errno;
            arena_give_back(candidate);
            continue;
        }
        // Only the file type is tested, not the execute permission; a file without that permission
        // is found here and fails in execve. A directory of the same name is passed over.
        if (!S_ISREG(st.st_mode)) {
            error = EACCES;
            arena_give_back(candidate);
            continue;
        }
        if (is_func_dir) {
            // A file that defines the function on first use.
            input_from_file(candidate, INPUT_PUSH);
            // The file runs as ordinary commands and can change the table, so the entry is looked
            // up afresh afterwards. The candidate is not given back, because the message still
            // needs it.
            read_eval_loop(0);
            input_pop_source();
            CmdEntry *f = cmdtable_find(name, false);
            if (!f || f->kind != CMD_FUNCTION)
                fail_with_message("%s not defined in %s", name, candidate);
            result_from_entry(result, f);
            return;
        }
        arena_give_back(candidate);
        if (!update) {
            result->kind = CMD_PROGRAM;
            result->index = index;
            return;
        }
        e = cmdtable_find(name, true);
        e->kind = CMD_PROGRAM;
        e->index = index;
        result_from_entry(result, e);
        return;
    }
    // The remembered program is gone, so its entry goes too. The lookup is repeated just to set
    // found_link, which other lookups may have moved.
    if (e && e->recheck && update) {
        cmdtable_find(name, false);
        cmdtable_remove_found();
    }
    if (act & LOCATE_REPORT) shell_warn("%s: %s", name, error == ENOENT ? "not found" : strerror(error));
}

// Counts colons up to a %builtin that ends its entry: "/bin:%builtin" gives 1, while "%builtins"
// does not match.
static int builtin_index_in(const char *path) {
    int index = 0;
    for (const char *p = path; p && *p; p++) {
        if (*p == ':') index++;
        else if (*p == '%' && strncmp(p, "%builtin", 8) == 0 && (p[8] == ':' || !p[8])) return index;
    }
    return -1;
}

// Has to be called while path_value() still returns the old value, because the two texts are
// compared to find the first entry that differs.
void on_path_changed(const char *value) {
    const char *old = path_value();
    if (!old) old = "";
    int first_changed = 9999, index = 0;
    for (const char *o = old, *n = value;; o++, n++) {
        if (*o != *n) {
            first_changed = index;
            // One text ends where the other goes on with a colon, so the entry at index is the
            // same in both. Going from "/bin" to "/bin:/usr/bin" gives 1, and programs found in
            // /bin are kept.
            if ((!*o && *n == ':') || (*o == ':' && !*n)) first_changed++;
            break;
        }
        if (!*o) break;
        if (*n == ':') index++;
    }
    int new_location = builtin_index_in(value);
    // cmdtable_forget_from tests builtins against builtin_location, so a newly added %builtin must
    // be set before the call. When it is removed, the old location is kept until after the call
    // and everything from position 0 is dropped, builtins included.
    if (builtin_location < 0 && new_location >= 0) builtin_location = new_location;
    else if (builtin_location >= 0 && new_location < 0) first_changed = 0;
    cmdtable_forget_from(first_changed);
    builtin_location = new_location;
}

// Returns only on failure, with the reason in errno.
static void exec_candidate(const char *path, char **argv, char **env) {
    execve(path, argv, env);
    if (errno != ENOEXEC) return;
    // A file the kernel does not know how to run is a script for /bin/sh.
    int n = 0;
    while (argv[n]) n++;
    // argv[0] gives way to two words, and the copy includes the final null. For {foo, a, null} n
    // is 2 and the result is {/bin/sh, path, a, null}, which is n + 2 slots.
    char **v = static_cast<char **>(shell_malloc(sizeof(char *) * (size_t)(n + 2)));
    v[0] = const_cast<char *>("/bin/sh");
    v[1] = const_cast<char *>(path);
    for (int i = 1; i <= n; i++) v[i + 1] = argv[i];
    execve("/bin/sh", v, env);
    // Saved because free may change errno, which the caller reads.
    int e = errno;
    free(v);
    errno = e;
}

// Does not return: either the program replaces the shell or the failure unwinds with
// UNWIND_EXEC_FAILED. A failed candidate does not end the search, so later directories still get
// their turn.
void exec_by_search(char **argv, const char *path, int start_index) {
    undo_all_redirections(1);
    char **env = var_export_environment();
    int error;
    if (strchr(argv[0], '/')) {
        exec_candidate(argv[0], argv, env);
        error = errno;
    } else {
        error = ENOENT;
        const char *cursor = path;
        while (char *candidate = next_search_path(&cursor, argv[0])) {
            // Entries with an option count here as well, matching the positions that
            // locate_command hands out.
            if (start_index > 0) {
                start_index--;
            } else if (!search_path_option) {
                exec_candidate(candidate, argv, env);
                if (errno != ENOENT && errno != ENOTDIR) error = errno;
            }
            arena_give_back(candidate);
        }
    }
    // 127 for a command that was not found and 126 for one that may not be run are the usual shell
    // statuses.
    last_exit_status = error == ENOENT ? 127 : error == EACCES ? 126 : 2;
    fail_with_reason(UNWIND_EXEC_FAILED, "%s: %s", argv[0],
                     error == ENOENT || error == ENOTDIR ? "not found" : strerror(error));
}

// ---------------------------------------------------------------------------
// Starting a foreground program with vfork: the child shares the shell's memory
// until it execs, so from vfork to exec it writes nothing of the shell's (no arena,
// no heap, no variables), and its failure path only writes the message and exits.

// A forked child of such a shell would only reset signals before exec, no process
// group or terminal to set up. Its traps need no child either: a trapped signal is
// caught, so signals_default_for_exec resets it; one trapped with '' stays ignored,
// as in a child; the EXIT trap ends with the exec.
bool can_spawn_program() {
    return !job_control_on && !option_on(OPT_INTERACTIVE) && !option_on(OPT_MONITOR);
}

static void exec_in_child(const char *path, char **argv, char **env) {
    execve(path, argv, env);
    if (errno != ENOEXEC) return;
    int n = 0;
    while (argv[n]) n++;
    // On the stack, because the child must not touch the heap it shares with the shell.
    char *v[n + 2];
    v[0] = const_cast<char *>("/bin/sh");
    v[1] = const_cast<char *>(path);
    for (int i = 1; i <= n; i++) v[i + 1] = argv[i];
    execve("/bin/sh", v, env);
}

// Counts all of text like snprintf, keeps what fits with room for the terminator.
static void add_clipped(char *buffer, size_t size, size_t *n, const char *text) {
    size_t length = strlen(text);
    // With size 256, n at 250 and a text of 10, five bytes are copied and n becomes 260; later
    // calls then copy nothing. No terminator is written, so the reader has to go by the length.
    if (*n + 1 < size) memcpy(buffer + *n, text, length < size - 1 - *n ? length : size - 1 - *n);
    *n += length;
}

// The line compose_shell_message writes, composed without the C library's streams.
[[noreturn]] static void report_exec_failure(const char *name, int error) {
    char prefix[256];
    size_t n = 0;
    const char *arg0 = shell->arg0 ? shell->arg0 : "sh";
    add_clipped(prefix, sizeof prefix, &n, arg0);
    add_clipped(prefix, sizeof prefix, &n, ": ");
    if (diag_source_name && n < sizeof prefix) {
        if (!shell->arg0 || strcmp(diag_source_name, shell->arg0) != 0) {
            add_clipped(prefix, sizeof prefix, &n, diag_source_name);
            add_clipped(prefix, sizeof prefix, &n, ": ");
        }
        // No test for an interactive shell is needed, since can_spawn_program refuses those and
        // they are the ones where compose_shell_message may leave the line number out.
        if (n < sizeof prefix) {
            char digits[16], *d = digits + sizeof digits;
            *--d = '\0';
            unsigned line = parser_start_line < 0 ? 0u - (unsigned)parser_start_line
                                                  : (unsigned)parser_start_line;
            do *--d = (char)('0' + line % 10);
            while (line /= 10);
            if (parser_start_line < 0) *--d = '-';
            add_clipped(prefix, sizeof prefix, &n, "line ");
            add_clipped(prefix, sizeof prefix, &n, d);
            add_clipped(prefix, sizeof prefix, &n, ": ");
        }
    }
    const char *reason = error == ENOENT || error == ENOTDIR ? "not found" : strerrordesc_np(error);
    if (!reason) reason = "Unknown error";
    iovec parts[5] = {{prefix, n < sizeof prefix ? n : sizeof prefix - 1},
                      {const_cast<char *>(name), strlen(name)},
                      {const_cast<char *>(": "), 2},
                      {const_cast<char *>(reason), strlen(reason)},
                      {const_cast<char *>("\n"), 1}};
    // The pieces go out in one call, so the line is not split by the output of other processes.
    writev(2, parts, 5);
    // exit would run handlers and flush stdio buffers that belong to the shell, so the child uses
    // _exit.
    _exit(error == ENOENT ? 127 : error == EACCES ? 126 : 2);
}

[[noreturn]] static void run_spawned_child(char **argv, const char *path, int start_index,
                                           char **env, const sigset_t *mask) {
    // Signals are still blocked here. Unblocking before the handlers are reset could run
    // note_signal in the child, and it would set flags in the shell's own memory.
    signals_default_for_exec();
    sigprocmask(SIG_SETMASK, mask, nullptr);
    int error = ENOENT;
    if (strchr(argv[0], '/')) {
        exec_in_child(argv[0], argv, env);
        error = errno;
    } else {
        size_t n = strlen(argv[0]);
        // Built on the stack, in place of next_search_path, which takes arena memory. The walk
        // otherwise follows exec_by_search: skip start_index entries, then ignore those with a %.
        char candidate[PATH_MAX];
        for (const char *p = path; p;) {
            const char *end = strchrnul(p, ':');
            size_t dir = (size_t)(end - p);
            if (start_index > 0) {
                start_index--;
            } else if (!memchr(p, '%', dir)) {
                // The total leaves out the terminator, so it must stay below the buffer size. An
                // empty entry adds no slash and gives the bare name, which means the current
                // directory.
                size_t total = dir + (dir ? 1 : 0) + n;
                if (total >= sizeof candidate) {
                    error = ENAMETOOLONG;
                } else {
                    memcpy(candidate, p, dir);
                    if (dir) candidate[dir] = '/';
                    memcpy(candidate + dir + (dir ? 1 : 0), argv[0], n + 1);
                    exec_in_child(candidate, argv, env);
                    if (errno != ENOENT && errno != ENOTDIR) error = errno;
                }
            }
            p = *end ? end + 1 : nullptr;
        }
    }
    report_exec_failure(argv[0], error);
}

// Returns the child's pid, or -1 with errno set. vfork suspends the shell until the child execs or
// exits. The environment comes in ready-made, because building it in the child would write to
// shared memory.
int spawn_program(char **argv, const char *path, int start_index, char **env) {
    sigset_t all, saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    int pid = vfork();
    if (pid == 0) run_spawned_child(argv, path, start_index, env, &saved);
    // Kept because sigprocmask may overwrite the errno of a failed vfork.
    int error = errno;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return pid;
}

// ---------------------------------------------------------------------------
// hash and type.

// The full path of a program entry: the PATH entry at its index, then the name.
static char *program_path(const char *name, int index) {
    if (index < 0) return arena_strdup(name);
    const char *cursor = path_value();
    for (int i = 0;; i++) {
        char *candidate = next_search_path(&cursor, name);
        if (!candidate) return arena_strdup(name);
        if (i == index) return candidate;
    }
}

// -r empties the table of what depends on PATH, no operand lists the programs, and names are
// searched again. Builtins are dropped only while PATH has a %builtin entry, since otherwise their
// lookup does not depend on PATH.
int builtin_hash(int, char **) {
    bool reset = false;
    while (int c = next_builtin_flag("r")) reset = c == 'r';
    if (reset) {
        for (CmdEntry *&head : cmd_table)
            for (CmdEntry **link = &head; *link;) {
                CmdEntry *e = *link;
                if (e->kind == CMD_PROGRAM || (e->kind == CMD_BUILTIN && builtin_location >= 0)) {
                    found_link = link;
                    cmdtable_remove_found();
                } else {
                    link = &e->next;
                }
            }
        return 0;
    }
    if (!*builtin_arg_cursor) {
        for (CmdEntry *head : cmd_table)
            for (CmdEntry *e = head; e; e = e->next)
                if (e->kind == CMD_PROGRAM)
                    print_out_fmt("%s%s\n", program_path(e->name, e->index), e->recheck ? "*" : "");
        return 0;
    }
    int status = 0;
    for (char **w = builtin_arg_cursor; *w; w++) {
        // The old entry is removed first, or locate_command would answer from it without looking
        // at the disk.
        CmdEntry *e = cmdtable_find(*w, false);
        if (e && (e->kind == CMD_PROGRAM || (e->kind == CMD_BUILTIN && builtin_location >= 0)))
            cmdtable_remove_found();
        CommandResult r;
        locate_command(*w, &r, LOCATE_REPORT, path_value());
        if (r.kind == CMD_UNKNOWN) status = 1;
    }
    return status;
}

bool is_shell_keyword(const char *name);

// Describes what a name denotes, as `type` and `command -v/-V` show it; false when
// it denotes nothing. A search path other than PATH is searched without the table.
static bool describe_command(const char *name, bool terse, const char *path) {
    if (is_shell_keyword(name)) {
        print_out_fmt(terse ? "%s\n" : "%s is a shell keyword\n", name);
        return true;
    }
    bool own_path = path == path_value();
    CmdEntry *e = own_path ? cmdtable_find(name, false) : nullptr;
    // Has to be read before locate_command, which can add or free the entry. A program found for
    // the first time is therefore shown as "ls is /bin/ls", and later as "ls is a tracked alias
    // for /bin/ls".
    bool tracked = e && e->kind == CMD_PROGRAM;
    CommandResult r;
    if (e && e->kind != CMD_UNKNOWN && !e->recheck)
        result_from_entry(&r, e);
    else
        locate_command(name, &r, LOCATE_MUST_EXIST, path);
    switch (r.kind) {
    case CMD_PROGRAM: {
        const char *full;
        if (own_path) {
            full = program_path(name, strchr(name, '/') ? -1 : r.index);
        } else {
            // The position belongs to the given path, so that path is walked again up to it;
            // program_path would count along PATH.
            const char *cursor = path;
            full = name;
            for (int i = 0; !strchr(name, '/'); i++) {
                char *candidate = next_search_path(&cursor, name);
                if (!candidate) break;
                if (i == r.index) {
                    full = candidate;
                    break;
                }
            }
        }
        if (terse)
            print_out_fmt("%s\n", full);
        else
            print_out_fmt("%s is%s %s\n", name, tracked ? " a tracked alias for" : "", full);
        return true;
    }
    case CMD_FUNCTION:
        print_out_fmt(terse ? "%s\n" : "%s is a shell function\n", name);
        return true;
    case CMD_BUILTIN:
        if (terse)
            print_out_fmt("%s\n", name);
        else
            print_out_fmt("%s is a %sshell builtin\n", name,
                          builtin_flags(r.builtin) & BUILTIN_SPECIAL ? "special " : "");
        return true;
    default:
        if (!terse) print_out_fmt("%s: not found\n", name);
        return false;
    }
}

int builtin_type(int, char **argv) {
    char **w = argv + 1;
    bool terse = *w && (*w)[0] == '-';
    if (terse) w++;
    int status = 0;
    // A name that denotes nothing sets the status, but the remaining names are still described.
    for (; *w; w++)
        if (!describe_command(*w, terse, path_value())) status = 127;
    return status;
}

// Gives the position of the command name in argv, or 0 when the builtin must handle the call; 0 is
// free for this because argv[0] is the builtin's own name. "command -p ls" gives 2 with
// default_path set, "command -- ls" gives 2, and "command -v ls" gives 0. A lone "-" counts as a
// name.
int command_operand_index(char **argv, bool *default_path) {
    *default_path = false;
    int i = 1;
    for (; argv[i] && argv[i][0] == '-' && argv[i][1]; i++) {
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        for (const char *p = argv[i] + 1; *p; p++) {
            if (*p != 'p') return 0;  // -v, -V, or a letter for the builtin to refuse
            *default_path = true;
        }
    }
    return argv[i] ? i : 0;
}

// The evaluator runs `command name ...` itself (it skips functions and the special
// builtins' rules); what reaches here is -v, -V, or no name at all.
int builtin_command(int, char **) {
    bool terse = false, describe = false, default_path = false;
    while (int c = next_builtin_flag("pvV")) {
        if (c == 'p') {
            default_path = true;
        } else {
            describe = true;
            // The last of -v and -V decides the form.
            terse = c == 'v';
        }
    }
    if (!describe) return 0;
    // The default path is a different pointer from path_value(), so with -p the command table is
    // neither consulted nor changed.
    const char *path = default_path ? DEFAULT_COMMAND_PATH : path_value();
    int status = 0;
    for (char **w = builtin_arg_cursor; *w; w++)
        if (!describe_command(*w, terse, path)) status = 1;
    return status;
}
