// The expression becomes a row of atoms, each a set of bytes, and the line is run through
// all of them at once: bit k of the state says the atoms before k have matched so far.
// Each state met is numbered and its successors kept in a table, so that a byte costs one
// look-up instead of the steps that follow every '*'.
// Whatever could read differently in the C library (a '*' or '^' that would be a plain
// character, ranges at their edges, collating elements) is refused, not guessed.
#include "textutils/simple_bre.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/diag.h"

namespace {

using Byte = unsigned char;

// Marks in the table, above every state number: the successor is not known yet, the line
// matches, the line ends (a NUL), the line cannot match any more, the table is given up.
constexpr unsigned UNKNOWN = 255;
constexpr unsigned FOUND = 254;
constexpr unsigned LINE_END = 253;
constexpr unsigned NO_MATCH = 252;
constexpr unsigned GIVE_UP = 251;
// Past this many states the table starts again: a few expressions have a great many, and
// one line meets only some of them.
constexpr unsigned MAX_STATES = 128;
constexpr unsigned FIRST_STATES = 8;
// Learning a state costs about what a thousand bytes gain from the table: when the table
// fills again sooner, the states are stepped through directly instead.
constexpr uint64_t BYTES_PER_STATE = 1024;

struct CharClass {
    const char *name;
    int (*test)(int);
};

constexpr CharClass CHAR_CLASSES[] = {
    {"alpha", isalpha}, {"digit", isdigit}, {"alnum", isalnum}, {"upper", isupper},
    {"lower", islower}, {"space", isspace}, {"blank", isblank}, {"punct", ispunct},
    {"print", isprint}, {"graph", isgraph}, {"cntrl", iscntrl}, {"xdigit", isxdigit},
};

int (*class_test(const char *name, size_t length))(int) {
    for (const CharClass &c : CHAR_CLASSES)
        if (strlen(c.name) == length && memcmp(c.name, name, length) == 0) return c.test;
    return nullptr;
}

bool is_ascii_letter(Byte b) { return Byte((b | 0x20) - 'a') < 26; }

Byte lower(Byte b) { return Byte(b - 'A') < 26 ? b + 32 : b; }

// Without regard to case, C libraries read a range that holds letters differently unless
// it runs from a letter to a letter of the same case ([B-b]: only b, or B to b and more).
bool range_reads_alike(Byte first, Byte last) {
    bool letters = false;
    for (unsigned b = first; b <= last; b++) letters |= is_ascii_letter(Byte(b));
    return !letters ||
           (is_ascii_letter(first) && is_ascii_letter(last) && (first & 0x20) == (last & 0x20));
}

void add_atom(SimpleBre *bre, uint64_t bit, const bool *set) {
    for (unsigned b = 0; b < 256; b++)
        if (set[b]) bre->accepts[b] |= bit;
}

// Reads a bracket expression from just after its '['; returns where it ends, or none.
// With REG_ICASE the C library lowers the bytes of the expression and of the line before
// comparing, and reads the upper and lower classes as letters.
const char *parse_bracket(const char *p, bool fold, bool *set) {
    bool negate = *p == '^';
    if (negate) p++;
    for (bool first = true;; first = false) {
        Byte c = fold ? lower(Byte(*p)) : Byte(*p);
        if (!c) return nullptr;
        if (c == ']' && !first) break;
        if (c == '[' && (p[1] == '.' || p[1] == '=' || p[1] == '-')) return nullptr;
        if (c == '[' && p[1] == ':') {
            const char *close = strstr(p + 2, ":]");
            if (!close) return nullptr;
            int (*test)(int) = class_test(p + 2, close - (p + 2));
            if (!test) return nullptr;
            if (fold && (test == isupper || test == islower)) test = isalpha;
            for (int b = 1; b < 256; b++)
                if (test(b)) set[b] = true;
            p = close + 2;
            continue;
        }
        if (p[1] == '-' && p[2] && p[2] != ']') {
            Byte last = fold ? lower(Byte(p[2])) : Byte(p[2]);
            if (c == '-' || c == ']' || last == '-' || last == '[' || last < c ||
                Byte(p[2]) < Byte(*p))
                return nullptr;
            if (fold && !range_reads_alike(Byte(*p), Byte(p[2]))) return nullptr;
            for (unsigned b = c; b <= last; b++) set[b] = true;
            p += 3;
            if (*p == '-' && p[1] != ']') return nullptr;
            continue;
        }
        set[c] = true;
        p++;
    }
    if (negate)
        for (bool *s = set; s < set + 256; s++) *s = !*s;
    if (fold)
        for (unsigned b = 'A'; b <= 'Z'; b++) set[b] = set[b + 32];
    return p + 1;
}

uint64_t closure(const SimpleBre &bre, uint64_t state) {
    // A starred atom may match nothing: its state reaches the next one at once.
    for (;;) {
        uint64_t wider = state | (state & bre.starred) << 1;
        if (wider == state) return state;
        state = wider;
    }
}

// The atom states after `b`, starred atoms that may match nothing included.
uint64_t step(const SimpleBre &bre, uint64_t state, Byte b) {
    uint64_t hit = state & bre.accepts[b];
    uint64_t next = closure(bre, (hit & ~bre.starred) << 1 | (hit & bre.starred));
    // Unanchored, a match may begin at every byte.
    return bre.anchored_start ? next : next | bre.start;
}

// The rest of a line from the atom states before `p`, a byte at a time.
bool run_states(const SimpleBre &bre, uint64_t state, const Byte *p, const Byte *end) {
    for (; p < end && *p; p++) {
        state = step(bre, state, *p);
        if (!bre.anchored_end && (state & bre.accept)) return true;
        if (!state) return false;
    }
    return state & bre.accept;
}

// Notes the bytes that leave a state when there are few: a '.*' waiting for what follows
// it stays put over most of a line, and those bytes are passed over many at a time.
void note_exits(const SimpleBre &bre, SimpleBreState *st) {
    st->exit_count = 1;
    st->exits[0] = st->exits[1] = st->exits[2] = 0;  // a NUL ends the line
    for (unsigned b = 1; b < 256; b++) {
        if (step(bre, st->set, Byte(b)) == st->set) continue;
        if (st->exit_count == 3) {
            st->exit_count = 0;
            return;
        }
        st->exits[st->exit_count++] = uint8_t(b);
    }
}

unsigned add_state(SimpleBre &bre, uint64_t set) {
    if (bre.state_count == bre.state_capacity) {
        unsigned capacity = bre.state_capacity ? 2 * bre.state_capacity : FIRST_STATES;
        bre.states = static_cast<SimpleBreState *>(
            checked_realloc(bre.states, capacity * sizeof(SimpleBreState)));
        bre.next = static_cast<uint8_t *>(checked_realloc(bre.next, capacity * 256));
        bre.state_capacity = capacity;
    }
    unsigned s = bre.state_count++;
    bre.states[s].set = set;
    note_exits(bre, &bre.states[s]);
    uint8_t *row = bre.next + s * 256;
    memset(row, UNKNOWN, 256);
    row[0] = LINE_END;
    return s;
}

// Works out and keeps the entry for byte `b` in state `s`.
unsigned learn(SimpleBre &bre, unsigned s, Byte b) {
    uint64_t set = step(bre, bre.states[s].set, b);
    unsigned entry;
    if (!bre.anchored_end && (set & bre.accept)) {
        entry = FOUND;
    } else if (!set) {
        entry = NO_MATCH;
    } else {
        for (entry = 0; entry < bre.state_count && bre.states[entry].set != set; entry++) {
        }
        if (entry == bre.state_count) {
            if (entry == MAX_STATES) {
                if (bre.bytes_seen < MAX_STATES * BYTES_PER_STATE) {
                    bre.table_given_up = true;
                    return GIVE_UP;
                }
                // The row of `s` goes with the rest: the new state alone is needed now.
                bre.bytes_seen = 0;
                bre.state_count = 0;
                add_state(bre, bre.start);
                return add_state(bre, set);
            }
            add_state(bre, set);
        }
    }
    bre.next[s * 256 + b] = uint8_t(entry);
    return entry;
}

// The first byte from `p` on that may leave state `st`, or `end`; bytes it passes over
// surely stay. NUL is always among the exits.
const Byte *skip_staying(const SimpleBreState &st, const Byte *p, const Byte *end) {
#ifdef __SSE2__
    __m128i a = _mm_set1_epi8(char(st.exits[0])), b = _mm_set1_epi8(char(st.exits[1]));
    __m128i c = _mm_set1_epi8(char(st.exits[2]));
    for (; end - p >= 16; p += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                   _mm_cmpeq_epi8(x, c));
        if (unsigned bits = unsigned(_mm_movemask_epi8(hit))) return p + __builtin_ctz(bits);
    }
#else
    // A byte of `w ^ exit` is zero where the word holds that exit; the classic test finds
    // whether any byte is.
    constexpr uintptr_t ONES = ~uintptr_t(0) / 0xff;
    constexpr uintptr_t HIGHS = ONES * 0x80;
    constexpr size_t W = sizeof(uintptr_t);
    uintptr_t a = ONES * st.exits[0], b = ONES * st.exits[1], c = ONES * st.exits[2];
    for (; size_t(end - p) >= W; p += W) {
        uintptr_t w;
        memcpy(&w, p, W);
        uintptr_t x = w ^ a, y = w ^ b, z = w ^ c;
        if (((x - ONES) & ~x & HIGHS) | ((y - ONES) & ~y & HIGHS) | ((z - ONES) & ~z & HIGHS))
            return p;
    }
#endif
    return p;
}

}  // namespace

