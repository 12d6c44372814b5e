// Word expansion: tilde, parameters and their operators, command substitution,
// splitting by IFS over recorded regions, the shell's own glob walk, quote removal.
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell.h"

// Turns a parsed word into fields or one text. expand_word_to_fields starts the growing string,
// expand_encoded walks the encoded word and appends through out, with operands of parameter
// references expanded by recursion, and command substitutions take their trees in order from
// substitution_cursor. Text that may be split is noted as regions; split_by_ifs then cuts the
// finished string, glob_fields replaces patterns by file names and remove_quoting strips the
// markers. The state is static, so a nested expansion has to save it first, as
// substitute_without_child does. The list declared here holds the assignments expanded so far on
// the current command line.
StringCell *expanding_assignments;

// The cell comes from the arena and the text is not copied, so both must live as long as the list
// is used. tail is the address of the last next field, so appending needs no walk.
void string_list_append(StringList *l, char *text) {
    StringCell *c = static_cast<StringCell *>(arena_take(sizeof(StringCell)));
    c->next = nullptr;
    c->text = text;
    *l->tail = c;
    l->tail = &c->next;
}

// ---------------------------------------------------------------------------
// State of the word being expanded.

struct SplitRegion {
    SplitRegion *next;
    // Offsets into the growing string, end exclusive; pointers would go stale if the string moved.
    size_t start, end;
    // Set for lists that give one field per parameter: only NUL bytes split there, so spaces
    // inside a parameter survive.
    int nul_only;
};

static char *out;  // write position in the growing string
// Static room for the first region spares a word with a single expansion the heap; it must never
// be passed to free.
static SplitRegion first_region;
static SplitRegion *regions;  // null: none recorded
static SplitRegion *last_region;
// The trees belong to the markers in the text by order alone, so code that skips a marker has to
// step this too.
static NodeCell *substitution_cursor;

// The usual case, only the static first region, needs no free. Otherwise interrupts are held, so a
// jump cannot leave the list half freed.
static void free_regions() {
    if (!regions || (regions == &first_region && !first_region.next)) {
        regions = last_region = nullptr;
        return;
    }
    hold_interrupts();
    for (SplitRegion *r = regions; r;) {
        SplitRegion *next = r->next;
        if (r != &first_region) free(r);
        r = next;
    }
    regions = last_region = nullptr;
    release_interrupts();
}

static void record_region(size_t start, size_t end, int nul_only) {
    // An empty ordinary region can split nothing; an empty NUL-only one counts, because "$@" with
    // one empty parameter must still give a field.
    if (start == end && !nul_only) return;
    // Regions that touch are joined, 3..5 and 5..8 into 3..8, so a separator that spans the border
    // is seen whole.
    if (last_region && last_region->end == start && last_region->nul_only == nul_only &&
        !nul_only) {
        last_region->end = end;
        return;
    }
    SplitRegion *r;
    if (!regions) {
        r = &first_region;
    } else {
        hold_interrupts();
        r = static_cast<SplitRegion *>(shell_malloc(sizeof(SplitRegion)));
        release_interrupts();
    }
    *r = SplitRegion{nullptr, start, end, nul_only};
    if (last_region)
        last_region->next = r;
    else
        regions = r;
    last_region = r;
}

// Drops regions recorded past an offset (a temporary text was taken back).
static void forget_regions_from(size_t offset) {
    // Regions are in order of start, so keep ends as the last one that begins before the offset;
    // the ones after it go.
    SplitRegion *keep = nullptr;
    for (SplitRegion *r = regions; r; r = r->next)
        if (r->start < offset) keep = r;
    SplitRegion *r = keep ? keep->next : regions;
    hold_interrupts();
    while (r) {
        SplitRegion *next = r->next;
        if (r != &first_region) free(r);
        r = next;
    }
    release_interrupts();
    if (keep) {
        keep->next = nullptr;
        // Joining may have carried the kept region past the offset: with offset 5, 2..9 becomes
        // 2..5.
        if (keep->end > offset) keep->end = offset;
    } else {
        regions = nullptr;
    }
    last_region = keep;
}

// Results for these flags are read again by the glob or quote-removal code, which needs the
// markers; other results are final text.
static bool keeps_escapes(int flags) { return flags & (EXP_FULL | EXP_REDIR | EXP_CASE); }

// The lexer's classes that matter here: which bytes need an escape to stay literal,
// outside quotes (bit 1), inside double quotes (bit 2) and in single quotes (bit 4).
struct EscapeTable {
    unsigned char t[256];
};
static constexpr EscapeTable make_escape_table() {
    EscapeTable e{};
    e.t['\\'] = 7;
    for (int c = 0x81; c <= 0x88; c++) e.t[c] = 7;
    // Value 6 sets the two quoted bits only, so a * from an unquoted $x stays a wildcard while one
    // from "$x" is literal. The test on c drops the string's closing NUL.
    for (unsigned char c : "!*-/:=?[]~") if (c) e.t[c] = 6;
    return e;
}
static constexpr EscapeTable escape_table = make_escape_table();

static bool needs_escape(int c, bool quoted) { return escape_table.t[c & 0xff] & (quoted ? 2 : 1); }
static bool needs_escape_sq(int c) { return escape_table.t[c & 0xff] & 4; }

// Copies in runs and puts CTL_ESC before each byte that needs it; that byte opens the next run. A
// quoted a*b goes out as a, CTL_ESC, *b.
static void emit_value(const char *s, size_t n, bool quoted, int flags) {
    if (!keeps_escapes(flags)) {
        out = gs_put_text(out, s, n);
        return;
    }
    unsigned char bit = quoted ? 2 : 1;
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        if (!(escape_table.t[(unsigned char)s[i]] & bit)) continue;
        out = gs_put_text(out, s + run, i - run);
        out = gs_put(out, CTL_ESC);
        run = i;
    }
    out = gs_put_text(out, s + run, n - run);
}

static const char *expand_encoded(const char *p, int flags);
static char *glob_pattern_into(char *p, const char *text, bool quoted_context = false);

// ---------------------------------------------------------------------------
// Tilde.

