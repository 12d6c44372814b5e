// grep: print the lines of files, standard input or trees that match basic regular
// expressions or fixed strings. -F stays case-sensitive with -i; -o -F prints the pattern.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "core/stdout_buffer.h"
#include "textutils/simple_bre.h"
#include "textutils/text_search.h"

namespace {

// Bits of the option letters "lnqvscFiHhe:f:Lorm:aI", in order.
constexpr uint32_t OPT_l = 1u << 0;
constexpr uint32_t OPT_n = 1u << 1;
constexpr uint32_t OPT_q = 1u << 2;
constexpr uint32_t OPT_v = 1u << 3;
constexpr uint32_t OPT_s = 1u << 4;
constexpr uint32_t OPT_c = 1u << 5;
constexpr uint32_t OPT_F = 1u << 6;
constexpr uint32_t OPT_i = 1u << 7;
constexpr uint32_t OPT_H = 1u << 8;
constexpr uint32_t OPT_h = 1u << 9;
constexpr uint32_t OPT_e = 1u << 10;
constexpr uint32_t OPT_f = 1u << 11;
constexpr uint32_t OPT_L = 1u << 12;
constexpr uint32_t OPT_o = 1u << 13;
constexpr uint32_t OPT_r = 1u << 14;
constexpr uint32_t OPT_m = 1u << 15;

constexpr char STDIN_NAME[] = "(standard input)";
// Escaped characters that are operators, not literals, in a basic expression (letters and
// digits are classes, back-references or anchors).
constexpr char BRE_ESCAPED_OPERATORS[] = "(){}|?+<>`'";
// Blocks of this size cost no measurable time over larger ones and keep the memory small;
// long lines grow the buffer.
constexpr size_t READ_BLOCK = 64 * 1024;
constexpr size_t WRITE_BLOCK = 32 * 1024;

struct RequiredText {
    const char *text;
    size_t length;
};

// The certain texts of an expression, and whether they are the whole of it.
struct RequiredTexts {
    unsigned count = 0;
    bool whole = false;  // the expression is one plain text: an occurrence is a match
};

struct Pattern {
    const char *text = nullptr;
    size_t length = 0;
    regex_t compiled{};
    regmatch_t match{};
    SimpleBre *simple = nullptr;  // set instead of `compiled` when the one-pass matcher serves
    bool is_compiled = false;
    Pattern *next = nullptr;
};

struct GrepState {
    uint32_t opts = 0;
    uint64_t max_count = UINT64_MAX;
    int compile_flags = 0;
    bool print_names = false;
    bool open_error = false;
    Pattern *patterns = nullptr;
    const char *display_name = STDIN_NAME;
    // Text that every matching line of a single pattern contains (its letters in either
    // case with -i): searched over whole blocks, so that only candidate lines are matched.
    bool has_literal = false;
    TextNeedle literal{};
    bool literal_decides = false;  // -F, or an expression that is one plain text
    // The other certain texts, looked for in a candidate line before it is matched.
    TextNeedle *also_required = nullptr;
    unsigned also_required_count = 0;
    char *buffer = nullptr;
    size_t capacity = 0;
};

constinit GrepState g;

enum class Scan { GO_ON, STOP_MAX, STOP_EARLY };

struct StreamPos {
    uint64_t count = 0;
    uint64_t line_number = 0;
};

void put_text(const char *text, size_t length) { fwrite_unlocked(text, 1, length, stdout); }

void put_number(uint64_t value, char after) {
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = after;
    do *--p = char('0' + value % 10); while (value /= 10);
    put_text(p, digits + sizeof digits - p);
}

void print_line(const StreamPos &pos, const char *text, size_t length) {
    if (g.print_names) {
        fputs_unlocked(g.display_name, stdout);
        putc_unlocked(':', stdout);
    }
    if (g.opts & OPT_n) put_number(pos.line_number, ':');
    if ((g.opts & (OPT_o | OPT_v)) != (OPT_o | OPT_v)) put_text(text, length);
    putc_unlocked('\n', stdout);
}

void print_name_line() {
    fputs_unlocked(g.display_name, stdout);
    putc_unlocked('\n', stdout);
}

// End of the bracket expression that starts at re[i], or 0 when it is not closed.
size_t bracket_end(const char *re, size_t i) {
    size_t j = i + 1;
    if (re[j] == '^') j++;
    if (re[j] == ']') j++;
    for (; re[j] && re[j] != ']'; j++) {
        char kind = re[j + 1];
        if (re[j] == '[' && (kind == ':' || kind == '.' || kind == '=')) {
            const char closing[] = {kind, ']', '\0'};
            const char *close = strstr(re + j + 2, closing);
            if (!close) return 0;
            j = close + 1 - re;
        }
    }
    return re[j] ? j + 1 : 0;
}

bool quantifier_at(const char *re) {
    return re[0] == '*' || (re[0] == '\\' && (re[1] == '{' || re[1] == '?' || re[1] == '+'));
}

// A bracket expression of one character, as "[e]" or "[]]", matches that character alone.
bool single_char_bracket(const char *re) { return re[1] && re[1] != '^' && re[2] == ']'; }

// The runs of plain characters that every match of a basic expression contains, copied
// into store; none when alternation makes nothing certain or the syntax is not understood.
RequiredTexts required_texts(const char *re, char *store, RequiredText *texts) {
    if (strstr(re, "\\|")) return {};
    unsigned count = 0;
    bool all_plain = true;
    size_t i = 0;
    int depth = 0;
    char *run = store;
    auto end_run = [&] {
        if (store > run) texts[count++] = RequiredText{run, size_t(store - run)};
        run = store;
    };
    while (re[i]) {
        size_t next = i + 1;
        bool plain = false;
        char ch = re[i];
        if (ch == '\\') {
            char op = re[i + 1];
            if (!op) return {};
            next = i + 2;
            if (op == '(') depth++;
            if (op == ')') depth--;
            if (op == '{') {
                const char *close = strstr(re + next, "\\}");
                if (!close) return {};
                next = close + 2 - re;
            }
            plain = !isalnum(static_cast<unsigned char>(op)) && !strchr(BRE_ESCAPED_OPERATORS, op);
            ch = op;
        } else if (ch == '[') {
            next = bracket_end(re, i);
            if (!next) return {};
            if (single_char_bracket(re + i)) {
                plain = true;
                ch = re[i + 1];
            }
        } else {
            plain = !strchr(".*^$", ch);
        }
        if (plain && depth == 0 && !quantifier_at(re + next)) {
            *store++ = ch;
        } else {
            all_plain = false;
            end_run();
        }
        i = next;
    }
    end_run();
    return {count, all_plain && count == 1};
}

// A simple expression, which regcomp surely accepts, needs neither regcomp nor regexec
// unless -o asks where each match is.
void compile_pattern(Pattern *p) {
    if (p->is_compiled) return;
    p->is_compiled = true;
    if (!(g.opts & OPT_o)) {
        auto *simple = new (checked_malloc(sizeof(SimpleBre))) SimpleBre;
        if (parse_simple_bre(p->text, g.opts & OPT_i, simple)) {
            p->simple = simple;
            return;
        }
        free(simple);
    }
    checked_compile_regex(&p->compiled, p->text, g.compile_flags);
}

// line[length] is NUL while this runs; every search sees the line up to its first NUL.
bool pattern_matches(Pattern *p, const char *line, size_t length) {
    if (g.opts & OPT_F) return strstr(line, p->text) != nullptr;
    compile_pattern(p);
    // The line is not measured again: the matcher stops at a NUL itself.
    if (p->simple) return simple_bre_matches(*p->simple, line, length);
    return regexec(&p->compiled, line, 1, &p->match, 0) == 0;
}

// Without -v the first matching pattern decides; with -v every pattern is tried.
Pattern *first_match(const char *line, size_t length, bool *found) {
    Pattern *hit = nullptr;
    for (Pattern *p = g.patterns; p; p = p->next) {
        if (!pattern_matches(p, line, length)) continue;
        if (!hit) hit = p;
        if (!(g.opts & OPT_v)) break;
    }
    *found = hit != nullptr;
    return hit;
}

// The later searches end where the first one did, at the line's first NUL; each is told
// that end, since measuring the rest of a long line again for every match is quadratic.
void print_each_match(const StreamPos &pos, Pattern *p, char *line, size_t length) {
    regmatch_t m = p->match;
    size_t base = 0;
    line[length] = '\0';
    size_t visible = strlen(line);
    for (;;) {
        size_t start = base + m.rm_so, end = base + m.rm_eo;
        if (end > start) print_line(pos, line + start, end - start);
        // An empty match would be found again at the same place: step over one byte.
        base = end > start ? end : end + 1;
        if (base > visible) break;
        int flags = REG_NOTBOL;
#ifdef REG_STARTEND
        if (visible - base <= size_t(INT32_MAX)) {
            m.rm_so = 0;
            m.rm_eo = regoff_t(visible - base);
            flags |= REG_STARTEND;
        }
#endif
        if (regexec(&p->compiled, line + base, 1, &m, flags) != 0) break;
    }
    line[length] = '\n';
}

Scan select_line(StreamPos &pos, Pattern *hit, char *line, size_t length) {
    pos.count++;
    if (g.opts & (OPT_l | OPT_q | OPT_L)) {
        if (g.opts & OPT_q) {
            check_stdout_written();
            flush_out_then_exit(0);
        }
        if (g.opts & OPT_l) print_name_line();
        return Scan::STOP_EARLY;
    }
    if (g.opts & OPT_c) {
        // counted only
    } else if (g.opts & OPT_o) {
        if (g.opts & OPT_F) {
            if (hit) print_line(pos, hit->text, hit->length);
        } else if (hit) {
            print_each_match(pos, hit, line, length);
        } else {
            print_line(pos, line, 0);
        }
    } else if (!g.print_names && !(g.opts & OPT_n)) {
        put_text(line, length + 1);  // the line and its newline in one call
    } else {
        print_line(pos, line, length);
    }
    if (pos.count >= g.max_count) return Scan::STOP_MAX;
    return Scan::GO_ON;
}

// One line, line[length] being its newline.
Scan grep_line(StreamPos &pos, char *line, size_t length) {
    pos.line_number++;
    line[length] = '\0';
    bool found;
    Pattern *hit = first_match(line, length, &found);
    line[length] = '\n';
    if (found == bool(g.opts & OPT_v)) return Scan::GO_ON;
    return select_line(pos, hit, line, length);
}

// One simple expression alone: its matcher is asked straight, a line costs only the look
// for its end and the steps that decide it.
Scan grep_lines_simple(StreamPos &pos, SimpleBre &bre, char *from, char *end) {
    bool invert = g.opts & OPT_v;
    while (from < end) {
        char *nl = static_cast<char *>(memchr(from, '\n', end - from));
        pos.line_number++;
        if (simple_bre_matches(bre, from, nl - from) != invert) {
            Scan s = select_line(pos, invert ? nullptr : g.patterns, from, nl - from);
            if (s != Scan::GO_ON) return s;
        }
        from = nl + 1;
    }
    return Scan::GO_ON;
}

Scan grep_lines(StreamPos &pos, char *from, char *end) {
    Pattern *p = g.patterns;
    if (p && !p->next && !(g.opts & OPT_F) && from < end) {
        compile_pattern(p);
        if (p->simple) return grep_lines_simple(pos, *p->simple, from, end);
    }
    while (from < end) {
        char *nl = static_cast<char *>(memchr(from, '\n', end - from));
        Scan s = grep_line(pos, from, nl - from);
        if (s != Scan::GO_ON) return s;
        from = nl + 1;
    }
    return Scan::GO_ON;
}

uint64_t count_lines(const char *from, const char *end) {
    uint64_t n = 0;
    while ((from = static_cast<const char *>(memchr(from, '\n', end - from)))) {
        n++;
        if (++from == end) break;
    }
    return n;
}

// With -v, lines known to hold no occurrence are selected without a second look.
Scan select_unmatched(StreamPos &pos, char *from, char *end) {
    if ((g.opts & (OPT_c | OPT_l | OPT_q | OPT_L)) == OPT_c && g.max_count == UINT64_MAX) {
        uint64_t n = count_lines(from, end);  // only counted: no line needs a look
        pos.count += n;
        pos.line_number += n;
        return Scan::GO_ON;
    }
    while (from < end) {
        char *nl = static_cast<char *>(memchr(from, '\n', end - from));
        pos.line_number++;
        Scan s = select_line(pos, nullptr, from, nl - from);
        if (s != Scan::GO_ON) return s;
        from = nl + 1;
    }
    return Scan::GO_ON;
}

// The last newline in [from, from + n).
char *last_newline(char *from, size_t n) {
    return const_cast<char *>(find_last_byte(from, from + n, '\n'));
}

char *find_literal(char *from, const char *end) {
    return const_cast<char *>(find_needle(g.literal, from, end));
}

bool holds_required_texts(const char *line, size_t length) {
    for (unsigned k = 0; k < g.also_required_count; k++)
        if (!find_needle(g.also_required[k], line, line + length)) return false;
    return true;
}

// A line that holds the literal: decided by the other certain texts, by the literal
// alone (-F) or by regexec.
Scan grep_candidate(StreamPos &pos, char *line, const char *hit, char *nl) {
    size_t length = nl - line;
    if (!holds_required_texts(line, length)) {
        pos.line_number++;
        return g.opts & OPT_v ? select_line(pos, nullptr, line, length) : Scan::GO_ON;
    }
    // An occurrence after a NUL byte is beyond what the line comparison sees.
    if (g.literal_decides && !memchr(line, '\0', hit - line)) {
        pos.line_number++;
        return g.opts & OPT_v ? Scan::GO_ON : select_line(pos, g.patterns, line, length);
    }
    return grep_line(pos, line, length);
}

// Lines without an occurrence of the literal cannot match: skip them in one step and
// look at the candidate lines only.
Scan grep_lines_literal(StreamPos &pos, char *from, char *end) {
    while (from < end) {
        char *hit = find_literal(from, end);
        char *line = hit ? from : end;
        if (hit) {
            char *before = last_newline(from, hit - from);
            if (before) line = before + 1;
        }
        if (line > from) {
            if (g.opts & OPT_v) {
                Scan s = select_unmatched(pos, from, line);
                if (s != Scan::GO_ON) return s;
            } else if (g.opts & OPT_n) {
                pos.line_number += count_lines(from, line);
            }
        }
        if (!hit) break;
        char *nl = static_cast<char *>(memchr(hit, '\n', end - hit));
        Scan s = grep_candidate(pos, line, hit, nl);
        if (s != Scan::GO_ON) return s;
        from = nl + 1;
    }
    return Scan::GO_ON;
}

void grow_buffer() {
    size_t doubled = g.capacity * 2;
    // On a 32-bit board a line past 2 GiB would wrap the size to 0: fail the allocation.
    g.capacity = !g.capacity ? READ_BLOCK : doubled > g.capacity ? doubled : SIZE_MAX;
    g.buffer = static_cast<char *>(checked_realloc(g.buffer, g.capacity));
}

// Reads one stream in large blocks and greps its complete lines; a last line without a
// newline gets one. Returns the number of selected lines (1 after -l or -L stopped it).
uint64_t grep_stream(int fd) {
    StreamPos pos;
    size_t kept = 0;
    Scan s = Scan::GO_ON;
    auto scan = g.has_literal ? grep_lines_literal : grep_lines;
    if (!g.buffer) grow_buffer();
    // -m 0 reads nothing, yet -c and -L still report the stream.
    for (bool more = g.max_count > 0; more;) {
        if (kept + 1 >= g.capacity) grow_buffer();
        ssize_t n = read_retry(fd, g.buffer + kept, g.capacity - 1 - kept);
        if (n < 0) {
            if (!(g.opts & OPT_s)) warn_errno("%s", g.display_name);
            g.open_error = true;
            break;
        }
        if (n == 0) {
            if (kept) {
                g.buffer[kept] = '\n';
                s = scan(pos, g.buffer, g.buffer + kept + 1);
            }
            more = false;
            continue;
        }
        // The prefilter may pass over every line: a bad expression still shows at the first.
        if (g.has_literal && !(g.opts & OPT_F)) compile_pattern(g.patterns);
        char *end = g.buffer + kept + n;
        char *last = last_newline(g.buffer + kept, n);
        kept += n;
        if (!last) continue;
        s = scan(pos, g.buffer, last + 1);
        if (s != Scan::GO_ON) break;
        kept = end - (last + 1);
        memmove(g.buffer, last + 1, kept);
        check_stdout_written();
    }
    if (s == Scan::STOP_EARLY) return 1;
    if (g.opts & OPT_c) {
        if (g.print_names) {
            fputs_unlocked(g.display_name, stdout);
            putc_unlocked(':', stdout);
        }
        put_number(pos.count, '\n');
    }
    if ((g.opts & OPT_L) && pos.count == 0) print_name_line();
    check_stdout_written();
    return pos.count;
}

// The file name relative to dir_fd; path is its name in messages and output.
static uint64_t grep_path_at(int dir_fd, const char *name, const char *path) {
    int fd = openat(dir_fd, name, O_RDONLY);
    if (fd < 0) {
        if (!(g.opts & OPT_s)) warn_errno("%s", path);
        g.open_error = true;
        return 0;
    }
    g.display_name = path;
    uint64_t n = grep_stream(fd);
    close(fd);
    return n;
}

uint64_t grep_path(const char *path) { return grep_path_at(AT_FDCWD, path, path); }

// Inside a tree only regular files are read: a fifo would block for ever, a device may
// never end, and a link to a directory is not a file to search.
int grep_walked_file(const char *path, struct stat *st, void *total, int) {
    struct stat target;
    // Opened where the walker found it, so paths beyond PATH_MAX are searched too.
    const WalkPlace &place = walk_place();
    if (S_ISLNK(st->st_mode)) {
        if (fstatat(place.dir_fd, place.name, &target, 0) != 0) return WALK_OK;
        st = &target;
    }
    if (S_ISREG(st->st_mode))
        *static_cast<uint64_t *>(total) += grep_path_at(place.dir_fd, place.name, path);
    return WALK_OK;
}

uint64_t grep_operand(const char *name) {
    struct stat st;
    if (strcmp(name, "-") == 0) {
        g.display_name = STDIN_NAME;
        return grep_stream(0);
    }
    if ((g.opts & OPT_r) && stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!(g.opts & OPT_h)) g.print_names = true;
        uint64_t total = 0;
        unsigned flags = WALK_RECURSE | WALK_DIR_AFTER | WALK_FOLLOW_TOP;
        if (g.opts & OPT_s) flags |= WALK_QUIET;
        if (!walk_tree(name, flags, grep_walked_file, nullptr, &total, 0)) g.open_error = true;
        return total;
    }
    return grep_path(name);
}