void free_simple_bre(SimpleBre *bre) {
    free(bre->states);
    free(bre->next);
    bre->states = nullptr;
    bre->next = nullptr;
    bre->state_count = bre->state_capacity = 0;
    bre->bytes_seen = 0;
    bre->table_given_up = false;
}

bool parse_simple_bre(const char *re, bool fold, SimpleBre *bre) {
    free_simple_bre(bre);
    *bre = SimpleBre{};
    const char *p = re;
    if (*p == '^') {
        bre->anchored_start = true;
        p++;
    }
    unsigned count = 0;
    while (*p) {
        if (*p == '$' && !p[1]) {
            bre->anchored_end = true;
            break;
        }
        if (count == SIMPLE_BRE_MAX_ATOMS) return false;
        Byte c = Byte(*p);
        bool set[256] = {};
        if (c == '*' || c == '^' || c == '$' || c == '\n') return false;
        if (c == '.') {
            memset(set, true, sizeof set);
            p++;
        } else if (c == '[') {
            p = parse_bracket(p + 1, fold, set);
            if (!p) return false;
        } else {
            if (c == '\\') {
                if (!p[1] || !strchr(".*[]^$\\/", p[1])) return false;
                c = Byte(*++p);
            }
            set[c] = true;
            if (fold && is_ascii_letter(c)) set[c ^ 0x20] = true;
            p++;
        }
        uint64_t bit = uint64_t(1) << count++;
        add_atom(bre, bit, set);
        if (*p == '*') {
            bre->starred |= bit;
            if (*++p == '*') return false;
        }
    }
    bre->accept = uint64_t(1) << count;
    bre->start = closure(*bre, 1);
    return true;
}

