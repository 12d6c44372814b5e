// The dump engine behind hexdump: format strings compiled into groups, units and print
// steps, the block reader with duplicate suppression, and the printer.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr unsigned UNIT_END_ADDRESS = 1;
constexpr unsigned UNIT_COUNT_GIVEN = 2;

constexpr unsigned STEP_ADDRESS = 0x1;
constexpr unsigned STEP_PAD = 0x2;
constexpr unsigned STEP_C_ESCAPE = 0x4;
constexpr unsigned STEP_CHAR = 0x8;
constexpr unsigned STEP_FLOAT = 0x10;
constexpr unsigned STEP_SIGNED = 0x20;
constexpr unsigned STEP_PRINTABLE = 0x40;
constexpr unsigned STEP_STRING = 0x80;
constexpr unsigned STEP_CTRL_NAME = 0x100;
constexpr unsigned STEP_UNSIGNED = 0x200;
constexpr unsigned STEP_TEXT = 0x400;

constexpr unsigned DUPS_SHOW_ALL = 0;
constexpr unsigned DUPS_SUPPRESSING = 1;
constexpr unsigned DUPS_FIRST = 2;
constexpr unsigned DUPS_WATCHING = 3;

constexpr unsigned CONV_ALT = 1;    // '#'
constexpr unsigned CONV_LEFT = 2;   // '-'
constexpr unsigned CONV_PLUS = 4;   // '+'
constexpr unsigned CONV_SPACE = 8;  // ' '
constexpr unsigned CONV_ZERO = 16;  // '0'

// A printf conversion held as checked pieces; the user's text itself is never a format.
struct conversion_spec {
    unsigned flags = 0;
    char letter = 0;         // d i o u x X c s e E f g G
    int32_t width = 0;
    int32_t precision = -1;  // -1: none written
};

// A 1-byte step whose output depends only on the byte is rendered once per value.
struct rendered_bytes {
    char text[256][16];
    uint8_t length[256];
};

struct print_step {
    print_step *next = nullptr;
    unsigned kind = 0;
    uint32_t byte_count = 0;
    const char *prefix = nullptr;  // literal text before the conversion (first step only)
    uint32_t prefix_length = 0;
    const char *suffix = nullptr;  // literal text after it, up to the next conversion
    uint32_t suffix_length = 0;
    conversion_spec conv;
    bool trailing_blank = false;  // drop the suffix's last character on the last repetition
    rendered_bytes *rendered = nullptr;
};

struct format_unit {
    format_unit *next = nullptr;
    print_step *first_step = nullptr;
    unsigned flags = 0;
    uint32_t iteration_count = 1;
    uint32_t byte_count = 0;  // 0: not given
    char *text = nullptr;     // the quoted text, escapes decoded
};

struct format_group {
    format_group *next = nullptr;
    format_unit *first_unit = nullptr;
    uint32_t byte_count = 0;
    const char *source = nullptr;  // the format string, for diagnostics
};

struct dump_state {
    uint64_t skip = 0;
    int64_t remaining = -1;  // -1: unlimited
    unsigned dups_mode = DUPS_FIRST;
    format_group *groups = nullptr;
    char **names = nullptr;  // next input file name; null or empty list: standard input
    format_unit *end_unit = nullptr;
    uint64_t address = 0;
    uint64_t end_of_data = 0;
    bool end_seen = false;  // end_of_data is valid (0 is a true end address too)
    uint64_t saved_address = 0;
    size_t block_size = 0;
    int exit_status = 0;
    bool input_opened = false;
    bool at_eof = true;
    bool prepared = false;
    unsigned char *current = nullptr;
    unsigned char *previous = nullptr;
    int input_fd = -1;
    bool input_named = false;
    const char *input_name = nullptr;
    unsigned char *read_buffer = nullptr;
    size_t read_start = 0, read_end = 0;
};

// Compiler errors, kept apart from the fatal path so that tests and fuzzers can see them.
enum class dump_error_code {
    none,
    bad_format,            // "bad format {%s}"
    bad_conversion,        // "bad conversion character %%%s"
    string_needs_count,    // "%%s requires a precision or a byte count"
    bad_byte_count,        // "bad byte count for conversion character %s"
    multiple_conversions,  // "byte count with multiple conversion characters"
};

struct dump_error {
    dump_error_code code = dump_error_code::none;
    const char *argument = nullptr;
};

bool dump_try_parse_format(dump_state *state, const char *format, dump_error *error);
bool dump_try_prepare(dump_state *state, dump_error *error);
[[noreturn]] void dump_fatal_error(const dump_error &error);
void dump_parse_format(dump_state *state, const char *format);
int dump_all_inputs(dump_state *state, char **names);
void dump_release(dump_state *state);

// The integer conversions of printf, laid out without printf.
struct number_layout {
    uint32_t left_pad = 0;   // blanks before
    uint32_t zeros = 0;      // zeros between head and digits
    uint32_t right_pad = 0;  // blanks after
    char head[3] = {};       // sign and/or 0x prefix
    uint8_t head_length = 0;
    char digits[24] = {};
    uint8_t digit_length = 0;
};
void dump_layout_number(const conversion_spec &conv, uint64_t magnitude, bool negative,
                        number_layout *layout);
