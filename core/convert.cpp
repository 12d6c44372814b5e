// Text and number conversions shared by the applets: lenient and strict parsers, integer text,
// the five-column size format, signal names and packed word lists.
#include "core/convert.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/diag.h"

// Converts text to numbers and back, and maps signal numbers and packed words to names. Strict
// parsing runs through parse_uint_ranged, which ends the program through fatal_msg on bad text;
// the lenient text_to_ functions return a value and leave the verdict in errno, so their callers
// must look at errno right after the call. Number output is built by uint_to_digits, and the _text
// forms share one static buffer with signal_name, which the next such call overwrites. The signal
// functions read a table computed at compile time.
const UnitSuffix watchdog_time_suffixes[] = {{"ms", 1}, {"", 1000}, {"", 0}};

// The empty entry has multiplier 0 and only ends the table, so a plain number is taken as it
// stands. Suffixes are compared whole, so "2k" gives 2048 and "2kD" gives 2000 whichever entry
// comes first.
const UnitSuffix dd_size_suffixes[] = {
    {"c", 1},          {"w", 2},          {"b", 512},
    {"kD", 1000},      {"k", 1024},       {"K", 1024},
    {"MD", 1000000},   {"M", 1048576},    {"GD", 1000000000},
    {"G", 1073741824}, {"", 0},
};

const UnitSuffix hexdump_size_suffixes[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {"", 0}};

