// A matcher for the simple basic expressions most searches use: characters, '.', bracket
// expressions, '*' after one of them, '^' at the start and '$' at the end. It answers only
// whether a line matches, in one pass over the line at one table look-up a byte, with the
// C library's meaning in the C locale; anything else is left to regcomp.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr unsigned SIMPLE_BRE_MAX_ATOMS = 62;

// A set of atom states the matcher has met, and the bytes that leave it when they are few.
struct SimpleBreState {
    uint64_t set = 0;
    uint8_t exit_count = 0;  // 0: too many to look for
    uint8_t exits[3] = {};
};

struct SimpleBre {
    uint64_t accepts[256] = {};  // bit k: atom k matches the byte
    uint64_t starred = 0;        // bit k: atom k is followed by '*'
    uint64_t accept = 0;         // the bit of the state after the last atom
    uint64_t start = 0;          // the state before the first atom, with the starred skipped
    bool anchored_start = false;
    bool anchored_end = false;
    // The states met so far, each with a row of 256 entries in `next`: the number of the
    // state that follows on each byte, or a mark. Filled as lines need them.
    SimpleBreState *states = nullptr;
    uint8_t *next = nullptr;
    unsigned state_count = 0;
    unsigned state_capacity = 0;
    uint64_t bytes_seen = 0;      // since the table last started again
    bool table_given_up = false;  // states come and go too fast to be worth keeping
};

// Fills `bre` (freeing what an earlier expression left in it) when `pattern` is a simple
// expression that regcomp surely accepts; false otherwise. With `fold`, ASCII letters match
// either case, in bracket expressions too.
bool parse_simple_bre(const char *pattern, bool fold, SimpleBre *bre);

// Whether some part of `line` matches: its first `length` bytes, up to a NUL among them,
// as regexec sees a line that a NUL ends.
bool simple_bre_matches(SimpleBre &bre, const char *line, size_t length);

// Frees the states the matcher has learnt; `bre` can match again afterwards.
void free_simple_bre(SimpleBre *bre);
