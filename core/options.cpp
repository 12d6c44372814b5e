// The shared option parser: option letters for getopt plus a small rule language for implied,
// cleared and conflicting options, argument kinds and operand counts.
#include "core/options.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"

// Turns a command line into a word of option bits and fills the caller's variables on the way.
// parse_options gives the letters of the spec their bits by position and takes destination
// pointers from its variadic arguments; read_rules then edits those entries as option_rules says
// and takes the counter pointers; scan_options runs getopt and applies the entries. Destinations
// and counters come from one argument list, so this order must hold. option_rules is not reset
// here, so a caller sets it, or null, before parsing.
const char *option_rules;
uint32_t last_option_bits;

namespace {

constexpr unsigned MAX_OPTION_LETTERS = 32;
constexpr uint32_t ALL_OPTION_BITS = 0xFFFFFFFFu;

enum class ArgumentKind : unsigned char { plain, list, number };

struct OptionEntry {
    char letter = 0;
    ArgumentKind kind = ArgumentKind::plain;
    uint32_t bits = 0;
    uint32_t clear = 0;
    uint32_t conflict = 0;
    uint32_t requires_any = 0;
    void *destination = nullptr;
    int *counter = nullptr;
};

struct ParseState {
    // The extra entry keeps letter 0, which ends the searches even when 32 letters are in use.
    OptionEntry entries[MAX_OPTION_LETTERS + 1];
    // Rules naming a letter that is not an option land here and have no effect.
    OptionEntry ignored;
    uint32_t result = 0;
    uint32_t one_of_required = 0;
    unsigned min_operands = 0;
    unsigned max_operands = ~0u;
    bool prefix_first = false;
    bool prefix_all = false;
};

OptionEntry *find_entry(ParseState &state, int letter) {
    for (OptionEntry *e = state.entries; e->letter; e++)
        if (e->letter == letter) return e;
    return nullptr;
}

// The letter's own bit: what the letter's own rule implies does not carry over.
uint32_t letter_bit(ParseState &state, int letter) {
    OptionEntry *e = find_entry(state, letter);
    return e ? 1u << (e - state.entries) : 0;
}

bool item_ends(char c) { return c == '\0' || c == ':'; }

// One rule item that starts with an option letter; returns where the next item starts.
const char *read_letter_rule(ParseState &state, const char *p, va_list &args) {
    OptionEntry *e = find_entry(state, *p);
    if (!e) e = &state.ignored;
    uint32_t own = e == &state.ignored ? 0 : 1u << (e - state.entries);
    char letter = *p++;
    // "::" ends its item itself: the next item may follow at once ("e::f::m+").
    if (p[0] == ':' && p[1] == ':') {
        e->kind = ArgumentKind::list;
        return p + 2;
    }
    if (item_ends(*p)) {
        // A letter alone joins a group of which at least one must be present: "g:p:" wants g or p.
        state.one_of_required |= own;
        return p;
    }
    if (p[0] == '+' && item_ends(p[1])) {
        e->kind = ArgumentKind::number;
        return p + 1;
    }
    if (p[0] == '-' && item_ends(p[1])) {
        state.result |= own;
        e->conflict |= own;
        return p + 1;
    }
    // A doubled letter ("vv") counts its uses. Its pointer is fetched here, so counters must be
    // passed in the order of the rules.
    if (*p == letter) {
        e->counter = va_arg(args, int *);
        p++;
    }
    uint32_t *target = &e->bits;
    for (; !item_ends(*p); p++) {
        if (*p == '-') {
            // One dash clears the letters after it, two adjacent dashes make them conflicts: "f-i"
            // drops i, "l--s" refuses l once s is set.
            target = (target == &e->clear && p[-1] == '-') ? &e->conflict : &e->clear;
        } else if (*p == '?') {
            target = &e->requires_any;
        } else {
            *target |= letter_bit(state, *p);
        }
    }
    return p;
}

void read_rules(ParseState &state, const char *p, va_list &args) {
    while (*p) {
        if (*p == ':') {
            p++;
            continue;
        }
        if (*p == '?' || *p == '-' || *p == '=') {
            char kind = *p++;
            // A count is one digit and ends its item even without ":" ("?2o::").
            if (isdigit(static_cast<unsigned char>(*p))) {
                // "?2" allows at most 2 operands, "-2" demands at least 2, and "=1" sets both
                // bounds to 1.
                unsigned count = static_cast<unsigned>(*p++ - '0');
                if (kind != '-') state.max_operands = count;
                if (kind != '?') state.min_operands = count;
                continue;
            }
            if (kind == '-' && *p == '-') {
                state.prefix_first = true;
            } else if (kind == '-') {
                state.prefix_all = true;
            }
            while (!item_ends(*p)) p++;
            continue;
        }
        p = read_letter_rule(state, p, args);
    }
}

// Replaces the argv slot with a longer copy, "xf" becoming "-xf"; empty words and words with a
// dash stay. The copy must outlive parsing, since stored arguments may point into it.
void prefix_with_dash(char **slot) {
    const char *text = *slot;
    if (!*text || *text == '-') return;
    size_t length = strlen(text);
    char *copy = static_cast<char *>(checked_malloc(length + 2));
    copy[0] = '-';
    memcpy(copy + 1, text, length + 1);
    *slot = copy;
}

void append_to_list(OptionListNode **head, const char *text) {
    auto *node = static_cast<OptionListNode *>(checked_malloc(sizeof(OptionListNode)));
    node->text = text;
    node->next = nullptr;
    while (*head) head = &(*head)->next;
    *head = node;
}

void store_argument(const OptionEntry &e, char *argument) {
    if (!e.destination) return;
    switch (e.kind) {
    case ArgumentKind::list:
        append_to_list(static_cast<OptionListNode **>(e.destination), argument);
        break;
    case ArgumentKind::number:
        *static_cast<unsigned *>(e.destination) =
            parse_uint_ranged(argument, 10, 0, 2147483647u, nullptr);
        break;
    case ArgumentKind::plain:
        *static_cast<char **>(e.destination) = argument;
        break;
    }
}

// Runs getopt over argv and applies the records; false on a rejected command line.
bool scan_options(ParseState &state, int argc, char **argv, const char *getopt_spec) {
    // Zero makes getopt drop whatever an earlier parse left behind.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, getopt_spec)) != -1) {
        OptionEntry *e = find_entry(state, c);
        if (!e) return false;
        // Tested against the options seen so far, so a conflict has to stand in both rules
        // ("l--s:s--l") to be caught in either order.
        if (state.result & e->conflict) return false;
        if (e->counter) (*e->counter)++;
        if (optarg) store_argument(*e, optarg);
        // Bits in both the set and the clear mask are flipped.
        uint32_t both = e->bits & e->clear;
        // In rm's "f-i:i-f", f has the value 1 and i the value 2: after -i the result is 2, then
        // -f clears 2 and sets 1, so the later option wins.
        state.result = ((state.result & ~(e->clear ^ both)) | (e->bits ^ both)) ^ both;
    }
    // Checked after the scan, so the needed option may also come later on the command line.
    for (const OptionEntry *e = state.entries; e->letter; e++)
        if (e->requires_any && (state.result & e->bits) && !(state.result & e->requires_any))
            return false;
    if (state.one_of_required && !(state.result & state.one_of_required)) return false;
    unsigned operands = static_cast<unsigned>(argc - optind);
    return operands >= state.min_operands && operands <= state.max_operands;
}

}  // namespace