static const char *expand_tilde(const char *p, int flags) {
    // Returns p itself when there is nothing to replace; the caller then copies the ~ as ordinary
    // text.
    const char *name = p + 1, *end = name;
    while (*end && *end != '/' && (unsigned char)*end != CTL_ENDVAR &&
           !((flags & EXP_ASSIGN) && *end == ':')) {
        if ((unsigned char)*end == CTL_ESC || (unsigned char)*end == CTL_QUOTEMARK) return p;
        end++;
    }
    const char *home;
    if (end == name) {
        home = var_value("HOME");
    } else {
        char user[256];
        size_t n = (size_t)(end - name);
        if (n >= sizeof user) return p;
        memcpy(user, name, n);
        user[n] = '\0';
        struct passwd *pw = getpwnam(user);
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return p;
    bool keep = keeps_escapes(flags);
    // The directory is one field as it is: neither split nor globbed.
    for (const char *h = home; *h; h++) {
        // Escapes keep a * in the directory from globbing, and with no region recorded its blanks
        // cannot split.
        if (keep && needs_escape_sq((unsigned char)*h)) out = gs_put(out, CTL_ESC);
        out = gs_put(out, *h);
    }
    return end;
}

// ---------------------------------------------------------------------------
// Parameters.

struct ParamValue {
    const char *text;  // null: unset (or a list)
    bool is_list;      // $@ or $*
    bool set;
};

// The search goes on after a hit so that the last assignment wins: with a=1 a=2 b=$a, b gets 2.
static const char *assignment_being_expanded(const char *name) {
    const char *found = nullptr;
    for (StringCell *c = expanding_assignments; c; c = c->next) {
        if (!strchr(c->text, '=')) break;
        if (names_equal(c->text, name)) found = strchr(c->text, '=') + 1;
    }
    return found;
}

// The name ends at "=". Numbers go to a static buffer: the arena is busy with the word.
static ParamValue parameter_value(const char *name) {
    // Numeric values share this buffer, so a text is good only until the next call.
    static char number[24];
    ParamValue v = {nullptr, false, true};
    PositionalParams &pp = vars->positional;
    auto num = [&](long value) {
        snprintf(number, sizeof number, "%ld", value);
        v.text = number;
    };
    int c = (unsigned char)name[0];
    if (name[1] == '=' || c == '=') {
        switch (c) {
        case '!':
            if (shell->last_background_pid == 0) v.set = false;
            else num(shell->last_background_pid);
            return v;
        case '#': num(pp.count); return v;
        case '$': num(shell->root_pid); return v;
        case '?': num(last_exit_status); return v;
        case '-': {
            static char letters[OPTION_COUNT + 1];
            char *q = letters;
            for (int i = OPTION_COUNT - 1; i >= 0; i--)
                if (shell->options[i] == 1 && shell_option_table[i].letter)
                    *q++ = shell_option_table[i].letter;
            *q = '\0';
            v.text = letters;
            return v;
        }
        case '@':
        case '*':
            v.is_list = true;
            v.set = pp.count > 0;
            return v;
        case '0': v.text = shell->arg0; return v;
        }
    }
    if (c >= '0' && c <= '9') {
        // atoi stops at the =, so ${10} works; numbers above the count, and 00, are unset.
        int n = atoi(name);
        if (n > pp.count || n < 1) {
            v.set = false;
            return v;
        }
        v.text = pp.params[n - 1];
        return v;
    }
    // Assignments on the same command line come first, as the variables themselves are not changed
    // yet.
    const char *value = assignment_being_expanded(name);
    if (!value) value = var_value(name);
    v.text = value;
    v.set = value != nullptr;
    return v;
}

// NUL means no separator character: for one field per parameter, and also when IFS is set but
// empty. Unset IFS gives a space.
static char list_separator(bool quoted_at_full) {
    if (quoted_at_full) return '\0';
    const char *ifs = ifs_value();
    if (!ifs) return ' ';
    return *ifs;
}

// Counts one byte per gap whatever IFS is, so it is an upper bound for value_text; for ab and c it
// gives 4.
static size_t value_length(const ParamValue &v) {
    if (!v.is_list) return v.text ? strlen(v.text) : 0;
    PositionalParams &pp = vars->positional;
    size_t n = 0;
    for (int i = 0; i < pp.count; i++) n += strlen(pp.params[i]) + (i ? 1 : 0);
    return n;
}

// Whether the value joined is the empty text: with IFS empty, empty parameters join
// without separators ("${*:-x}" then gives x).
static bool value_is_empty(const ParamValue &v) {
    if (!v.is_list) return !v.text || !*v.text;
    PositionalParams &pp = vars->positional;
    if (pp.count > 1 && list_separator(false)) return false;
    for (int i = 0; i < pp.count; i++)
        if (*pp.params[i]) return false;
    return true;
}

// The value as one text (lists joined) for the operators that work on text.
static const char *value_text(const ParamValue &v) {
    // Only a list is built on the heap; a plain value is lent as it is. release_value_text makes
    // the same distinction, so it must get the same v.
    if (!v.is_list) return v.text ? v.text : "";
    PositionalParams &pp = vars->positional;
    char sep = list_separator(false);
    size_t n = value_length(v);
    char *t = static_cast<char *>(shell_malloc(n + 1)), *q = t;
    for (int i = 0; i < pp.count; i++) {
        if (i && sep) *q++ = sep;
        size_t k = strlen(pp.params[i]);
        memcpy(q, pp.params[i], k);
        q += k;
    }
    *q = '\0';
    return t;
}

static void release_value_text(const ParamValue &v, const char *t) {
    if (v.is_list) free(const_cast<char *>(t));
}

// Emits $@ or $* into the word: separated parameters, a NUL-only region for "$@".
static void emit_list(int subtype, const char *name, int flags) {
    PositionalParams &pp = vars->positional;
    bool quoted = subtype & VAR_QUOTED;
    // In a context that does not split, such as an assignment, even "$@" is joined with the
    // separator.
    bool split_each = quoted && name[0] == '@' && (flags & EXP_FULL);
    // Unsplit by an empty IFS, unquoted $@ and $* still give one field per parameter.
    const char *ifs = ifs_value();
    if (!quoted && (flags & EXP_FULL) && ifs && !*ifs) split_each = true;
    char sep = list_separator(split_each);
    size_t start = gs_offset(out);
    for (int i = 0; i < pp.count; i++) {
        if (i) {
            if (split_each) {
                // NUL cannot occur inside a parameter, which makes it a sure field border.
                out = gs_put(out, '\0');
            } else if (sep) {
                if (keeps_escapes(flags) && needs_escape((unsigned char)sep, quoted))
                    out = gs_put(out, CTL_ESC);
                out = gs_put(out, sep);
            }
        }
        emit_value(pp.params[i], strlen(pp.params[i]), quoted, flags);
    }
    if (!(flags & EXP_FULL)) return;
    if (split_each) {
        // Recorded even when the text is empty: one empty parameter gives one empty field, while
        // no parameters give none.
        if (pp.count) record_region(start, gs_offset(out), 1);
    } else if (!quoted) {
        record_region(start, gs_offset(out), 0);
    }
}

// Skips an operand that is not needed, with the substitutions inside it.
static const char *skip_operand(const char *p) {
    // Stops on the CTL_ENDVAR of this operand without consuming it, or at the end of the text.
    for (; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == CTL_ENDVAR) return p;
        if (c == CTL_ESC) {
            if (p[1]) p++;
        } else if (c == CTL_BACKQ || c == CTL_BACKQ_QUOTED) {
            if (substitution_cursor) substitution_cursor = substitution_cursor->next;
        } else if (c == CTL_VAR) {
            int subtype = (unsigned char)*++p;
            while (*p && *p != '=') p++;
            // Other kinds carry an operand or at least their own CTL_ENDVAR; without the recursion
            // that one would be taken for the outer end.
            if ((subtype & VAR_KIND_MASK) != VAR_PLAIN) {
                p = skip_operand(p + 1);
                if (!*p) return p;
            }
        }
    }
    return p;
}

