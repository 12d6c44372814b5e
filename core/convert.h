// Number, size and name conversions: lenient (errno) and strict (fatal) parsers,
// integer text, the five-column size format, signal names and packed word lists.
#pragma once
#include <cstdint>

// One entry of a suffix table; an entry with multiplier 0 ends the table.
struct UnitSuffix {
    char suffix[4];
    uint32_t multiplier;
};

extern const UnitSuffix watchdog_time_suffixes[];  // "ms" = 1, "" = 1000
extern const UnitSuffix dd_size_suffixes[];
extern const UnitSuffix hexdump_size_suffixes[];

// Lenient: errno 0 success, EINVAL number followed by a separator, ERANGE bad or overflow.
int32_t text_to_long(const char *text, char **end, int base);
uint32_t text_to_ulong(const char *text, char **end, int base);
int64_t text_to_llong(const char *text, char **end, int base);
uint64_t text_to_ullong(const char *text, char **end, int base);

// Strict: a bad number is fatal "invalid number '%s'", out of range is fatal too.
uint32_t parse_uint_ranged(const char *text, int base, uint32_t lower, uint32_t upper,
                           const UnitSuffix *suffixes);
int32_t parse_int_ranged(const char *text, int base, int32_t lower, int32_t upper,
                         const UnitSuffix *suffixes);
int32_t parse_int_range(const char *text, int32_t lower, int32_t upper);
uint32_t parse_uint(const char *text);
uint32_t parse_uint_sfx(const char *text, const UnitSuffix *suffixes);
uint32_t parse_uint_range(const char *text, uint32_t lower, uint32_t upper);
uint32_t parse_uint_range_sfx(const char *text, uint32_t lower, uint32_t upper,
                              const UnitSuffix *suffixes);
uint32_t parse_uint_base(const char *text, int base);
int32_t parse_nonneg_int(const char *text);
uint16_t parse_uint16(const char *text);

char *uint_to_digits(uint32_t value, char *buffer, unsigned size);
char *int_to_digits(int32_t value, char *buffer, unsigned size);
const char *uint_to_text(uint32_t value);
const char *int_to_text(int32_t value);
// Writes exactly five characters, no terminator.
void format_size_5col(uint64_t value, char *buffer, const char *unit_letters);

const char *signal_name(int number);
int signal_number(const char *text);
void print_signal_list();

int word_index_in_list(const char *list, const char *word);
int prefix_index_in_list(const char *list, const char *word);
const char *nth_word_in_list(const char *list, int n);