Pattern *new_pattern(const char *text) {
    Pattern *p = new (checked_malloc(sizeof(Pattern))) Pattern;
    p->text = text;
    p->length = strlen(text);
    return p;
}

void append_pattern(Pattern **tail_link, const char *text) {
    while (*tail_link) tail_link = &(*tail_link)->next;
    *tail_link = new_pattern(text);
}

void read_pattern_file(const char *path) {
    FILE *f = checked_fopen_input(path);
    while (char *line = read_line_chomp(f)) {
        Pattern *p = new_pattern(line);
        p->next = g.patterns;
        g.patterns = p;
    }
    // Searching with half of the patterns would pass for a clean result.
    if (close_input_stream(f)) fatal_errno("%s", path);
}

TextNeedle needle_of(const RequiredText &t, bool fold) {
    auto *store = static_cast<unsigned char *>(checked_malloc(2 * t.length + 1));
    return make_needle(t.text, t.length, fold, store);
}

void choose_literal() {
    Pattern *p = g.patterns;
    if (!p || p->next || memchr(p->text, '\n', p->length)) return;
    if (g.opts & OPT_F) {
        g.has_literal = true;
        g.literal = needle_of({p->text, p->length}, false);
        g.literal_decides = true;
        return;
    }
    auto *texts =
        static_cast<RequiredText *>(checked_malloc((p->length + 1) * sizeof(RequiredText)));
    char *store = static_cast<char *>(checked_malloc(p->length + 1));
    RequiredTexts found = required_texts(p->text, store, texts);
    unsigned count = found.count;
    if (!count) return;
    g.has_literal = true;
    bool fold = g.opts & OPT_i;
    // -o prints where regexec found each match, so regexec must look at the line.
    g.literal_decides = found.whole && !(g.opts & OPT_o);
    // The longest text makes the fewest candidates; the rest sieve them.
    unsigned longest = 0;
    for (unsigned k = 1; k < count; k++)
        if (texts[k].length > texts[longest].length) longest = k;
    g.literal = needle_of(texts[longest], fold);
    texts[longest] = texts[--count];
    g.also_required = static_cast<TextNeedle *>(checked_malloc((count + 1) * sizeof(TextNeedle)));
    for (unsigned k = 0; k < count; k++) g.also_required[k] = needle_of(texts[k], fold);
    g.also_required_count = count;
}

}  // namespace