// Expands an operand after the current output and takes it back out as a heap text.
// Short operands go to the caller's small buffer instead of the heap.
static char *expand_operand_text(const char **pp, int flags, char *small = nullptr,
                                 size_t small_size = 0) {
    // The operand is built behind the unfinished word and copied away, then out is set back to
    // start, so the word is as before. The regions recorded for it go too. The caller frees the
    // result unless it is the small buffer it gave.
    size_t start = gs_offset(out);
    *pp = expand_encoded(*pp, flags);
    out = gs_put(out, '\0');
    size_t n = gs_offset(out) - start;
    char *t = n <= small_size ? small : static_cast<char *>(shell_malloc(n));
    memcpy(t, gs_at(start), n);
    out = gs_at(start);
    forget_regions_from(start);
    return t;
}

static bool all_digits(const char *s) {
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// fnmatch needs a terminated text, so the piece is copied; scratch must hold to - from + 1 bytes.
static bool matches(const char *pattern, const char *text, size_t from, size_t to, char *scratch) {
    memcpy(scratch, text + from, to - from);
    scratch[to - from] = '\0';
    return fnmatch(pattern, scratch, 0) == 0;
}

// A pattern without wildcards matches only its own text: no need to try every cut.
static bool literal_pattern(const char *pattern, char *literal, size_t room) {
    // Unescapes the pattern into literal. False for a wildcard or when it does not fit, which just
    // sends the caller the slow way.
    size_t n = 0;
    for (const char *p = pattern; *p; p++) {
        if (*p == '*' || *p == '?' || *p == '[') return false;
        if (*p == '\\' && p[1]) p++;
        if (n + 1 >= room) return false;
        literal[n++] = *p;
    }
    literal[n] = '\0';
    return true;
}

static void apply_trim(int kind, const char *value, const char *pattern, bool quoted,
                       int flags) {
    size_t n = strlen(value);
    char literal[128];
    if (literal_pattern(pattern, literal, sizeof literal)) {
        // With fixed text, the shortest and the longest cut are the same, so one comparison at the
        // proper end is enough.
        size_t k = strlen(literal), from = 0, to = n;
        bool left = kind == VAR_TRIM_LEFT || kind == VAR_TRIM_LEFT_MAX;
        if (k <= n) {
            if (left && memcmp(value, literal, k) == 0) from = k;
            if (!left && memcmp(value + n - k, literal, k) == 0) to = n - k;
        }
        emit_value(value + from, to - from, quoted, flags);
        return;
    }
    char small[256];
    char *scratch = n < sizeof small ? small : static_cast<char *>(shell_malloc(n + 1));
    size_t keep_from = 0, keep_to = n;
    // The direction of the search makes the cut shortest or longest. For a.b.c, # with *. tries 0,
    // 1, 2 and keeps b.c; ## starts at 5, hits at 4 and keeps c; % with .* hits at 3 and keeps
    // a.b; %% hits at 1 and keeps a.
    switch (kind) {
    case VAR_TRIM_LEFT:
        for (size_t i = 0; i <= n; i++)
            if (matches(pattern, value, 0, i, scratch)) { keep_from = i; break; }
        break;
    case VAR_TRIM_LEFT_MAX:
        for (size_t i = n + 1; i-- > 0;)
            if (matches(pattern, value, 0, i, scratch)) { keep_from = i; break; }
        break;
    case VAR_TRIM_RIGHT:
        for (size_t i = n + 1; i-- > 0;)
            if (matches(pattern, value, i, n, scratch)) { keep_to = i; break; }
        break;
    case VAR_TRIM_RIGHT_MAX:
        for (size_t i = 0; i <= n; i++)
            if (matches(pattern, value, i, n, scratch)) { keep_to = i; break; }
        break;
    }
    if (scratch != small) free(scratch);
    emit_value(value + keep_from, keep_to - keep_from, quoted, flags);
}

static void apply_replace(bool all, const char *value, char *operand, bool quoted, int flags) {
    // The pattern ends at the first "/" that is not quoted (inside double quotes the
    // escape the quotes put before it does not count).
    char *slash = operand;
    bool in_quotes = false;
    for (; *slash; slash++) {
        unsigned char c = (unsigned char)*slash;
        if (c == '/') break;
        if (c == CTL_QUOTEMARK) in_quotes = !in_quotes;
        if (c == CTL_ESC && slash[1]) {
            if (slash[1] == '/' && quoted && !in_quotes) break;
            slash++;
        }
    }
    const char *replacement = "";
    if (*slash) {
        char *rest = slash + ((unsigned char)*slash == CTL_ESC ? 2 : 1);
        *slash = '\0';
        replacement = remove_quoting(rest);
    }
    // Every byte may gain a backslash, hence twice the length plus the NUL.
    char *pattern = glob_pattern_into(static_cast<char *>(shell_malloc(strlen(operand) * 2 + 1)),
                                      operand, quoted);
    size_t n = strlen(value);
    if (!*pattern) {
        emit_value(value, n, quoted, flags);
        free(pattern);
        return;
    }
    char *scratch = static_cast<char *>(shell_malloc(n + 1));
    size_t i = 0;
    while (i < n) {
        // The longest match at i is tried first; an empty match never counts, so each round moves
        // forward. For banana and //an/o: b is copied, an becomes o twice, the last a is copied,
        // giving booa.
        size_t j = n;
        for (; j > i; j--)
            if (matches(pattern, value, i, j, scratch)) break;
        if (j > i) {
            emit_value(replacement, strlen(replacement), quoted, flags);
            i = j;
            if (!all) break;
        } else {
            emit_value(value + i, 1, quoted, flags);
            i++;
        }
    }
    emit_value(value + i, n - i, quoted, flags);
    free(scratch);
    free(pattern);
}

static void apply_substring(const char *value, const char *operand, bool quoted, int flags) {
    long n = (long)strlen(value);
    // atol stops at the colon. For abcdef, -3:2 gives offset 3 and length 2, so de; an offset at
    // or past the end gives nothing.
    long offset = atol(operand);
    const char *colon = strchr(operand, ':');
    long length = n;
    if (colon) {
        // Digits only, so a negative length is an error; an empty one passes and counts as 0.
        if (!all_digits(colon + 1)) fail_with_message("Illegal number: %s", colon + 1);
        length = atol(colon + 1);
    }
    // A negative offset counts from the end, never before the start.
    if (offset < 0) offset = offset + n < 0 ? 0 : offset + n;
    if (offset >= n) return;
    if (length > n - offset) length = n - offset;
    emit_value(value + offset, (size_t)length, quoted, flags);
}

[[noreturn]] static void parameter_not_set(const char *name, const char *message, bool colon) {
    int len = (int)(strchr(name, '=') - name);
    bool empty = !message || !*message;
    fail_with_message("%.*s: %s%s", len, name, empty ? "parameter not set" : message,
                      empty && colon ? " or null" : "");
}

// p points at the subtype byte; returns the position after the reference.
static const char *expand_parameter_ref(const char *p, int flags) {
    // Layout at p: subtype byte, name, =, then, for kinds other than VAR_PLAIN, the operand and
    // CTL_ENDVAR.
    int subtype = (unsigned char)*p++;
    int kind = subtype & VAR_KIND_MASK;
    bool colon = subtype & VAR_COLON, quoted = subtype & VAR_QUOTED;
    const char *name = p;
    while (*p != '=') p++;
    p++;
    const char *operand = p;
    ParamValue v = parameter_value(name);
    bool unset = !v.set || (colon && value_is_empty(v));
    // In an assignment's value the operand keeps its rule: a tilde after ":" expands too.
    int operand_flags = (flags & (EXP_FULL | EXP_REDIR | EXP_CASE | EXP_RECORD | EXP_ASSIGN |
                                  EXP_VALUE)) |
                        EXP_TILDE | (quoted ? EXP_OPERAND_QUOTED : EXP_OPERAND);
    size_t start = gs_offset(out);
    bool produced_value = true;

    // $@ and $* without parameters are empty lists, not unset variables.
    if (unset && option_on(OPT_NOUNSET) && !v.is_list && kind != VAR_MINUS &&
        kind != VAR_PLUS && kind != VAR_ASSIGN && kind != VAR_QUESTION)
        parameter_not_set(name, nullptr, false);

    switch (kind) {
    case VAR_PLAIN:
        break;
    case VAR_MINUS:
    case VAR_PLUS:
        // True for ${x-w} with x unset and for ${x+w} with x set: the operand goes straight into
        // the word, keeping its own quoting and split regions.
        if (unset == (kind == VAR_MINUS)) {
            p = expand_encoded(operand, operand_flags);
            return *p ? p + 1 : p;
        }
        if (kind == VAR_PLUS) {
            // Unset with +: nothing is produced, but the operand's substitutions must still be
            // stepped over.
            p = skip_operand(operand);
            return *p ? p + 1 : p;
        }
        break;
    case VAR_ASSIGN:
        if (unset) {
            char *t = expand_operand_text(&p, EXP_TILDE | (quoted ? EXP_OPERAND_QUOTED : 0));
            int len = (int)(strchr(name, '=') - name);
            char *var_name = static_cast<char *>(shell_malloc((size_t)len + 1));
            memcpy(var_name, name, (size_t)len);
            var_name[len] = '\0';
            var_assign(var_name, t, 0);
            free(var_name);
            free(t);
            // Read back from the variable, because t is gone and the result is what the variable
            // now holds. The null operand tells the end of the method that p is already past it.
            v = parameter_value(name);
            if (*p) p++;
            operand = nullptr;
        }
        break;
    case VAR_QUESTION:
        if (unset) {
            char *t = expand_operand_text(&p, EXP_TILDE);
            parameter_not_set(name, t, colon);
        }
        break;
    case VAR_LENGTH: {
        char number[24];
        snprintf(number, sizeof number, "%ld", (long)value_length(v));
        out = gs_put_text(out, number, strlen(number));
        if (!quoted && (flags & EXP_FULL)) record_region(start, gs_offset(out), 0);
        return *p ? p + 1 : p;
    }
    case VAR_TRIM_RIGHT:
    case VAR_TRIM_RIGHT_MAX:
    case VAR_TRIM_LEFT:
    case VAR_TRIM_LEFT_MAX:
    case VAR_SUBSTRING:
    case VAR_REPLACE:
    case VAR_REPLACE_ALL: {
        // Patterns keep their escapes so that a quoted * stays literal; offsets are plain text.
        int pattern_flags = kind == VAR_SUBSTRING ? 0 : EXP_CASE;
        char small[128];
        char *t = expand_operand_text(&p, pattern_flags | (quoted ? EXP_OPERAND_QUOTED : 0),
                                      small, sizeof small);
        v = parameter_value(name);  // the operand may have changed it
        const char *value = value_text(v);
        if (kind == VAR_SUBSTRING) {
            apply_substring(value, t, quoted, flags);
        } else if (kind == VAR_REPLACE || kind == VAR_REPLACE_ALL) {
            apply_replace(kind == VAR_REPLACE_ALL, value, t, quoted, flags);
        } else {
            char small_pattern[257];
            // Doubling covers a backslash per byte: texts up to 128 bytes fit, 128 * 2 + 1 = 257.
            bool fits = strlen(t) * 2 + 1 <= sizeof small_pattern;
            char *pattern = glob_pattern_into(
                fits ? small_pattern : static_cast<char *>(shell_malloc(strlen(t) * 2 + 1)), t, quoted);
            apply_trim(kind, value, pattern, quoted, flags);
            if (!fits) free(pattern);
        }
        release_value_text(v, value);
        if (t != small) free(t);
        if (!quoted && (flags & EXP_FULL)) record_region(start, gs_offset(out), 0);
        return *p ? p + 1 : p;
    }
    }
    if (produced_value) {
        if (v.is_list) {
            emit_list(subtype, name, flags);
        } else if (v.text) {
            emit_value(v.text, strlen(v.text), quoted, flags);
            if (!quoted && (flags & EXP_FULL)) record_region(start, gs_offset(out), 0);
        }
    }
    // The value itself was used, so the operand is skipped unexpanded and its substitutions do not
    // run.
    if (kind != VAR_PLAIN && operand) {
        p = skip_operand(operand);
        if (*p) p++;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Command substitution.

// Emits what a substitution wrote: NULs would collide with the word encoding and are
// dropped like input NULs.
static void emit_output(const char *b, size_t n, bool quoted, int flags) {
    const char *nul;
    while (n > 0 && (nul = static_cast<const char *>(memchr(b, '\0', n)))) {
        emit_value(b, (size_t)(nul - b), quoted, flags);
        n -= (size_t)(nul - b) + 1;
        b = nul + 1;
    }
    emit_value(b, n, quoted, flags);
}

bool word_expands_quietly(Node *word) {
    // Quiet means no assignment, no command and no failure on the way; with nounset even a plain
    // $x may fail.
    if (word->word.substitutions || option_on(OPT_NOUNSET)) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(word->word.text); *p; p++) {
        if (*p == CTL_ESC) {
            if (!*++p) break;
        } else if (*p == CTL_VAR) {
            int kind = p[1] & VAR_KIND_MASK;
            if (kind != VAR_PLAIN && kind != VAR_LENGTH) return false;
        } else if (*p == CTL_BACKQ || *p == CTL_BACKQ_QUOTED) {
            return false;
        }
    }
    return true;
}

// $(echo ...) and $(printf ...) over words that expand without side effects need no
// child: the builtin runs here with its output caught in a memory file. What it
// prints, its status and its messages are those a child would give.
static const BuiltinCommand *builtin_without_child(Node *tree) {
    if (tree->kind != N_SIMPLE || tree->simple.assigns || tree->simple.redirs) return nullptr;
    Node *first = tree->simple.args;
    if (!first || option_on(OPT_XTRACE) || option_on(OPT_NOUNSET)) return nullptr;
    const char *name = first->word.text;
    if (strcmp(name, "echo") != 0 && strcmp(name, "printf") != 0) return nullptr;
    for (Node *w = first; w; w = w->word.next)
        if (!word_expands_quietly(w)) return nullptr;
    CommandResult r;
    // A function may have taken the name; then the kind is not CMD_BUILTIN and a child is forked.
    locate_command(name, &r, 0, path_value());
    return r.kind == CMD_BUILTIN ? r.builtin : nullptr;
}

// One memory file per process: a forked child must not share its parent's offset.
static int capture_fd = -1, capture_owner;

static int capture_descriptor() {
    int pid = getpid();
    // After a fork the pid differs, so the child closes the inherited file and makes its own.
    if (capture_fd >= 0 && capture_owner == pid) return capture_fd;
    if (capture_fd >= 0) close(capture_fd);
    int fd = memfd_create("substitution", MFD_CLOEXEC);
    // Descriptors below 10 are left free for the script's own redirections.
    if (fd >= 0 && fd < 10) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        fd = moved;
    }
    capture_fd = fd;
    capture_owner = pid;
    return fd;
}

// False means nothing was emitted and the caller must fork instead. Otherwise descriptor 1, the
// arena, the region state and the cursor are set aside, the builtin runs, they are put back, and
// only then is its output read into the word.
static bool substitute_without_child(Node *tree, bool quoted, int flags) {
    const BuiltinCommand *b = builtin_without_child(tree);
    int fd = b ? capture_descriptor() : -1;
    if (fd < 0) return false;
    // Text still buffered for the real stdout would otherwise land in the memory file.
    flush_out_and_err();
    int saved_stdout = fcntl(1, F_DUPFD_CLOEXEC, 10);
    // A closed stdout is acceptable; it is closed again afterwards. After another failure stdout
    // could not be put back, so nothing is started.
    if (saved_stdout < 0 && errno != EBADF) return false;
    // One arena is enough: words with substitutions are refused by word_expands_quietly, so this
    // code does not nest.
    static ScratchArena *side;
    if (!side) {
        side = static_cast<ScratchArena *>(shell_zalloc(sizeof(ScratchArena)));
        side->current = &side->first;
        side->next_free = side->first.space;
        side->left = ARENA_MIN_SPACE;
        side->heredoc_fd = -1;
    }
    // The words are expanded as the child would, on a side arena, with the state of
    // the word being built here set aside.
    char *volatile saved_out = out;
    // Copied by value, as the inner expansion reuses this static region.
    SplitRegion saved_first = first_region;
    SplitRegion *volatile saved_regions = regions;
    SplitRegion *volatile saved_last = last_region;
    NodeCell *volatile saved_cursor = substitution_cursor;
    volatile unsigned char saved_status = last_exit_status;
    ScratchArena *main_arena = arena;
    JumpTarget *outer = shell->handler;
    JumpTarget jt;
    ArenaMark mark;
    hold_interrupts();
    dup2(fd, 1);
    // The word being built is still open in the main arena, so nothing else may be taken there.
    arena = side;
    arena_remember(&mark);
    regions = last_region = nullptr;
    volatile bool failed = sigsetjmp(jt.buf, 0) != 0;
    if (!failed) {
        install_handler(&jt);
        StringList args;
        string_list_init(&args);
        for (Node *w = tree->simple.args; w; w = w->word.next)
            expand_word_to_fields(w, &args, EXP_FULL | EXP_TILDE);
        int argc = 0;
        for (StringCell *c = args.head; c; c = c->next) argc++;
        char **argv = static_cast<char **>(arena_take(sizeof(char *) * (size_t)(argc + 1)));
        argc = 0;
        for (StringCell *c = args.head; c; c = c->next) argv[argc++] = c->text;
        argv[argc] = nullptr;
        // A child ends with status 2 on an error; anything else goes on unwinding.
        if (call_builtin(b, argc, argv)) {
            failed = shell->exception_kind != UNWIND_ERROR;
            last_exit_status = 2;
        }
    }
    shell->handler = outer;
    // Must come before descriptor 1 is given back, or the output would go to the real stdout.
    fflush(stdout);
    if (saved_stdout >= 0) {
        dup2(saved_stdout, 1);
        close(saved_stdout);
    } else {
        close(1);
    }
    last_substitution_status = last_exit_status;
    last_exit_status = saved_status;
    // Order counts: free the inner regions while first_region is still theirs, rewind while arena
    // is still the one the mark was taken on, then restore.
    free_regions();
    arena_rewind(&mark);
    arena = main_arena;
    out = saved_out;
    first_region = saved_first;
    regions = saved_regions;
    last_region = saved_last;
    substitution_cursor = saved_cursor;
    // Only now, with the outer state whole again, may the jump go on.
    if (failed) unwind_to_handler(shell->exception_kind);
    // The builtin wrote through descriptor 1, which shares the file's offset.
    off_t written = lseek(fd, 0, SEEK_CUR);
    char buffer[4096];
    for (off_t at = 0; at < written;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        emit_output(buffer, (size_t)n, quoted, flags);
        at += n;
    }
    // Offset and size go back to 0, since written above is taken from the offset.
    if (ftruncate(fd, 0) < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        // A memory file that cannot be emptied is not used again.
        close(fd);
        capture_fd = -1;
    }
    release_interrupts();
    return true;
}

static void expand_command_output(Node *tree, bool quoted, int flags) {
    size_t start = gs_offset(out);
    if (tree && substitute_without_child(tree, quoted, flags)) {
        // done in this process
    } else if (tree) {
        int saved_heredoc_fd = arena->heredoc_fd;
        arena->heredoc_fd = -1;
        hold_interrupts();
        int fds[2];
        if (pipe(fds) < 0) fail_with_message("pipe call failed");
        int job = job_create(1);
        if (job_fork(job, tree, FORK_NO_JOB_CONTROL) == 0) {
            JumpTarget jt;
            ENTER_CHILD(jt);
            reset_interrupt_hold();
            close(fds[0]);
            // With standard descriptors closed, the pipe's end may itself be descriptor 1; closing
            // it then would lose the output.
            if (fds[1] != 1) {
                dup2(fds[1], 1);
                close(fds[1]);
            }
            // A failing command inside $(...) does not end the child early, even with errexit on
            // outside.
            shell->options[OPT_ERREXIT] = 0;
            run_node(tree, EV_EXIT);
            leave_shell();
        }
        // Without this the read loop would wait for ever, as the pipe would still have a writer.
        close(fds[1]);
        // Large reads: the output of `cat file` comes in a few calls, not thousands.
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            emit_output(buffer, (size_t)n, quoted, flags);
        }
        close(fds[0]);
        // Waited for only after end of output: a child blocked on a full pipe would otherwise
        // never finish.
        last_substitution_status = (unsigned char)job_wait(job);
        release_interrupts();
        arena->heredoc_fd = saved_heredoc_fd;
    } else {
        last_substitution_status = 0;
    }
    while (gs_offset(out) > start && out[-1] == '\n') out--;
    if (!quoted && (flags & EXP_FULL)) record_region(start, gs_offset(out), 0);
}

