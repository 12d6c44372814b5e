// hash and type: the remembered locations of programs, and what each name would run
// as — keyword, function, builtin or program.
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

// The reserved words of the grammar, sorted for the binary search.
static constexpr const char *shell_keywords[] = {"!",  "case", "do",    "done",  "elif", "else",
                                                 "esac", "fi", "for",   "if",    "in",   "then",
                                                 "until", "while", "{", "}"};

// The table must stay in strcmp order, where "!" sorts before the letters and the braces after
// them. For "if" the search first meets index 7, "fi", which is too low, then 11, "then", which is
// too high, and matches at 9.
static bool is_keyword(const char *name) {
    int low = 0, high = (int)(sizeof shell_keywords / sizeof *shell_keywords) - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = strcmp(name, shell_keywords[mid]);
        if (c == 0) return true;
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    return false;
}

// The full path of a program found at PATH entry `index` (-1: the name has a slash).
static const char *program_path(const char *name, int index) {
    if (index < 0) return name;
    const char *cursor = var_value("PATH");
    char *candidate = nullptr;
    for (int i = 0; i <= index; i++) {
        // Entry 0 is the first one in PATH, so index 2 takes three calls. If PATH runs out sooner,
        // the last candidate made is the one returned.
        char *next = next_search_path(&cursor, name);
        if (!next) break;
        candidate = next;
    }
    return candidate ? candidate : name;
}

// ---------------------------------------------------------------------------
// hash

static bool drop_locations(const char *, const CommandResult *e, int, void *) {
    // Functions never match, so dropping locations can't lose a definition. A builtin matches only
    // while cmdtable_has_builtin_location() holds.
    return e->kind == CMD_PROGRAM || (e->kind == CMD_BUILTIN && cmdtable_has_builtin_location());
}

static bool drop_location_of(const char *name, const CommandResult *e, int, void *data) {
    return strcmp(name, static_cast<const char *>(data)) == 0 &&
           drop_locations(name, e, 0, nullptr);
}

// Returning false keeps the entry, so listing changes nothing; the star marks an entry that is due
// for a recheck.
static bool list_program(const char *name, const CommandResult *e, int recheck, void *) {
    if (e->kind == CMD_PROGRAM) print_out_fmt("%s%s\n", program_path(name, e->index), recheck ? "*" : "");
    return false;
}

int builtin_hash(int, char **) {
    bool reset = false;
    while (next_builtin_flag("r")) reset = true;
    if (reset) {
        cmdtable_walk(drop_locations, nullptr);
        return 0;
    }
    if (!*builtin_arg_cursor) {
        cmdtable_walk(list_program, nullptr);
        return 0;
    }
    int status = 0;
    for (char **w = builtin_arg_cursor; *w; w++) {
        // The remembered entry goes first, so that the lookup below can't be answered from the old
        // location. A name that isn't found sets the status, but the remaining names are still
        // handled.
        cmdtable_walk(drop_location_of, *w);
        CommandResult r;
        locate_command(*w, &r, LOCATE_REPORT, var_value("PATH"));
        if (r.kind == CMD_UNKNOWN) status = 1;
    }
    return status;
}

// ---------------------------------------------------------------------------
// type

struct TableLookup {
    const char *name;
    CommandResult found;
    bool present;
};

static bool find_current_entry(const char *name, const CommandResult *e, int recheck, void *data) {
    TableLookup *t = static_cast<TableLookup *>(data);
    // Entries due for a recheck are passed over, which leaves present false and sends
    // describe_name to a fresh search.
    if (!recheck && e->kind != CMD_UNKNOWN && strcmp(name, t->name) == 0) {
        t->found = *e;
        t->present = true;
    }
    return false;
}

// Prints what the name is; false when it is nothing.
static bool describe_name(const char *name, bool terse) {
    // A keyword is settled before the command table is asked, so a function or program of the same
    // name isn't reported.
    if (is_keyword(name)) {
        print_out_fmt(terse ? "%s\n" : "%s is a shell keyword\n", name);
        return true;
    }
    TableLookup t{name, {}, false};
    cmdtable_walk(find_current_entry, &t);
    CommandResult r = t.found;
    if (!t.present) locate_command(name, &r, LOCATE_MUST_EXIST, var_value("PATH"));
    switch (r.kind) {
    case CMD_PROGRAM: {
        const char *path = program_path(name, r.index);
        // An answer from the table reads "ls is a tracked alias for /bin/ls", one from a fresh
        // search "ls is /bin/ls"; the terse form prints the path alone.
        if (terse) print_out_fmt("%s\n", path);
        else print_out_fmt("%s is%s %s\n", name, t.present ? " a tracked alias for" : "", path);
        return true;
    }
    case CMD_FUNCTION:
        print_out_fmt(terse ? "%s\n" : "%s is a shell function\n", name);
        return true;
    case CMD_BUILTIN:
        if (terse) print_out_fmt("%s\n", name);
        else print_out_fmt("%s is a %sshell builtin\n", name,
                           builtin_flags(r.builtin) & BUILTIN_SPECIAL ? "special " : "");
        return true;
    default:
        if (!terse) print_out_fmt("%s: not found\n", name);
        return false;
    }
}

int builtin_type(int argc, char **argv) {
    int first = 1;
    // Whatever follows the dash, such a first argument selects the terse form and isn't looked up
    // as a name.
    bool terse = argc > 1 && argv[1][0] == '-';
    if (terse) first = 2;
    int status = 0;
    // One name that is nothing makes the status 127, and the names after it are still described.
    for (int i = first; i < argc; i++)
        if (!describe_name(argv[i], terse)) status = 127;
    return status;
}
