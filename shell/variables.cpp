// Shell variables: one hash table of name=value records, the six built-in ones with
// their hooks, locals, positional parameters, the environment and the listings.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

// Every name lives in one chained bucket of this table as a single text, "NAME=value", or just
// "NAME" when it has no value. The flags beside the text say who owns it: VAR_STATIC and VAR_STACK
// texts are never freed here, others come from malloc and are freed when replaced. Lookups lead to
// var_find and changes go through var_assign_text, except that locals swap a record's text and
// flags directly. Steps that leave a record half changed run between hold_interrupts and
// release_interrupts.
ShellVars *vars;
LocalEntry *local_list;
StringCell *builtin_prefix_assignments;

// Accepts decimal digits only, so "3" makes 3 the next index while "", "-1" and "3x" fail. It runs
// before the new text is stored, which leaves the old value in place on failure.
static void optind_changed(const char *value) {
    const char *p = value;
    while (*p >= '0' && *p <= '9') p++;
    if (*p || !*value) fail_with_message("Illegal number: %s", value);
    vars->positional.next_index = atoi(value);
    // placeholder
    vars->positional.char_offset = -1;
}

static void path_changed(const char *value) { on_path_changed(value); }

struct FixedVariable {
    const char *text;
    void (*hook)(const char *value);
};
// The order matches vars->fixed, which vars_init fills by index. Defaults are stored without
// calling the hooks.
static constexpr FixedVariable fixed_variables[6] = {
    {"IFS= \t\n", nullptr},
    {"PATH=/sbin:/usr/sbin:/bin:/usr/bin", path_changed},
    {"PS1=$ ", nullptr},
    {"PS2=> ", nullptr},
    {"PS4=+ ", nullptr},
    {"OPTIND=1", optind_changed},
};

// Hashing stops at '=', so "PS1" and "PS1=$ " share a bucket. For PS1 the sum is 80 * 16 + 80 + 83
// + 49 = 1492, taken modulo VAR_BUCKETS.
unsigned var_hash(const char *name) {
    unsigned h = (unsigned)(unsigned char)*name << 4;
    for (const char *p = name; *p && *p != '='; p++) h += (unsigned char)*p;
    return h % VAR_BUCKETS;
}