// ---------------------------------------------------------------------------
// The walk over an encoded text.

static bool is_lone_quoted_at(const char *p) {
    // Matches a plain $@ standing alone between double quotes, with or without a CTL_ENDVAR. The
    // bytes are tested left to right, so the test stops at the NUL of a short text.
    const unsigned char *q = reinterpret_cast<const unsigned char *>(p);
    if (q[0] != CTL_VAR || q[1] != (VAR_PLAIN | VAR_QUOTED) || q[2] != '@' || q[3] != '=')
        return false;
    return q[4] == CTL_QUOTEMARK || (q[4] == CTL_ENDVAR && q[5] == CTL_QUOTEMARK);
}

// Copies plain runs and acts on markers until the NUL or a CTL_ENDVAR, which is left for the
// caller to consume. That makes it usable for whole words and for operands alike.
static const char *expand_encoded(const char *p, int flags) {
    bool keep = keeps_escapes(flags);
    bool in_quotes = flags & EXP_OPERAND_QUOTED;
    if ((flags & EXP_TILDE) && *p == '~') p = expand_tilde(p, flags);
    for (;;) {
        const char *run = p;
        while (*p && !((unsigned char)*p >= 0x81 && (unsigned char)*p <= 0x88) &&
               !((flags & EXP_ASSIGN) && (*p == '=' || *p == ':')))
            p++;
        if (p > run) {
            size_t start = gs_offset(out);
            out = gs_put_text(out, run, (size_t)(p - run));
            // Literal text splits only in an unquoted operand: ${x:-a b} gives two fields when x
            // is unset. Literal text of the word itself gets no region.
            if ((flags & EXP_OPERAND) && (flags & EXP_FULL) && !in_quotes)
                record_region(start, gs_offset(out), 0);
        }
        unsigned char c = (unsigned char)*p;
        switch (c) {
        case 0:
        case CTL_ENDVAR:
            return p;
        case '=':
        case ':':
            out = gs_put(out, c);
            p++;
            // Only the first = starts the value: in PATH=~/a:~/b both tildes expand, in a=b=~ none
            // does.
            if (c == '=') {
                if (flags & EXP_VALUE) break;
                flags |= EXP_VALUE;
            } else if (!(flags & EXP_VALUE)) {
                break;
            }
            if (*p == '~') p = expand_tilde(p, flags);
            break;
        case CTL_ESC:
            p++;
            if (!*p) break;
            if (keep) out = gs_put(out, CTL_ESC);
            out = gs_put(out, *p++);
            break;
        case CTL_VAR:
            p = expand_parameter_ref(p + 1, flags);
            break;
        case CTL_BACKQ:
        case CTL_BACKQ_QUOTED: {
            Node *tree = substitution_cursor ? substitution_cursor->node : nullptr;
            if (substitution_cursor) substitution_cursor = substitution_cursor->next;
            expand_command_output(tree, c == CTL_BACKQ_QUOTED, flags);
            p++;
            break;
        }
        case CTL_QUOTEMARK:
            // Passing "$@" on without its quote marks lets an empty parameter list leave no field;
            // with the marks it would leave an empty one.
            if (!in_quotes && is_lone_quoted_at(p + 1)) {
                p = expand_parameter_ref(p + 2, flags);
                if ((unsigned char)*p == CTL_ENDVAR) p++;
                if ((unsigned char)*p == CTL_QUOTEMARK) p++;
                break;
            }
            in_quotes = !in_quotes;
            // The mark left in the text makes "" a nonempty string for split_by_ifs, so the empty
            // field survives until remove_quoting.
            if (keep) out = gs_put(out, c);
            p++;
            break;
        default:
            p++;  // reserved marker bytes carry nothing
        }
    }
}