uint32_t parse_options(char **argv, const char *option_spec, ...) {
    int argc = 0;
    while (argv[argc]) argc++;

    ParseState state;
    bool quiet = *option_spec == '!';
    const char *getopt_spec = quiet ? option_spec + 1 : option_spec;
    const char *p = getopt_spec;
    if (*p == '+' || *p == '-') p++;

    va_list args;
    va_start(args, option_spec);
    unsigned count = 0;
    while (*p && count < MAX_OPTION_LETTERS) {
        OptionEntry &e = state.entries[count];
        e.letter = *p++;
        e.bits = 1u << count;
        // For "cs:n:" the letters get 1, 2 and 4, and pointers are fetched for s and then n.
        if (*p == ':') e.destination = va_arg(args, void *);
        while (*p == ':') p++;
        count++;
    }
    if (option_rules) read_rules(state, option_rules, args);
    va_end(args);

    if (state.prefix_all) {
        for (int i = 1; i < argc; i++) prefix_with_dash(&argv[i]);
    } else if (state.prefix_first && argc > 1) {
        prefix_with_dash(&argv[1]);
    }

    if (!scan_options(state, argc, argv, getopt_spec)) {
        // A spec starting with '!' reports a rejected command line by this value, and
        // last_option_bits keeps its old contents.
        if (quiet) return ALL_OPTION_BITS;
        print_usage_and_exit();
    }
    last_option_bits = state.result;
    return state.result;
}
