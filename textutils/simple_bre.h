// A matcher for the simple basic expressions most searches use: characters, '.', bracket
// expressions, '*' after one of them, '^' at the start and '$' at the end. It answers only
// whether a line matches, in one pass over the line, with the C library's meaning in the C
// locale; anything else is left to regcomp.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr unsigned SIMPLE_BRE_MAX_ATOMS = 62;

struct SimpleBre {
    uint64_t accepts[256] = {};  // bit k: atom k matches the byte
    uint64_t starred = 0;        // bit k: atom k is followed by '*'
    uint64_t accept = 0;         // the bit of the state after the last atom
    uint64_t start = 0;          // the state before the first atom, with the starred skipped
    bool anchored_start = false;
    bool anchored_end = false;
};

// Fills `bre` when `pattern` is a simple expression that regcomp surely accepts; false
// otherwise. With `fold`, ASCII letters match either case, in bracket expressions too.
bool parse_simple_bre(const char *pattern, bool fold, SimpleBre *bre);

// Whether some part of `line` (its first `length` bytes, which hold no NUL) matches.
bool simple_bre_matches(const SimpleBre &bre, const char *line, size_t length);