// ---------------------------------------------------------------------------
// Splitting, globbing, quote removal.

char *remove_quoting(char *text) {
    char *w = text;
    for (char *r = text; *r; r++) {
        unsigned char c = (unsigned char)*r;
        if (c == CTL_QUOTEMARK) continue;
        if (c == CTL_ESC) {
            if (!r[1]) break;
            c = (unsigned char)*++r;
        }
        *w++ = (char)c;
    }
    *w = '\0';
    return text;
}

char *glob_pattern_from(const char *text) {
    return glob_pattern_into(static_cast<char *>(shell_malloc(strlen(text) * 2 + 1)), text);
}

// In a quoted context (the pattern of a reference inside double quotes) the escapes
// that the double quotes put in do not make a character literal; only quotes inside
// the pattern itself do.
static char *glob_pattern_into(char *p, const char *text, bool quoted_context) {
    char *w = p;
    bool in_quotes = false;
    for (; *text; text++) {
        unsigned char c = (unsigned char)*text;
        if (c == CTL_QUOTEMARK) {
            in_quotes = !in_quotes;
            continue;
        }
        if (c == CTL_ESC) {
            if (!text[1]) break;
            c = (unsigned char)*++text;
            // A / stays bare, because glob_walk_level takes a backslash and the next byte as a
            // pair and would miss the separator.
            if (c != '/' && (!quoted_context || in_quotes)) *w++ = '\\';
        }
        *w++ = (char)c;
    }
    *w = '\0';
    return p;
}