// Indexed by signal number. The numbers differ between processor families (MIPS puts
// USR1 at 16 and BUS at 10), so the table is laid out from the C library's own values.
struct SignalName {
    int number;
    const char *name;
};
static constexpr SignalName platform_signals[] = {
    {0, "EXIT"},       {SIGHUP, "HUP"},   {SIGINT, "INT"},     {SIGQUIT, "QUIT"},
    {SIGILL, "ILL"},   {SIGTRAP, "TRAP"}, {SIGABRT, "ABRT"},   {SIGBUS, "BUS"},
    {SIGFPE, "FPE"},   {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},   {SIGSEGV, "SEGV"},
    {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"},   {SIGTERM, "TERM"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "STKFLT"},
#endif
#ifdef SIGEMT
    {SIGEMT, "EMT"},
#endif
    {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"},   {SIGTSTP, "TSTP"},
    {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"}, {SIGURG, "URG"},     {SIGXCPU, "XCPU"},
    {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"},
    {SIGPOLL, "POLL"}, {SIGPWR, "PWR"},   {SIGSYS, "SYS"},
};

struct SignalTable {
    // Six letters and a terminator: STKFLT and VTALRM fill a row exactly. A number without a name
    // keeps an empty row, which the readers below test for.
    char names[32][7] = {};
};
// Runs as a constant expression, so a signal number above 31 or a name too long for its row stops
// the build instead of writing past the table.
static constexpr SignalTable make_signal_table() {
    SignalTable t;
    for (const SignalName &s : platform_signals)
        for (int i = 0; s.name[i]; i++) t.names[s.number][i] = s.name[i];
    return t;
}
static constexpr SignalTable signal_table = make_signal_table();
// Holds the longest case exactly: "-2147483648" is 11 characters plus the terminator.
static char integer_text[12];

static bool is_alnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

// The common tail of the lenient converters: false means the caller returns all ones.
static bool settle_lenient(const char *text, char *stop, char **end) {
    if (end) *end = stop;
    // Overflow still consumes all the digits, so an overflowing number that ends the text is
    // returned clamped, with errno left at ERANGE.
    if (*stop == '\0') return true;
    // No digit at all ("-x") is bad text, not a zero followed by a separator.
    if (stop == text || is_alnum(*stop) || errno) {
        errno = ERANGE;
        return false;
    }
    // A separator after the number: the caller decides whether it is welcome.
    errno = EINVAL;
    return true;
}

// Refuses what strtoll and strtoull would quietly skip or accept: blanks, a plus sign, empty text
// and, for the unsigned forms, a minus sign that strtoull would wrap into a huge value. On refusal
// *end points at the start of the text.
static bool lenient_start_ok(const char *text, bool is_signed, char **end) {
    const char *first = (is_signed && *text == '-') ? text + 1 : text;
    if (is_alnum(*first)) return true;
    if (end) *end = const_cast<char *>(text);
    errno = ERANGE;
    return false;
}

int64_t text_to_llong(const char *text, char **end, int base) {
    if (!lenient_start_ok(text, true, end)) return -1;
    char *stop;
    // The C functions set errno only on failure, so it must be cleared first for settle_lenient to
    // tell an overflow from an older error.
    errno = 0;
    long long value = strtoll(text, &stop, base);
    return settle_lenient(text, stop, end) ? value : -1;
}

uint64_t text_to_ullong(const char *text, char **end, int base) {
    if (!lenient_start_ok(text, false, end)) return UINT64_MAX;
    char *stop;
    errno = 0;
    unsigned long long value = strtoull(text, &stop, base);
    return settle_lenient(text, stop, end) ? value : UINT64_MAX;
}

// The 32-bit forms convert at 64 bits and saturate like the C functions do at their width,
// so a host with a 64-bit long does not accept values the target would reject.
int32_t text_to_long(const char *text, char **end, int base) {
    if (!lenient_start_ok(text, true, end)) return -1;
    char *stop;
    errno = 0;
    long long value = strtoll(text, &stop, base);
    // "3000000000" becomes 2147483647 with ERANGE. Followed by a separator, as in "3000000000:",
    // it gives -1 instead, because settle_lenient sees errno already set.
    if (value > INT32_MAX) {
        value = INT32_MAX;
        errno = ERANGE;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
        errno = ERANGE;
    }
    return settle_lenient(text, stop, end) ? static_cast<int32_t>(value) : -1;
}

uint32_t text_to_ulong(const char *text, char **end, int base) {
    if (!lenient_start_ok(text, false, end)) return UINT32_MAX;
    char *stop;
    errno = 0;
    unsigned long long value = strtoull(text, &stop, base);
    if (value > UINT32_MAX) {
        value = UINT32_MAX;
        errno = ERANGE;
    }
    return settle_lenient(text, stop, end) ? static_cast<uint32_t>(value) : UINT32_MAX;
}

[[noreturn]] static void invalid_number(const char *text) { fatal_msg("invalid number '%s'", text); }

[[noreturn]] static void unsigned_out_of_range(const char *text, uint32_t lower, uint32_t upper) {
    fatal_msg("number %s is not in %llu..%llu range", text, static_cast<unsigned long long>(lower),
              static_cast<unsigned long long>(upper));
}

uint32_t parse_uint_ranged(const char *text, int base, uint32_t lower, uint32_t upper,
                           const UnitSuffix *suffixes) {
    // strtoul would take a sign or blanks silently; a command-line number must not.
    if (*text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text)))
        invalid_number(text);
    // The caller's errno is put back before any return, so a successful strict parse leaves no
    // trace in it.
    int saved_errno = errno;
    errno = 0;
    char *rest;
    unsigned long long value = strtoull(text, &rest, base);
    bool failed = errno != 0 || rest == text || value > UINT32_MAX;
    errno = saved_errno;
    if (failed) invalid_number(text);
    if (suffixes) {
        // The whole rest of the text must equal a suffix. With watchdog_time_suffixes the empty
        // suffix is a real entry, so "5" gives 5000 and "5ms" gives 5. When nothing matches, rest
        // stays where it was and the check after the loop accepts it only if it is empty.
        for (const UnitSuffix *s = suffixes; s->multiplier; s++) {
            if (strcmp(rest, s->suffix) != 0) continue;
            value *= s->multiplier;  // both factors are 32-bit, so the 64-bit product is exact
            if (value > UINT32_MAX) unsigned_out_of_range(text, lower, upper);
            rest += strlen(rest);
            break;
        }
    }
    if (*rest) invalid_number(text);
    if (value < lower || value > upper) unsigned_out_of_range(text, lower, upper);
    return static_cast<uint32_t>(value);
}

int32_t parse_int_ranged(const char *text, int base, int32_t lower, int32_t upper,
                         const UnitSuffix *suffixes) {
    bool negative = *text == '-';
    const char *digits = (negative || *text == '+') ? text + 1 : text;
    // The magnitude is parsed unsigned, with one more allowed on the negative side, so
    // "-2147483648" passes and is negated in 64 bits without overflow. A second sign, as in "--5",
    // is refused by parse_uint_ranged.
    int64_t value = parse_uint_ranged(digits, base, 0, negative ? 2147483648u : 2147483647u,
                                      suffixes);
    if (negative) value = -value;
    if (value < lower || value > upper)
        fatal_msg("number %s is not in %lld..%lld range", text, static_cast<long long>(lower),
                  static_cast<long long>(upper));
    return static_cast<int32_t>(value);
}

int32_t parse_int_range(const char *text, int32_t lower, int32_t upper) {
    return parse_int_ranged(text, 10, lower, upper, nullptr);
}

uint32_t parse_uint(const char *text) { return parse_uint_ranged(text, 10, 0, UINT32_MAX, nullptr); }

uint32_t parse_uint_sfx(const char *text, const UnitSuffix *suffixes) {
    return parse_uint_ranged(text, 10, 0, UINT32_MAX, suffixes);
}

uint32_t parse_uint_range(const char *text, uint32_t lower, uint32_t upper) {
    return parse_uint_ranged(text, 10, lower, upper, nullptr);
}

uint32_t parse_uint_range_sfx(const char *text, uint32_t lower, uint32_t upper,
                              const UnitSuffix *suffixes) {
    return parse_uint_ranged(text, 10, lower, upper, suffixes);
}

uint32_t parse_uint_base(const char *text, int base) {
    return parse_uint_ranged(text, base, 0, UINT32_MAX, nullptr);
}

int32_t parse_nonneg_int(const char *text) {
    return static_cast<int32_t>(parse_uint_ranged(text, 10, 0, INT32_MAX, nullptr));
}

uint16_t parse_uint16(const char *text) {
    return static_cast<uint16_t>(parse_uint_ranged(text, 10, 0, 65535, nullptr));
}

// Writes no terminator and returns the position after the last digit, so the caller can end the
// text or append to it. With size 4, the value 12345 gives "123" and one byte is left for the
// terminator.
char *uint_to_digits(uint32_t value, char *buffer, unsigned size) {
    // Ten digits are enough for 4294967295. The do loop runs at least once, so 0 yields "0".
    char reversed[10];
    unsigned count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    // Room for size - 1 characters: a longer number loses its last digits.
    unsigned room = size ? size - 1 : 0;
    for (unsigned i = 0; i < count && i < room; i++) *buffer++ = reversed[count - 1 - i];
    return buffer;
}

char *int_to_digits(int32_t value, char *buffer, unsigned size) {
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        // Negating as unsigned also works for the lowest value, whose magnitude 2147483648 does
        // not fit an int32_t.
        magnitude = 0u - magnitude;
        if (size > 1) {
            *buffer++ = '-';
            size--;
        }
    }
    return uint_to_digits(magnitude, buffer, size);
}

const char *uint_to_text(uint32_t value) {
    *uint_to_digits(value, integer_text, sizeof integer_text) = '\0';
    return integer_text;
}

const char *int_to_text(int32_t value) {
    *int_to_digits(value, integer_text, sizeof integer_text) = '\0';
    return integer_text;
}

// Values below 100000 are right-aligned digits; larger ones are four columns and a unit letter.
// 100000 gives 976 tenths, written as "97.6" and unit_letters[1]. The letter at index 0 is not
// used, and the largest 64-bit value reaches index 6, so unit_letters must go that far.
void format_size_5col(uint64_t value, char *buffer, const char *unit_letters) {
    if (value < 100000) {
        for (int i = 4; i >= 0; i--) {
            buffer[i] = (i == 4 || value) ? static_cast<char>('0' + value % 10) : ' ';
            value /= 10;
        }
        return;
    }
    // Counted in tenths; the first step splits the value so that the times ten cannot wrap.
    uint64_t tenths = (value >> 10) * 10 + ((value & 1023) * 10 >> 10);
    unsigned scale = 1;
    // Each step divides by 1024 until the whole part is at most 9999, which is what four columns
    // can hold.
    while (tenths > 99999) {
        tenths >>= 10;
        scale++;
    }
    unsigned whole = static_cast<unsigned>(tenths / 10);
    char unit = unit_letters[scale];
    // Below 100 there is room for a decimal; from 100 up the tenth is dropped, not rounded.
    if (whole < 100) {
        buffer[0] = whole >= 10 ? static_cast<char>('0' + whole / 10) : ' ';
        buffer[1] = static_cast<char>('0' + whole % 10);
        buffer[2] = '.';
        buffer[3] = static_cast<char>('0' + tenths % 10);
    } else {
        buffer[0] = whole >= 1000 ? static_cast<char>('0' + whole / 1000) : ' ';
        buffer[1] = static_cast<char>('0' + whole / 100 % 10);
        buffer[2] = static_cast<char>('0' + whole / 10 % 10);
        buffer[3] = static_cast<char>('0' + whole % 10);
    }
    buffer[4] = unit;
}

// An unnamed or out-of-range number comes back as digits in the shared integer_text buffer, so
// that result must be used before the next conversion.
const char *signal_name(int number) {
    if (number >= 0 && number < 32 && signal_table.names[number][0])
        return signal_table.names[number];
    return int_to_text(number);
}

int signal_number(const char *text) {
    // A plain number is returned as given, without a look at the table. Other text is matched as a
    // name in any letter case, with or without "SIG": "sigterm" and "TERM" give the same number.
    uint32_t value = text_to_ulong(text, nullptr, 10);
    if (errno == 0) return static_cast<int>(value);
    if (strncasecmp(text, "SIG", 3) == 0) text += 3;
    // Empty rows are skipped, since otherwise a bare "SIG" would match the first gap in the table.
    for (int i = 0; i < 32; i++)
        if (signal_table.names[i][0] && strcasecmp(text, signal_table.names[i]) == 0) return i;
    return -1;
}

void print_signal_list() {
    // Starts at 1 because row 0, EXIT, is not a real signal.
    for (int i = 1; i < 32; i++)
        if (signal_table.names[i][0]) puts(signal_table.names[i]);
}

// The list is words laid end to end, each with its terminator, closed by an empty word. The empty
// word ends the search, so looking for "" gives -1.
int word_index_in_list(const char *list, const char *word) {
    for (int i = 0; *list; i++, list += strlen(list) + 1)
        if (strcmp(list, word) == 0) return i;
    return -1;
}

int prefix_index_in_list(const char *list, const char *word) {
    size_t length = strlen(word);
    // A zero-length comparison would match the first word. Otherwise the first match wins: in a
    // list of "start" and "stop", "st" gives 0 and "sto" gives 1.
    if (length == 0) return -1;
    for (int i = 0; *list; i++, list += strlen(list) + 1)
        if (strncmp(list, word, length) == 0) return i;
    return -1;
}

const char *nth_word_in_list(const char *list, int n) {
    // Stops at the terminating empty word, so an index past the end yields "".
    for (; n > 0 && *list; n--) list += strlen(list) + 1;
    return list;
}