int grep_main(int, char **argv) {
    OptionListNode *e_list = nullptr, *f_list = nullptr;
    unsigned max_count = 0;
    g.opts = PARSE_APPLET_OPTIONS(argv, OPTS_GREP, &e_list, &f_list, &max_count);
    argv += optind;
    if (g.opts & OPT_m) g.max_count = max_count;
    g.compile_flags = (g.opts & OPT_o ? 0 : REG_NOSUB) | (g.opts & OPT_i ? REG_ICASE : 0);

    for (OptionListNode *n = f_list; n; n = n->next) read_pattern_file(n->text);
    for (OptionListNode *n = e_list; n; n = n->next) append_pattern(&g.patterns, n->text);
    if (!(g.opts & (OPT_e | OPT_f))) {
        if (!*argv) print_usage_and_exit();
        append_pattern(&g.patterns, *argv++);
    }
    choose_literal();

    g.print_names = argv[0] && argv[1];
    if (g.opts & OPT_H) g.print_names = true;
    if (g.opts & OPT_h) g.print_names = false;

    enlarge_stdout_buffer(WRITE_BLOCK);
    uint64_t total = 0;
    if (!*argv) {
        total = grep_operand("-");
    } else {
        for (; *argv; argv++) total += grep_operand(*argv);
    }
    check_stdout_written();
    flush_out_then_exit(g.open_error ? 2 : total ? 0 : 1);
}