static bool is_ifs_white(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// Cuts the text in place: NULs end the fields, which point into it. Only bytes inside regions are
// looked at; text between them joins the current field, so quoted and literal text never
// separates.
static void split_by_ifs(char *text, size_t length, StringList *fields) {
    // Nothing was expanded that may split: the text is one field, or none when empty.
    if (!regions) {
        if (*text) string_list_append(fields, text);
        return;
    }
    const char *ifs = ifs_value();
    if (!ifs) ifs = " \t\n";
    char *field = text;
    bool last_nul_only = false;
    for (SplitRegion *r = regions; r; r = r->next) {
        char *p = text + r->start, *end = text + r->end;
        bool nul_only = r->nul_only;
        last_nul_only = nul_only;
        // c is compared with NUL first because strchr also finds the terminator of ifs.
        auto is_delim = [&](int c) { return nul_only ? c == '\0' : (c != '\0' && strchr(ifs, c)); };
        auto is_white = [&](int c) { return !nul_only && is_ifs_white(c) && strchr(ifs, c); };
        // Inside a region an escape only protects an expanded byte from globbing; the
        // byte itself (a backslash, say) still splits when IFS holds it.
        auto delim_width = [&](const char *q) -> int {
            if ((unsigned char)*q == CTL_ESC) return is_delim((unsigned char)q[1]) ? 2 : 0;
            return is_delim((unsigned char)*q) ? 1 : 0;
        };
        while (p < end) {
            int width = delim_width(p);
            if (width == 0) {
                p += (unsigned char)*p == CTL_ESC ? 2 : 1;
                continue;
            }
            bool white = width == 1 && is_white((unsigned char)*p);
            // Leading IFS blanks make no empty field.
            if (white && p == field) {
                field = ++p;
                continue;
            }
            *p = '\0';
            p += width;
            string_list_append(fields, field);
            while (p < end && is_white((unsigned char)*p)) p++;
            // A blank, one other separator and further blanks count as one: with IFS " :", "a : b"
            // gives a and b, whereas a::b gives a, an empty field and b.
            if (white && p < end && (width = delim_width(p)) != 0 &&
                !(width == 1 && is_white((unsigned char)*p))) {
                p += width;
                while (p < end && is_white((unsigned char)*p)) p++;
            }
            field = p;
        }
    }
    // Nothing after the last separator means no further field, so "a:" split at : gives just a;
    // but a final empty parameter of "$@" must still be added.
    if (field < text + length || last_nul_only) string_list_append(fields, field);
}

static bool has_glob_meta(const char *text) {
    for (; *text; text++) {
        unsigned char c = (unsigned char)*text;
        if (c == CTL_ESC) {
            if (!text[1]) return false;
            text++;
        } else if (c == '*' || c == '?' || c == '[') {
            return true;
        }
    }
    return false;
}

struct GlobWalk {
    // Holds the path built so far, without escapes; each level writes behind what the level above
    // left.
    char *buffer;
    size_t size;
    StringList *matches;
    int count;
};

static void copy_unescaped(char *&dst, const char *src, const char *end) {
    for (; src < end; src++) {
        if (*src == '\\' && src + 1 < end) src++;
        *dst++ = *src;
    }
}

// Finds the end of a "[...]" set, or null when it has none before a "/".
static const char *bracket_end(const char *p) {
    const char *q = p + 1;
    if (*q == '!') q++;
    // A ] right after [ or [! is a member of the set, not its end.
    if (*q == ']') q++;
    for (; *q && *q != '/'; q++) {
        if (*q == '\\' && q[1]) q++;
        else if (*q == ']') return q;
    }
    return nullptr;
}

static void glob_walk_level(GlobWalk *g, char *end, const char *rest) {
    // The first component with a meta character; those before it are literal.
    const char *component = rest, *p = rest;
    bool meta = false;
    for (; *p; p++) {
        if (*p == '\\' && p[1]) {
            p++;
        } else if (*p == '/') {
            component = p + 1;
        } else if (*p == '*' || *p == '?' || (*p == '[' && bracket_end(p))) {
            meta = true;
            break;
        }
    }
    if (!meta) {
        if ((size_t)(end - g->buffer) + strlen(rest) + 1 > g->size) return;
        char *w = end;
        copy_unescaped(w, rest, rest + strlen(rest));
        *w = '\0';
        struct stat st;
        // lstat, so that a dangling link still counts as a match.
        if (g->buffer[0] == '\0' || lstat(g->buffer, &st) == 0) {
            string_list_append(g->matches, arena_strdup(g->buffer));
            g->count++;
        }
        return;
    }
    if ((size_t)(end - g->buffer) + (size_t)(component - rest) + 1 > g->size) return;
    char *dir_end = end;
    copy_unescaped(dir_end, rest, component);
    *dir_end = '\0';
    const char *component_end = component;
    while (*component_end && *component_end != '/') component_end++;
    size_t clen = (size_t)(component_end - component);
    char *pattern = static_cast<char *>(shell_malloc(clen + 1));
    memcpy(pattern, component, clen);
    pattern[clen] = '\0';
    bool last = *component_end == '\0';
    // Names beginning with a dot need a dot written in the pattern, escaped or not.
    bool dot_ok = pattern[0] == '.' || (pattern[0] == '\\' && pattern[1] == '.');
    DIR *d = opendir(g->buffer[0] ? g->buffer : ".");
    if (d) {
        struct dirent *e;
        // A pending interrupt stops the reading, so a huge directory does not delay it.
        while (!shell->pending_interrupt && (e = readdir(d))) {
            if (e->d_name[0] == '.' && !dot_ok) continue;
            if (fnmatch(pattern, e->d_name, 0) != 0) continue;
            size_t nlen = strlen(e->d_name);
            // Room for the name, a / and the NUL; a longer path is left out, not cut.
            if ((size_t)(dir_end - g->buffer) + nlen + 2 > g->size) continue;
            memcpy(dir_end, e->d_name, nlen + 1);
            if (last) {
                string_list_append(g->matches, arena_strdup(g->buffer));
                g->count++;
            } else {
                dir_end[nlen] = '/';
                glob_walk_level(g, dir_end + nlen + 1, component_end + 1);
            }
        }
        closedir(d);
    }
    free(pattern);
}

static int compare_texts(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// A field that stays as it is moves over with its own cell: a long list of fields
// is not held twice.
static void relink_field(StringList *l, StringCell *c) {
    c->text = remove_quoting(c->text);
    c->next = nullptr;
    *l->tail = c;
    l->tail = &c->next;
}

static void glob_fields(StringCell *first, StringList *result) {
    for (StringCell *c = first, *next; c; c = next) {
        // Read first, because relink_field clears c->next.
        next = c->next;
        if (option_on(OPT_NOGLOB) || !has_glob_meta(c->text)) {
            relink_field(result, c);
            continue;
        }
        char *pattern = glob_pattern_from(c->text);
        size_t size = strlen(pattern) + 1 > 2048 ? strlen(pattern) + 1 : 2048;
        StringList found;
        string_list_init(&found);
        GlobWalk g = {static_cast<char *>(shell_malloc(size + 1)), size, &found, 0};
        g.buffer[0] = '\0';
        glob_walk_level(&g, g.buffer, pattern);
        free(g.buffer);
        free(pattern);
        // Without a match the field stays as it was, minus its quoting.
        if (g.count == 0) {
            relink_field(result, c);
            continue;
        }
        char **sorted = static_cast<char **>(arena_take(sizeof(char *) * (size_t)g.count));
        int i = 0;
        for (StringCell *m = found.head; m; m = m->next) sorted[i++] = m->text;
        qsort(sorted, (size_t)g.count, sizeof *sorted, compare_texts);
        for (i = 0; i < g.count; i++) string_list_append(result, sorted[i]);
    }
}

// ---------------------------------------------------------------------------
// Entry points.

// A word without markers, glob characters or tildes expands to itself.
static bool expands_to_itself(const char *text, int flags) {
    if ((flags & EXP_TILDE) && text[0] == '~') return false;
    bool glob = (flags & EXP_FULL) && !option_on(OPT_NOGLOB);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p >= 0x81 && *p <= 0x88) return false;
        if (glob && (*p == '*' || *p == '?' || *p == '[')) return false;
        // An assignment may hold a tilde after = or :, so one anywhere takes the full path.
        if ((flags & EXP_ASSIGN) && *p == '~') return false;
    }
    return true;
}