// Treats '=' as the end of the string, so a bare name matches a whole "NAME=value" record: "PATH"
// equals "PATH=/bin" but not "PATHS=x".
bool names_equal(const char *a, const char *b) {
    for (;; a++, b++) {
        char ca = *a == '=' ? '\0' : *a;
        char cb = *b == '=' ? '\0' : *b;
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

static bool name_start(int c) { return c == '_' || isalpha(c); }
static bool name_char(int c) { return c == '_' || isalnum(c); }

// Returns text itself when no name starts there, which is how callers tell "no name" from a name.
// For "a1=x" the result points at the '='.
const char *end_of_name(const char *text) {
    if (!name_start((unsigned char)*text)) return text;
    while (name_char((unsigned char)*++text)) {
    }
    return text;
}

bool is_valid_name(const char *text) {
    const char *e = end_of_name(text);
    return e != text && *e == '\0';
}

bool is_assignment_word(const char *text) {
    const char *e = end_of_name(text);
    return e != text && *e == '=';
}

void vars_init() {
    for (int i = 0; i < 6; i++) {
        Variable *v = &vars->fixed[i];
        // VAR_STATIC keeps the string literal from being freed on the first assignment, and
        // VAR_FIXED keeps var_remove from freeing a record that lies inside vars.
        v->flags = VAR_FIXED | VAR_STATIC;
        v->text = const_cast<char *>(fixed_variables[i].text);
        v->hook = fixed_variables[i].hook;
        unsigned h = var_hash(v->text);
        v->next = vars->buckets[h];
        vars->buckets[h] = v;
    }
    vars->trace_fd = 2;
}

void vars_import_environment(char **env) {
    for (; env && *env; env++) {
        // An inherited IFS would change how every script splits its words.
        if (!strchr(*env, '=') || names_equal(*env, "IFS")) continue;
        // VAR_STATIC stores the pointer without copying, so the environment strings must outlive
        // the variables. The hooks of PATH and OPTIND run here as for an ordinary assignment.
        var_assign_text(*env, VAR_EXPORTED | VAR_STATIC);
    }
}

Variable *var_find(const char *name) {
    for (Variable *v = vars->buckets[var_hash(name)]; v; v = v->next)
        if (names_equal(v->text, name)) return v;
    return nullptr;
}

const char *var_value(const char *name) {
    Variable *v = var_find(name);
    return v ? variable_value(v) : nullptr;
}

// Null means unset, while an empty string is a set but empty value. The result points into the
// record's text and goes stale once that text is replaced.
const char *variable_value(const Variable *v) {
    if (v->flags & VAR_UNSET) return nullptr;
    const char *eq = strchr(v->text, '=');
    return eq ? eq + 1 : nullptr;
}

// The prefix assignments win over the table. The loop runs on after a match so that the last one
// counts: with X=1 X=2 the builtin sees "2".
const char *var_value_for_builtin(const char *name) {
    const char *found = nullptr;
    for (StringCell *c = builtin_prefix_assignments; c; c = c->next)
        if (names_equal(c->text, name)) found = strchr(c->text, '=');
    return found ? found + 1 : var_value(name);
}

static int name_length(const char *text) {
    const char *eq = strchr(text, '=');
    return eq ? (int)(eq - text) : (int)strlen(text);
}

// VAR_HANDED_OVER passes ownership of a malloc'd text, which is then stored as it is or freed on
// the test-only and read-only exits. VAR_STATIC and VAR_STACK texts are stored without a copy, and
// anything else is duplicated.
void var_assign_text(char *text, int flags) {
    if (option_on(OPT_ALLEXPORT)) flags |= VAR_EXPORTED;
    // These bits steer this one call and are stripped before the flags are stored.
    constexpr int request_bits = VAR_NO_HOOK | VAR_TEST_ONLY | VAR_HANDED_OVER;
    Variable *v = var_find(text);
    hold_interrupts();
    if (!v) {
        // A test-only call on an unknown name succeeds without creating a record.
        if (flags & VAR_TEST_ONLY) {
            if (flags & VAR_HANDED_OVER) free(text);
            release_interrupts();
            return;
        }
        v = static_cast<Variable *>(shell_zalloc(sizeof(Variable)));
        unsigned h = var_hash(text);
        v->next = vars->buckets[h];
        vars->buckets[h] = v;
    } else {
        if (v->flags & VAR_READONLY) {
            if (flags & VAR_HANDED_OVER) free(text);
            release_interrupts();
            // The interrupt hold is released first because this call leaves the function by
            // unwinding.
            fail_with_message("%.*s: is read only", name_length(v->text), v->text);
        }
        if (flags & VAR_TEST_ONLY) {
            if (flags & VAR_HANDED_OVER) free(text);
            release_interrupts();
            return;
        }
        // The hook comes before the old text is freed, so a value it rejects leaves the record
        // intact.
        if (v->hook && !(flags & VAR_NO_HOOK)) {
            const char *eq = strchr(text, '=');
            v->hook(eq ? eq + 1 : "");
        }
        if (!(v->flags & (VAR_STATIC | VAR_STACK))) free(v->text);
        // Attributes such as export and VAR_FIXED survive a reassignment. The old storage bits are
        // dropped because they described the old text, and VAR_UNSET because the new flags decide
        // that.
        flags |= v->flags & ~(VAR_STATIC | VAR_STACK | VAR_UNSET | request_bits);
    }
    if (!(flags & (VAR_STATIC | VAR_STACK | VAR_HANDED_OVER))) text = shell_strdup(text);
    v->text = text;
    v->flags = flags & ~request_bits;
    release_interrupts();
}

void var_assign(const char *name, const char *value, int flags) {
    const char *e = end_of_name(name);
    // The name may be followed by '=', in which case only the part before it is used. An empty
    // name, "2x" or "a-b" is refused.
    if (e == name || (*e && *e != '=')) {
        const char *eq = strchr(name, '=');
        fail_with_message("%.*s: bad variable name", eq ? (int)(eq - name) : (int)strlen(name),
                          name);
    }
    size_t n = (size_t)(e - name);
    size_t vn = value ? strlen(value) : 0;
    hold_interrupts();
    // FOO with value "ab" needs 3 + 2 + 2 = 7 bytes, for the '=' and the final null. Without a
    // value the name and its null take 4.
    char *text = static_cast<char *>(shell_malloc(n + (value ? vn + 2 : 1)));
    memcpy(text, name, n);
    if (value) {
        text[n] = '=';
        memcpy(text + n + 1, value, vn + 1);
    } else {
        text[n] = '\0';
        // A null value records the variable as unset, with no '=' in its text.
        flags |= VAR_UNSET;
    }
    release_interrupts();
    var_assign_text(text, flags | VAR_HANDED_OVER);
}

// Returns 1 when the assignment fails with an error and 0 when it succeeds. Other kinds of
// unwinding are passed on to the outer handler.
int var_assign_guarded(const char *name, const char *value, int flags) {
    JumpTarget jt;
    JumpTarget *saved = shell->handler;
    int depth = shell->deferral_depth;
    if (sigsetjmp(jt.buf, 0)) {
        shell->handler = saved;
        // The failure may jump out while interrupts are held, for instance from a hook, so the
        // depth from before the call is put back.
        shell->deferral_depth = depth;
        if (shell->exception_kind != UNWIND_ERROR) unwind_to_handler(shell->exception_kind);
        return 1;
    }
    install_handler(&jt);
    var_assign(name, value, flags);
    shell->handler = saved;
    return 0;
}

// The outer hold spans the whole list, since the holds inside var_assign_text nest. A read-only
// name stops the list there, with the earlier assignments already made.
void var_assign_list(StringCell *list, int flags) {
    hold_interrupts();
    for (; list; list = list->next) var_assign_text(list->text, flags);
    release_interrupts();
}

// Returns 0 when the variable is gone or unset, 1 when it is read-only and 2 when there is no such
// name.
int var_remove(const char *name) {
    Variable *v = var_find(name);
    if (!v) return 2;
    if (v->flags & VAR_READONLY) return 1;
    // The record has to stay, because vars->fixed contains it or a LocalEntry points at it, so it
    // is only marked unset.
    if (v->flags & VAR_FIXED) {
        if (v->flags & VAR_UNSET) return 0;
        var_assign(name, nullptr, 0);
        // Cleared afterwards because var_assign_text carries the export flag over from the old
        // record.
        v->flags &= ~VAR_EXPORTED;
        return 0;
    }
    hold_interrupts();
    // The name may point into v->text, so its last use has to come before that text is freed.
    Variable **link = &vars->buckets[var_hash(name)];
    while (*link != v) link = &(*link)->next;
    *link = v->next;
    if (!(v->flags & (VAR_STATIC | VAR_STACK))) free(v->text);
    free(v);
    release_interrupts();
    return 0;
}

// Selects records with all the bits of on set and the bits of off clear. The first pass counts and
// the second fills, so the table must not change in between. The array comes from the arena and
// its entries point at the live texts, not copies.
char **var_collect(int on, int off, int *count) {
    int mask = on | off, n = 0;
    for (Variable *head : vars->buckets)
        for (Variable *v = head; v; v = v->next)
            if ((v->flags & mask) == on) n++;
    char **list = static_cast<char **>(arena_take(sizeof(char *) * (size_t)(n + 1)));
    int i = 0;
    for (Variable *head : vars->buckets)
        for (Variable *v = head; v; v = v->next)
            if ((v->flags & mask) == on) list[i++] = v->text;
    list[i] = nullptr;
    if (count) *count = n;
    return list;
}

// Compares names only. A plain strcmp would put "A1=x" before "A=z", because '1' is 49 and '=' is
// 61; here A ends first and sorts ahead.
static int compare_names(const void *a, const void *b) {
    const char *x = *static_cast<char *const *>(a), *y = *static_cast<char *const *>(b);
    for (;; x++, y++) {
        int cx = *x == '=' ? 0 : (unsigned char)*x, cy = *y == '=' ? 0 : (unsigned char)*y;
        if (cx != cy || !cx) return cx - cy;
    }
}

char *quote_for_listing(const char *text) {
    char *p = gs_start();
    // Text without quotes goes inside single quotes and each run of single quotes inside double
    // quotes, so it's becomes 'it'"'"'s'. Testing at the end lets an empty text still produce ''.
    do {
        size_t run = strcspn(text, "'");
        p = gs_put(p, '\'');
        p = gs_put_text(p, text, run);
        p = gs_put(p, '\'');
        text += run;
        if (*text == '\'') {
            size_t quotes = strspn(text, "'");
            p = gs_put(p, '"');
            p = gs_put_text(p, text, quotes);
            p = gs_put(p, '"');
            text += quotes;
        }
    } while (*text);
    return gs_claim(p);
}

void var_print_sorted(const char *prefix, int on, int off) {
    int n;
    char **list = var_collect(on, off, &n);
    qsort(list, (size_t)n, sizeof *list, compare_names);
    for (int i = 0; i < n; i++) {
        const char *text = list[i];
        const char *eq = strchr(text, '=');
        // The printed name includes its '=', and only the value is quoted, as in export FOO='a b'.
        // A record without a value prints as the bare name.
        int name_part = eq ? (int)(eq - text) + 1 : (int)strlen(text);
        const char *value = eq ? quote_for_listing(eq + 1) : "";
        print_out_fmt("%s%s%.*s%s\n", prefix, *prefix ? " " : "", name_part, text, value);
    }
}

void var_make_local(char **words) {
    for (; *words; words++) {
        const char *word = *words;
        hold_interrupts();
        LocalEntry *e = static_cast<LocalEntry *>(shell_zalloc(sizeof(LocalEntry)));
        // For "-" the entry saves the option settings and leaves var null, which is how
        // var_restore_locals recognises it.
        if (strcmp(word, "-") == 0) {
            e->saved_text = static_cast<char *>(shell_malloc(OPTION_COUNT));
            memcpy(e->saved_text, shell->options, OPTION_COUNT);
        } else {
            Variable *v = var_find(word);
            if (!v) {
                if (strchr(word, '='))
                    var_assign_text(const_cast<char *>(word), VAR_FIXED);
                else
                    var_assign(word, nullptr, VAR_FIXED);
                v = var_find(word);
                e->saved_flags = VAR_UNSET;
            } else {
                e->saved_flags = v->flags;
                e->saved_text = v->text;
                // The entry now owns the old text, and VAR_STATIC stops the next assignment from
                // freeing it. Without an '=' in the word the local simply starts with the outer
                // value.
                v->flags |= VAR_FIXED | VAR_STATIC;
                if (strchr(word, '=')) var_assign_text(const_cast<char *>(word), 0);
            }
            e->var = v;
        }
        // Newest first, so restoring runs backwards. After x=1, local x=2 x=3 puts back 2 and then
        // 1.
        e->next = local_list;
        local_list = e;
        release_interrupts();
    }
}

void var_restore_locals() {
    while (LocalEntry *e = local_list) {
        hold_interrupts();
        local_list = e->next;
        if (!e->var) {
            memcpy(shell->options, e->saved_text, OPTION_COUNT);
            free(e->saved_text);
            apply_shell_options();
        } else if ((e->saved_flags & (VAR_UNSET | VAR_FIXED)) == VAR_UNSET) {
            var_remove(e->var->text);
        } else {
            Variable *v = e->var;
            // The hook is given the saved value so that state kept outside the table, such as the
            // next option index, follows it.
            if (v->hook) {
                const char *eq = strchr(e->saved_text, '=');
                v->hook(eq ? eq + 1 : "");
            }
            // A local that was never assigned still shares saved_text and carries VAR_STATIC, so
            // that text is not freed just before it is put back.
            if (!(v->flags & (VAR_STATIC | VAR_STACK))) free(v->text);
            v->flags = e->saved_flags;
            v->text = e->saved_text;
        }
        free(e);
        release_interrupts();
    }
}

// Frees the words only if the shell allocated them. params and count keep their old values, so the
// caller must set new ones before they are read.
void positional_release() {
    PositionalParams &pp = vars->positional;
    if (!pp.allocated) return;
    for (char **p = pp.params; *p; p++) free(*p);
    free(pp.params);
    pp.allocated = 0;
}

void positional_replace(char **words) {
    int n = 0;
    while (words[n]) n++;
    hold_interrupts();
    char **copy = static_cast<char **>(shell_malloc(sizeof(char *) * (size_t)(n + 1)));
    // Copied before the old parameters are released, since words may point into them.
    for (int i = 0; i < n; i++) copy[i] = shell_strdup(words[i]);
    copy[n] = nullptr;
    positional_release();
    PositionalParams &pp = vars->positional;
    pp.params = copy;
    pp.count = n;
    pp.allocated = 1;
    // New parameters start option parsing over from the first word.
    pp.next_index = 1;
    pp.char_offset = -1;
    release_interrupts();
}

char **var_export_environment() { return var_collect(VAR_EXPORTED, VAR_UNSET, nullptr); }

// The environment a child gets after assigning `assigns` as exported variables, in the
// order var_collect would list it there, built without changing the table; null when
// an assignment would fail (a read-only variable), which only a child may report.
char **var_environment_with(StringCell *assigns) {
    // Starts at 1 for the closing null. The total is an upper bound: a repeated name, or one that
    // is already exported, is counted twice but listed once.
    int n = 1;
    for (StringCell *c = assigns; c; c = c->next, n++) {
        Variable *v = var_find(c->text);
        if (v && (v->flags & VAR_READONLY)) return nullptr;
    }
    for (Variable *head : vars->buckets)
        for (Variable *v = head; v; v = v->next)
            if ((v->flags & (VAR_EXPORTED | VAR_UNSET)) == VAR_EXPORTED) n++;
    char **list = static_cast<char **>(arena_take(sizeof(char *) * (size_t)n));
    int i = 0;
    // Finds the text that would stand after all the assignments, so for X=1 X=2 it gives "X=2", or
    // null when the name is not assigned.
    auto last_text = [assigns](const char *name) {
        const char *text = nullptr;
        for (StringCell *c = assigns; c; c = c->next)
            if (names_equal(c->text, name)) text = c->text;
        return text;
    };
    for (unsigned b = 0; b < VAR_BUCKETS; b++) {
        // A new variable goes to the head of its bucket when first assigned.
        int first = i;
        for (StringCell *c = assigns; c; c = c->next) {
            // Names already in the table are left to the loop over the bucket below, where they
            // keep their place.
            if (var_hash(c->text) != b || var_find(c->text)) continue;
            bool seen = false;
            for (StringCell *d = assigns; d != c; d = d->next) seen = seen || names_equal(d->text, c->text);
            if (!seen) list[i++] = const_cast<char *>(last_text(c->text));
        }
        // The names were added in order of first assignment, but pushing at the head reverses
        // that: new names A then B in one bucket are listed as B, A.
        for (int x = first, y = i - 1; x < y; x++, y--) {
            char *t = list[x];
            list[x] = list[y];
            list[y] = t;
        }
        for (Variable *v = vars->buckets[b]; v; v = v->next) {
            // An assigned name is listed even if its record was unset or not exported, because the
            // assignment would export it.
            if (const char *text = last_text(v->text)) list[i++] = const_cast<char *>(text);
            else if ((v->flags & (VAR_EXPORTED | VAR_UNSET)) == VAR_EXPORTED) list[i++] = v->text;
        }
    }
    list[i] = nullptr;
    return list;
}
