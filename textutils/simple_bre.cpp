// The expression becomes a row of atoms, each a set of bytes, and the line is run through
// all of them at once: bit k of the state says the atoms before k have matched so far.
// Whatever could read differently in the C library (a '*' or '^' that would be a plain
// character, ranges at their edges, collating elements) is refused, not guessed.
#include "textutils/simple_bre.h"

#include <cctype>
#include <cstring>

namespace {

using Byte = unsigned char;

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

}  // namespace

bool parse_simple_bre(const char *re, bool fold, SimpleBre *bre) {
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

bool simple_bre_matches(const SimpleBre &bre, const char *line, size_t length) {
    uint64_t state = bre.start;
    if (!bre.anchored_end && (state & bre.accept)) return true;
    for (size_t i = 0; i < length; i++) {
        uint64_t hit = state & bre.accepts[Byte(line[i])];
        state = closure(bre, (hit & ~bre.starred) << 1 | (hit & bre.starred));
        if (!bre.anchored_start) {
            state |= bre.start;
        } else if (!state) {
            return false;
        }
        if (!bre.anchored_end && (state & bre.accept)) return true;
    }
    return state & bre.accept;
}