void expand_word_to_fields(Node *word, StringList *list, int flags) {
    if (list && !(flags & EXP_CASE) && expands_to_itself(word->word.text, flags)) {
        // The cell points at the tree's own text, so writing into the field would change the
        // command. An empty unquoted word gives no field under EXP_FULL.
        if (word->word.text[0] || !(flags & EXP_FULL)) string_list_append(list, word->word.text);
        return;
    }
    // A jump out of an earlier expansion may have left regions behind.
    free_regions();
    substitution_cursor = word->word.substitutions;
    out = gs_start();
    expand_encoded(word->word.text, flags);
    size_t length = gs_offset(out);
    out = gs_put(out, '\0');
    if (!list) return;
    char *text = gs_claim(out - 1);
    if (flags & EXP_FULL) {
        StringList fields;
        string_list_init(&fields);
        split_by_ifs(text, length, &fields);
        glob_fields(fields.head, list);
    } else {
        // Redirection words are neither split nor globbed, only unquoted; EXP_CASE texts keep
        // their markers for glob_pattern_from.
        if (flags & EXP_REDIR) remove_quoting(text);
        string_list_append(list, text);
    }
    free_regions();
}

char *expand_word_text(Node *word, int flags) {
    StringList l;
    string_list_init(&l);
    expand_word_to_fields(word, &l, flags);
    return l.head ? l.head->text : arena_strdup("");
}

bool case_pattern_matches(Node *pattern, const char *subject) {
    const char *literal = pattern->word.text;
    bool plain = literal[0] != '~';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(literal); plain && *p; p++)
        plain = !(*p >= 0x81 && *p <= 0x88);
    // No markers and no leading tilde: the stored text already is the pattern, and the arena is
    // not touched.
    if (plain) return fnmatch(literal, subject, 0) == 0;
    ArenaMark mark;
    arena_remember(&mark);
    char *text = expand_word_text(pattern, EXP_TILDE | EXP_CASE);
    // Quoted characters become backslash escapes, so a case pattern "*" matches just a star.
    char *glob = glob_pattern_from(text);
    bool hit = fnmatch(glob, subject, 0) == 0;
    free(glob);
    arena_rewind(&mark);
    return hit;
}