bool simple_bre_matches(SimpleBre &bre, const char *line, size_t length) {
    if (!bre.anchored_end && (bre.start & bre.accept)) return true;
    const Byte *p = reinterpret_cast<const Byte *>(line), *end = p + length;
    if (bre.table_given_up) return run_states(bre, bre.start, p, end);
    bre.bytes_seen += length;
    // State 0 is always the state before the first byte.
    if (!bre.state_count) add_state(bre, bre.start);
    unsigned s = 0;
    if (bre.states[0].exit_count) p = skip_staying(bre.states[0], p, end);
    while (p < end) {
        // Most bytes leave the state as it is: they cost a look-up and a compare.
        const uint8_t *row = bre.next + s * 256;
        unsigned t = row[*p];
        while (t == s && ++p < end) t = row[*p];
        if (p == end) break;
        if (t >= GIVE_UP) {
            if (t == UNKNOWN) t = learn(bre, s, *p);
            if (t == FOUND) return true;
            if (t == NO_MATCH) return false;
            if (t == LINE_END) break;
            if (t == GIVE_UP) return run_states(bre, bre.states[s].set, p, end);
        }
        s = t;
        p++;
        if (bre.states[s].exit_count) p = skip_staying(bre.states[s], p, end);
    }
    return bre.states[s].set & bre.accept;
}
