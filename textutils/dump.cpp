// The dump engine: compiles hexdump format strings into print steps and prints blocks.
// No text of a format ever reaches printf; conversions are rebuilt from checked pieces.
#include "textutils/dump.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"

// Escapes shared by format texts and "_c"; format texts skip the first entry.
struct EscapeEntry {
    // An entry pairs a byte with its two-character escape. Lookups by byte give the text to print,
    // while lookups by text[1] turn a letter in a format back into its byte.
    unsigned char byte;
    char text[3];
};
constexpr EscapeEntry escape_table[] = {
    {0x00, "\\0"}, {0x07, "\\a"}, {0x08, "\\b"}, {0x0C, "\\f"},
    {0x0A, "\\n"}, {0x0D, "\\r"}, {0x09, "\\t"}, {0x0B, "\\v"},
};

// Indexed directly by byte value, so the order is the ASCII order. Each row holds at most three
// letters and the NUL.
constexpr char control_names[32][4] = {
    "nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs", "ht", "lf",
    "vt",  "ff",  "cr",  "so",  "si",  "dle", "dc1", "dc2", "dc3", "dc4", "nak",
    "syn", "etb", "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us",
};

// The position of a letter here is also its bit number in conv.flags. read_conversion_spec sets
// bits by that position and emit_float turns them back into letters, so reordering the string
// would change what both do.
constexpr char flag_letters[] = "#-+ 0";  // order matches CONV_ALT .. CONV_ZERO
constexpr int32_t COUNT_LIMIT = INT32_MAX;
// Kinds whose text render_byte_table may prepare in advance, because it depends on the data byte
// alone. STEP_ADDRESS must stay out: its text changes with the position in the input.
constexpr unsigned RENDERED_KINDS =
    STEP_CHAR | STEP_C_ESCAPE | STEP_PRINTABLE | STEP_CTRL_NAME | STEP_SIGNED | STEP_UNSIGNED;
constexpr size_t OUT_CAPACITY = 1 << 17;
constexpr size_t READ_CAPACITY = 1 << 16;

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
// Takes the character after a backslash. One with no entry stands for itself, so "\q" gives 'q'.
// Skipping the zero entry makes "\0" give the digit '0', which keeps a NUL from ending the unit's
// text early.
static char decode_format_escape(char c) {
    for (const EscapeEntry &e : escape_table)
        if (e.byte && e.text[1] == c) return static_cast<char>(e.byte);
    return c;
}
static const char *skip_white(const char *p) {
    while (is_blank(*p)) p++;
    return p;
}

// Digits into a count no larger than COUNT_LIMIT; false on overflow.
static bool read_count(const char **text, int32_t *value) {
    // The 64-bit total cannot overflow: it is at most 2^31-1 before each multiplication by ten.
    // With no digits the count is 0 and the call succeeds, which is how an absent width is read.
    // On failure the caller's pointer and value are left as they were.
    int64_t n = 0;
    const char *p = *text;
    for (; is_digit(*p); p++) {
        n = n * 10 + (*p - '0');
        if (n > COUNT_LIMIT) return false;
    }
    *text = p;
    *value = static_cast<int32_t>(n);
    return true;
}

// Keeps the pointer, not a copy. The argument points into the caller's format or into a unit's
// text, so the error has to be reported before dump_release frees that text. Returning false lets
// callers write "return fail(...)".
static bool fail(dump_error *error, dump_error_code code, const char *argument) {
    error->code = code;
    error->argument = argument;
    return false;
}

// ---- output: one large buffer written with write_all ----

static char *out_buffer;
// Number of bytes waiting in out_buffer. Writers store through the pointer from out_room and then
// advance this themselves; bytes stored without advancing it are simply overwritten later.
static size_t out_used;

// Also called before warnings, so that the dump printed so far comes out ahead of the message. A
// failed or short write ends the program.
static void out_flush() {
    if (out_used && write_all(1, out_buffer, out_used) != static_cast<ssize_t>(out_used))
        fatal_errno("standard output");
    out_used = 0;
}

// Returns a place for n contiguous bytes, flushing first when the tail is too small. n must not
// exceed OUT_CAPACITY, and the pointer is good just until the next call, since a flush moves the
// write position back to the start.
static char *out_room(size_t n) {
    if (!out_buffer) out_buffer = static_cast<char *>(checked_malloc(OUT_CAPACITY));
    if (OUT_CAPACITY - out_used < n) out_flush();
    return out_buffer + out_used;
}

static void out_bytes(const char *p, size_t n) {
    // Short texts such as prefixes, suffixes and single characters take this path. It reserves a
    // fixed 16 bytes but advances by the real length.
    if (n <= 16) {
        char *d = out_room(16);
        for (size_t i = 0; i < n; i++) d[i] = p[i];
        out_used += n;
        return;
    }
    while (n) {
        // Pieces of at most half the buffer fit after a flush, whatever the length of the text.
        size_t chunk = std::min(n, OUT_CAPACITY / 2);
        memcpy(out_room(chunk), p, chunk);
        out_used += chunk;
        p += chunk, n -= chunk;
    }
}

static void out_fill(char c, uint64_t n) {
    // The fill is split up because a width may be as large as COUNT_LIMIT, far beyond the buffer.
    while (n) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, OUT_CAPACITY / 2));
        memset(out_room(chunk), c, chunk);
        out_used += chunk;
        n -= chunk;
    }
}

// ---- conversions ----

void dump_layout_number(const conversion_spec &conv, uint64_t magnitude, bool negative,
                        number_layout *layout) {
    *layout = number_layout{};
    // Splits a number into left padding, sign or prefix, zeros, digits and right padding, in
    // printing order. Only the digits are stored as text; the paddings stay counts, so a huge
    // width needs no memory. Letters other than o, x and X are decimal.
    unsigned base = 10;
    const char *digit_set = "0123456789abcdef";
    if (conv.letter == 'o') base = 8;
    if (conv.letter == 'x') base = 16;
    if (conv.letter == 'X') base = 16, digit_set = "0123456789ABCDEF";
    // The longest case is a 64-bit value in octal, which has 22 digits. They are produced from the
    // lowest up and reversed afterwards.
    char reversed[24];
    unsigned n = 0;
    uint64_t v = magnitude;
    // Constant divisors: this runs once per printed number.
    if (!(v == 0 && conv.precision == 0)) {
        if (base == 16)
            do reversed[n++] = digit_set[v & 15], v >>= 4;
            while (v);
        else if (base == 8)
            do reversed[n++] = static_cast<char>('0' + (v & 7)), v >>= 3;
            while (v);
        else
            do reversed[n++] = static_cast<char>('0' + v % 10), v /= 10;
            while (v);
    }
    for (unsigned i = 0; i < n; i++) layout->digits[i] = reversed[n - 1 - i];
    layout->digit_length = static_cast<uint8_t>(n);
    // Precision is a minimum digit count: 7 with "%5.3d" has one digit, gets two zeros, and the
    // remaining width of 2 becomes left padding, giving "  007".
    uint32_t zeros = conv.precision > static_cast<int32_t>(n) ? conv.precision - n : 0;
    if (conv.letter == 'o' && (conv.flags & CONV_ALT) && zeros == 0 &&
        (n == 0 || layout->digits[0] != '0'))
        zeros = 1;
    // Signs belong to d and i alone, and '-' beats '+', which beats a space. The '#' prefix of
    // hexadecimal is left off for zero, as in printf.
    unsigned head = 0;
    if (conv.letter == 'd' || conv.letter == 'i') {
        if (negative)
            layout->head[head++] = '-';
        else if (conv.flags & CONV_PLUS)
            layout->head[head++] = '+';
        else if (conv.flags & CONV_SPACE)
            layout->head[head++] = ' ';
    }
    if ((conv.flags & CONV_ALT) && base == 16 && magnitude != 0) {
        layout->head[head++] = '0';
        layout->head[head++] = conv.letter;
    }
    layout->head_length = static_cast<uint8_t>(head);
    // Zero padding joins the zeros between head and digits: -42 with "%05d" has a head of 1 and 2
    // digits, so the pad of 2 gives "-0042". As in printf, '-' overrides '0', and a given
    // precision turns '0' off. A negative precision means that none was given.
    uint64_t total = head + zeros + n;
    if (conv.width > 0 && static_cast<uint64_t>(conv.width) > total) {
        uint32_t pad = static_cast<uint32_t>(conv.width - total);
        if (conv.flags & CONV_LEFT)
            layout->right_pad = pad;
        else if ((conv.flags & CONV_ZERO) && conv.precision < 0)
            zeros += pad;
        else
            layout->left_pad = pad;
    }
    layout->zeros = zeros;
}

// The usual "%04x", "%07.7_ax", "%05u": no sign, no prefix, small fields.
static bool emit_plain_number(const conversion_spec &conv, uint64_t v) {
    // Any flag but '0' goes to the general layout. With width and precision at most 32 and at most
    // 22 digits, the whole field is no longer than 32 bytes, well inside the 96 reserved below.
    if ((conv.flags & ~CONV_ZERO) || conv.width > 32 || conv.precision > 32) return false;
    // The digits are written backwards from the end of the array, so p ends on the first one and
    // no reversal is needed. Zero with a precision of 0 leaves no digits at all.
    char digits[24], *end = digits + sizeof digits, *p = end;
    if (!(v == 0 && conv.precision == 0)) {
        if (conv.letter == 'x' || conv.letter == 'X') {
            const char *set = conv.letter == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            do *--p = set[v & 15], v >>= 4;
            while (v);
        } else if (conv.letter == 'o') {
            do *--p = static_cast<char>('0' + (v & 7)), v >>= 3;
            while (v);
        } else {
            do *--p = static_cast<char>('0' + v % 10), v /= 10;
            while (v);
        }
    }
    int32_t n = static_cast<int32_t>(end - p);
    int32_t zeros = conv.precision > n ? conv.precision - n : 0;
    int32_t pad = conv.width > zeros + n ? conv.width - zeros - n : 0;
    // Must follow the computation of pad: the spaces are turned into zeros as a whole. For 0x2f
    // with "%04x", n is 2 and pad is 2, which gives "002f".
    if ((conv.flags & CONV_ZERO) && conv.precision < 0) zeros += pad, pad = 0;
    char *d = out_room(96);
    for (int32_t i = 0; i < pad; i++) *d++ = ' ';
    for (int32_t i = 0; i < zeros; i++) *d++ = '0';
    for (; p < end; p++) *d++ = *p;
    out_used = d - out_buffer;
    return true;
}

static void emit_number(const conversion_spec &conv, uint64_t magnitude, bool negative) {
    // The fast path knows no sign, so negative values have to skip it. When it declines it has
    // printed nothing, and the number can be laid out afresh.
    if (!negative && emit_plain_number(conv, magnitude)) return;
    number_layout l;
    dump_layout_number(conv, magnitude, negative, &l);
    uint64_t pads = uint64_t{l.left_pad} + l.zeros + l.right_pad;
    // With small paddings the five parts are written through one reservation. Larger ones go
    // through out_fill, which can flush between pieces.
    if (pads <= 64) {
        char *d = out_room(64 + sizeof l.head + sizeof l.digits);
        memset(d, ' ', l.left_pad), d += l.left_pad;
        memcpy(d, l.head, l.head_length), d += l.head_length;
        memset(d, '0', l.zeros), d += l.zeros;
        memcpy(d, l.digits, l.digit_length), d += l.digit_length;
        memset(d, ' ', l.right_pad), d += l.right_pad;
        out_used = d - out_buffer;
        return;
    }
    out_fill(' ', l.left_pad);
    out_bytes(l.head, l.head_length);
    out_fill('0', l.zeros);
    out_bytes(l.digits, l.digit_length);
    out_fill(' ', l.right_pad);
}

static void emit_signed(const conversion_spec &conv, int64_t value) {
    bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the lowest value: INT64_MIN has no positive
    // int64_t counterpart, but its magnitude 2^63 fits in uint64_t.
    emit_number(conv, negative ? 0 - static_cast<uint64_t>(value) : value, negative);
}

// printf's %s and %c: only '-' and the width matter (glibc ignores '0', '+', ' ', '#').
static void emit_padded(const conversion_spec &conv, const char *text, size_t length) {
    uint64_t pad = conv.width > 0 && static_cast<uint64_t>(conv.width) > length
                       ? conv.width - length
                       : 0;
    if (!(conv.flags & CONV_LEFT)) out_fill(' ', pad);
    out_bytes(text, length);
    if (conv.flags & CONV_LEFT) out_fill(' ', pad);
}

static void emit_string(const conversion_spec &conv, const char *text, size_t length) {
    // Precision caps the length before the width is applied, so "%5.2s" of "abc" prints three
    // spaces and "ab".
    if (conv.precision >= 0) length = std::min(length, static_cast<size_t>(conv.precision));
    emit_padded(conv, text, length);
}

static void emit_float(const conversion_spec &conv, double value) {
    // At most eleven bytes are needed: '%', five flags, '*', ".*", the letter and the NUL. Width
    // and precision travel as arguments and so take no digits here.
    char format[16], *f = format;
    *f++ = '%';
    for (unsigned i = 0; i < 5; i++)
        if (conv.flags & (1u << i)) *f++ = flag_letters[i];
    if (conv.width > 0) *f++ = '*';
    if (conv.precision >= 0) *f++ = '.', *f++ = '*';
    *f++ = conv.letter;
    *f = '\0';
    // The argument list has to match the stars put into the format, hence one call for each
    // combination of width and precision.
    auto print = [&](char *dest, size_t size) {
        if (conv.width > 0 && conv.precision >= 0)
            return snprintf(dest, size, format, conv.width, conv.precision, value);
        if (conv.width > 0) return snprintf(dest, size, format, conv.width, value);
        if (conv.precision >= 0) return snprintf(dest, size, format, conv.precision, value);
        return snprintf(dest, size, format, value);
    };
    char small[128];
    // snprintf returns the full length even when the text was cut, so this first try also
    // measures. Only results of 128 bytes or more are printed a second time, into a block of the
    // exact size.
    int n = print(small, sizeof small);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out_bytes(small, n);
        return;
    }
    char *big = static_cast<char *>(checked_malloc(static_cast<size_t>(n) + 1));
    print(big, static_cast<size_t>(n) + 1);
    out_bytes(big, n);
    free(big);
}

static uint64_t load_unsigned(const unsigned char *data, uint32_t count) {
    // memcpy is used because a field may start at any offset in the block, where a direct wider
    // load could be misaligned. The default branch reads 8 bytes, so a caller must pass 1, 2, 4 or
    // 8.
    switch (count) {
    case 1: return data[0];
    case 2: { uint16_t v; memcpy(&v, data, 2); return v; }
    case 4: { uint32_t v; memcpy(&v, data, 4); return v; }
    default: { uint64_t v; memcpy(&v, data, 8); return v; }
    }
}

// 1-byte values are never sign-extended; wider ones are, in the machine's byte order.
static int64_t load_signed(const unsigned char *data, uint32_t count) {
    switch (count) {
    case 1: return data[0];
    case 2: { int16_t v; memcpy(&v, data, 2); return v; }
    default: { int32_t v; memcpy(&v, data, 4); return v; }
    }
}

static double load_float(const unsigned char *data, uint32_t count) {
    if (count == 4) {
        float f;
        memcpy(&f, data, 4);
        return f;
    }
    double d;
    memcpy(&d, data, 8);
    return d;
}

static void emit_conversion(const print_step *step, const unsigned char *data, uint64_t address) {
    const conversion_spec &conv = step->conv;
    // Address, padding and text steps may sit at the very end of the block: no byte there.
    unsigned kind = step->kind;
    unsigned char byte = kind & (STEP_ADDRESS | STEP_PAD | STEP_TEXT) ? 0 : data[0];
    switch (kind) {
    // Only 'd' shows the address as signed; 'o' and 'x' print all 64 bits unsigned.
    case STEP_ADDRESS:
        if (conv.letter == 'd')
            emit_signed(conv, static_cast<int64_t>(address));
        else
            emit_number(conv, address, false);
        break;
    case STEP_PAD: out_fill(' ', conv.width > 0 ? conv.width : 0); break;
    case STEP_CHAR: emit_padded(conv, reinterpret_cast<const char *>(data), 1); break;
    case STEP_SIGNED: emit_signed(conv, load_signed(data, step->byte_count)); break;
    case STEP_UNSIGNED: emit_number(conv, load_unsigned(data, step->byte_count), false); break;
    case STEP_FLOAT: emit_float(conv, load_float(data, step->byte_count)); break;
    case STEP_C_ESCAPE: {
        for (const EscapeEntry &e : escape_table)
            if (e.byte == byte) return emit_string(conv, e.text, 2);
        if (is_printable(byte)) return emit_padded(conv, reinterpret_cast<const char *>(data), 1);
        // Always three digits, from the top two bits and then two groups of three: 0xE9 gives 3,
        // 5, 1 and prints as "351".
        char octal[3] = {char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)),
                         char('0' + (byte & 7))};
        emit_string(conv, octal, 3);
        break;
    }
    case STEP_PRINTABLE: {
        char c = is_printable(byte) ? static_cast<char>(byte) : '.';
        emit_padded(conv, &c, 1);
        break;
    }
    case STEP_CTRL_NAME:
        if (byte < 32) {
            emit_string(conv, control_names[byte], strlen(control_names[byte]));
        } else if (byte == 127) {
            emit_string(conv, "del", 3);
        } else if (is_printable(byte)) {
            emit_padded(conv, reinterpret_cast<const char *>(data), 1);
        } else {
            // Works on a copy because the step is shared by all bytes. Bytes from 0x80 up have no
            // name, so 0x80 prints as "80" with the unit's flags and width.
            conversion_spec hex = conv;
            hex.letter = 'x';
            emit_number(hex, byte, false);
        }
        break;
    case STEP_STRING: {
        // Never past the step's own bytes, even when no NUL ends them.
        const char *text = reinterpret_cast<const char *>(data);
        emit_string(conv, text, strnlen(text, step->byte_count));
        break;
    }
    default: break;
    }
}

static void emit_step(const print_step *step, const unsigned char *data, uint64_t address,
                      bool cut_blank) {
    // The kind is tested again because turn_into_padding changes it after the table was made; a
    // step past the end of the data must then print blanks, not the table's text.
    if (step->rendered && (step->kind & RENDERED_KINDS)) {
        const rendered_bytes *r = step->rendered;
        char *d = out_room(16);
        // Copying the full 16 bytes has a fixed cost; the length added next decides how many of
        // them count. The table already contains prefix and suffix.
        memcpy(d, r->text[data[0]], 16);
        out_used += r->length[data[0]] - (cut_blank ? 1 : 0);
        return;
    }
    out_bytes(step->prefix, step->prefix_length);
    emit_conversion(step, data, address);
    // cut_blank is set only for a step marked trailing_blank, which has a non-empty suffix, so the
    // subtraction cannot wrap.
    out_bytes(step->suffix, step->suffix_length - (cut_blank ? 1 : 0));
}

// ---- the format compiler ----

bool dump_try_parse_format(dump_state *state, const char *format, dump_error *error) {
    // Parses units of the form count/bytes "text": 8/1 "%02x " gives an iteration count of 8 and a
    // byte count of 1. Both numbers are optional. The group joins the state after the whole format
    // has parsed, so a failure leaves the state unchanged.
    auto *group = static_cast<format_group *>(checked_malloc(sizeof(format_group)));
    *group = format_group{};
    group->source = format;
    format_unit **tail = &group->first_unit;
    const char *p = format;
    // Hands the unfinished group to a temporary state so that dump_release frees it. This works
    // because each unit is linked in before its text is parsed.
    auto bad = [&]() {
        dump_state scratch;
        scratch.groups = group;
        dump_release(&scratch);
        return fail(error, dump_error_code::bad_format, format);
    };
    for (;;) {
        p = skip_white(p);
        if (!*p) break;
        auto *unit = static_cast<format_unit *>(checked_malloc(sizeof(format_unit)));
        *unit = format_unit{};
        *tail = unit;
        tail = &unit->next;
        int32_t n;
        if (is_digit(*p)) {
            if (!read_count(&p, &n) || !(is_blank(*p) || *p == '/')) return bad();
            unit->iteration_count = static_cast<uint32_t>(n);
            unit->flags |= UNIT_COUNT_GIVEN;
            p = skip_white(p + 1);
        }
        if (*p == '/') p = skip_white(p + 1);
        // The byte count needs a blank after it, so /1"%x" is rejected where /1 "%x" is accepted.
        if (is_digit(*p)) {
            if (!read_count(&p, &n) || !is_blank(*p)) return bad();
            unit->byte_count = static_cast<uint32_t>(n);
            p = skip_white(p + 1);
        }
        if (*p != '"') return bad();
        // The first quote ends the text even after a backslash; such a backslash is kept as an
        // ordinary character.
        const char *close = strchr(p + 1, '"');
        if (!close) return bad();
        // There are close - p - 1 characters between the quotes, plus the NUL. Escapes shrink two
        // characters to one, so the decoded text fits as well.
        char *text = static_cast<char *>(checked_malloc(close - p));
        char *t = text;
        for (const char *s = p + 1; s < close; s++) {
            if (*s != '\\' || s + 1 == close) {
                *t++ = *s;
                continue;
            }
            *t++ = decode_format_escape(*++s);
        }
        *t = '\0';
        unit->text = text;
        p = close + 1;
    }
    // Appended at the end, since print_block prints the groups in list order for each block.
    format_group **end = &state->groups;
    while (*end) end = &(*end)->next;
    *end = group;
    return true;
}

struct ConversionKind {
    char letter;
    unsigned kind;
    unsigned allowed_counts;  // bit set of 1, 2, 4, 8
    uint32_t default_count;
};
// The third column adds up the permitted sizes: 7 allows 1, 2 and 4 bytes, 12 allows 4 and 8.
// Strings have zeros because compile_unit takes their size from the byte count or the precision.
constexpr ConversionKind conversion_kinds[] = {
    {'c', STEP_CHAR, 1, 1},         {'d', STEP_SIGNED, 7, 4},   {'i', STEP_SIGNED, 7, 4},
    {'o', STEP_UNSIGNED, 7, 4},     {'u', STEP_UNSIGNED, 7, 4}, {'x', STEP_UNSIGNED, 7, 4},
    {'X', STEP_UNSIGNED, 7, 4},     {'e', STEP_FLOAT, 12, 8},   {'E', STEP_FLOAT, 12, 8},
    {'f', STEP_FLOAT, 12, 8},       {'g', STEP_FLOAT, 12, 8},   {'G', STEP_FLOAT, 12, 8},
    {'s', STEP_STRING, 0, 0},
};
constexpr ConversionKind underscore_kinds[] = {
    {'c', STEP_C_ESCAPE, 1, 1}, {'p', STEP_PRINTABLE, 1, 1}, {'u', STEP_CTRL_NAME, 1, 1},
};

static bool count_allowed(unsigned allowed, uint32_t count) {
    // The power-of-two test matters because a count is used as its own bit: 3 & 7 is not zero, yet
    // 3 is no valid size.
    return count <= 8 && (count & (count - 1)) == 0 && (allowed & count);
}

// Flags, width and precision in printf's order; anything else is left for the letter check.
static bool read_conversion_spec(const char **text, conversion_spec *conv) {
    const char *q = *text;
    for (const char *f; *q && (f = strchr(flag_letters, *q)); q++)
        conv->flags |= 1u << (f - flag_letters);
    if (!read_count(&q, &conv->width)) return false;
    if (*q == '.') {
        q++;
        // A lone '.' reads as precision 0, as in printf.
        if (!read_count(&q, &conv->precision)) return false;
    }
    *text = q;
    return true;
}

static bool compile_unit(dump_state *state, format_group *group, format_unit *unit,
                         dump_error *error) {
    // Cuts the text into one step per '%'. What precedes the first '%' becomes that step's prefix,
    // and what follows a conversion up to the next '%' becomes its suffix. Suffixes point into
    // unit->text, which must therefore outlive the steps.
    const char *text = unit->text;
    const char *percent = strchr(text, '%');
    auto *steps_tail = &unit->first_step;
    // Steps are linked in before they are filled, so when a later check fails dump_release still
    // finds and frees them.
    auto new_step = [&]() {
        auto *step = static_cast<print_step *>(checked_malloc(sizeof(print_step)));
        *step = print_step{};
        *steps_tail = step;
        steps_tail = &step->next;
        return step;
    };
    // A unit of plain text becomes a single step that takes no input and carries its text as a
    // suffix.
    if (!percent) {
        print_step *step = new_step();
        step->kind = STEP_TEXT;
        step->suffix = text;
        step->suffix_length = static_cast<uint32_t>(strlen(text));
        return true;
    }
    // A byte count of 0 is treated as not given, so the size then comes from the conversions.
    uint32_t given = unit->byte_count;
    uint64_t sum = 0;
    unsigned conversions = 0;
    for (const char *p = percent; *p == '%';) {
        print_step *step = new_step();
        if (p == percent) {
            step->prefix = text;
            step->prefix_length = static_cast<uint32_t>(percent - text);
        }
        const char *q = p + 1;
        conversion_spec &conv = step->conv;
        if (!read_conversion_spec(&q, &conv)) return fail(error, dump_error_code::bad_format, group->source);
        // Remembered before 'l' or '_' is passed over, so that an error message shows the
        // conversion from its start.
        const char *letter = q;
        if (*q == 'l' && q[1] && strchr("diouxX", q[1])) q++;  // accepted; the size is the byte count
        const ConversionKind *found = nullptr;
        for (const ConversionKind &k : conversion_kinds)
            if (*q && k.letter == *q) found = &k;
        if (*q == '_' && (q[1] == 'a' || q[1] == 'A') && q[2] && strchr("dox", q[2])) {
            step->kind = STEP_ADDRESS;
            conv.letter = q[2];
            if (q[1] == 'A') {
                unit->flags |= UNIT_END_ADDRESS;
                // Only one unit is remembered; with several, the last one compiled prints the end
                // address.
                state->end_unit = unit;
            }
            // Moves to the base letter of "_ax", so the common code below finds the suffix right
            // after it. Address steps keep a byte count of 0 and are not counted as conversions.
            q += 2;
        } else if (*q == '_') {
            for (const ConversionKind &k : underscore_kinds)
                if (q[1] && k.letter == q[1]) found = &k;
            if (!found) return fail(error, dump_error_code::bad_conversion, letter);
            q++;
        } else if (!found) {
            return fail(error, dump_error_code::bad_conversion, letter);
        }
        if (found) {
            step->kind = found->kind;
            conv.letter = found->letter;
            if (found->kind == STEP_STRING) conv.letter = 's';
            conversions++;
            if (given) {
                if (found->kind != STEP_STRING && !count_allowed(found->allowed_counts, given))
                    return fail(error, dump_error_code::bad_byte_count, letter);
                // A given count is the size of one conversion, so it cannot be divided among
                // several.
                if (conversions > 1)
                    return fail(error, dump_error_code::multiple_conversions, nullptr);
                step->byte_count = given;
            } else if (found->kind == STEP_STRING) {
                // Without a count the precision says how much input to take: "%.5s" uses 5 bytes.
                if (conv.precision <= 0)
                    return fail(error, dump_error_code::string_needs_count, nullptr);
                step->byte_count = static_cast<uint32_t>(conv.precision);
            } else {
                step->byte_count = found->default_count;
            }
        }
        const char *after = q + 1;
        const char *next = strchr(after, '%');
        if (!next) next = after + strlen(after);
        step->suffix = after;
        step->suffix_length = static_cast<uint32_t>(next - after);
        sum += step->byte_count;
        p = next;
    }
    if (!given) {
        if (sum > static_cast<uint64_t>(COUNT_LIMIT))
            return fail(error, dump_error_code::bad_format, group->source);
        // The unit's size is the sum over its steps: "%x %c" takes 4 + 1 = 5 bytes.
        unit->byte_count = static_cast<uint32_t>(sum);
    }
    return true;
}

// Renders every byte value of a 1-byte step once, so printing it is one copy.
static void render_byte_table(print_step *step) {
    if (!(step->kind & RENDERED_KINDS) || step->byte_count != 1) return;
    // A cheap estimate made before any rendering. The real length of each byte's text is checked
    // again below.
    uint64_t widest = std::max<int64_t>({step->conv.width, int64_t{step->conv.precision} + 3, 6});
    if (step->prefix_length + step->suffix_length + widest > 16) return;
    auto *table = static_cast<rendered_bytes *>(checked_zalloc(sizeof(rendered_bytes)));
    for (unsigned v = 0; v < 256; v++) {
        unsigned char byte = static_cast<unsigned char>(v);
        out_room(64);
        // The output buffer serves as scratch space: the step prints into it as usual, the text is
        // copied out from this mark, and out_used is then set back so that nothing of it is
        // written.
        size_t mark = out_used;
        out_bytes(step->prefix, step->prefix_length);
        emit_conversion(step, &byte, 0);
        out_bytes(step->suffix, step->suffix_length);
        size_t length = out_used - mark;
        out_used = mark;
        if (length > 16) {
            // One text over 16 bytes gives up the table for the whole step; emit_step then builds
            // its output piece by piece.
            free(table);
            return;
        }
        memcpy(table->text[v], out_buffer + mark, length);
        table->length[v] = static_cast<uint8_t>(length);
    }
    step->rendered = table;
}

bool dump_try_prepare(dump_state *state, dump_error *error) {
    // The first pass compiles the units and finds the largest group, which sets the block size.
    // Repeats can be worked out only in the second pass, once that size is known.
    size_t block = 0;
    for (format_group *g = state->groups; g; g = g->next) {
        uint64_t total = 0;
        for (format_unit *u = g->first_unit; u; u = u->next) {
            if (!compile_unit(state, g, u, error)) return false;
            total += uint64_t{u->byte_count} * u->iteration_count;
            if (total > static_cast<uint64_t>(COUNT_LIMIT))
                return fail(error, dump_error_code::bad_format, g->source);
        }
        g->byte_count = static_cast<uint32_t>(total);
        block = std::max<size_t>(block, total);
    }
    state->block_size = block;
    // For a block of 16, a group holding just "%c" takes 1 byte, so its unit gains (16 - 1) / 1 =
    // 15 repeats. A unit whose count was given is not extended, and one without bytes is passed
    // over, which also avoids dividing by zero.
    for (format_group *g = state->groups; g; g = g->next) {
        for (format_unit *u = g->first_unit; u; u = u->next) {
            // The last unit repeats to fill the block, so every group covers all of it.
            if (!u->next && g->byte_count < block && !(u->flags & UNIT_COUNT_GIVEN) &&
                u->byte_count)
                u->iteration_count += static_cast<uint32_t>((block - g->byte_count) / u->byte_count);
            // A repeated unit drops the final blank on its last repeat: 4/1 "%02x " prints four
            // numbers with three blanks between them. This just marks the step; print_block knows
            // which repeat is the last.
            print_step *last = u->first_step;
            while (last && last->next) last = last->next;
            if (u->iteration_count > 1 && last && last->suffix_length &&
                is_blank(last->suffix[last->suffix_length - 1]))
                last->trailing_blank = true;
        }
    }
    state->prepared = true;
    return true;
}

void dump_fatal_error(const dump_error &error) {
    // The cases have no break because fatal_msg ends the process.
    switch (error.code) {
    case dump_error_code::bad_format: fatal_msg("bad format {%s}", error.argument);
    case dump_error_code::bad_conversion: fatal_msg("bad conversion character %%%s", error.argument);
    case dump_error_code::string_needs_count: fatal_msg("%%s requires a precision or a byte count");
    case dump_error_code::bad_byte_count:
        fatal_msg("bad byte count for conversion character %s", error.argument);
    case dump_error_code::multiple_conversions:
        fatal_msg("byte count with multiple conversion characters");
    default: fatal_msg("bad format");
    }
}

void dump_parse_format(dump_state *state, const char *format) {
    dump_error error;
    if (!dump_try_parse_format(state, format, &error)) dump_fatal_error(error);
}

void dump_release(dump_state *state) {
    for (format_group *g = state->groups, *gn; g; g = gn) {
        // The successor is read before the node is freed, here and in both inner loops.
        gn = g->next;
        for (format_unit *u = g->first_unit, *un; u; u = un) {
            un = u->next;
            for (print_step *s = u->first_step, *sn; s; s = sn) {
                sn = s->next;
                free(s->rendered);
                free(s);
            }
            free(u->text);
            free(u);
        }
        free(g);
    }
    state->groups = nullptr;
    // The end unit lay in one of the groups just freed. Together with the cleared pointers below,
    // this lets the function be called again without freeing anything twice.
    state->end_unit = nullptr;
    free(state->current);
    free(state->previous);
    free(state->read_buffer);
    state->current = state->previous = state->read_buffer = nullptr;
}

// ---- input ----

static bool dump_next_input(dump_state *state) {
    // Each turn closes the previous named input and tries the next one. Standard input is not
    // marked as named, so it is not closed here.
    for (;;) {
        if (state->input_named) close(state->input_fd);
        state->input_fd = -1;
        state->input_named = false;
        bool named = state->names && *state->names;
        if (named) {
            const char *name = *state->names++;
            // Set before the open, so that names which all fail do not make the dump fall back to
            // standard input.
            state->input_opened = true;
            int fd = open(name, O_RDONLY);
            if (fd < 0) {
                out_flush();
                warn_errno("%s", name);
                state->exit_status = 1;
                continue;
            }
            state->input_fd = fd;
            state->input_name = name;
            state->input_named = true;
        } else {
            if (state->input_opened) return false;
            state->input_opened = true;
            state->input_fd = 0;
            state->input_name = "stdin";
        }
        state->at_eof = false;
        state->read_start = state->read_end = 0;
        // The skip runs across the inputs as if they were joined: skipping 100 with a first file
        // of 60 bytes leaves 40, and the second file is then read from offset 40 with the address
        // at 100.
        if (state->skip) {
            if (named) {
                struct stat st;
                if (fstat(state->input_fd, &st) != 0) {
                    out_flush();
                    fatal_errno("%s", state->input_name);
                }
                if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode) &&
                    state->skip >= static_cast<uint64_t>(st.st_size)) {
                    state->skip -= st.st_size;
                    state->address += st.st_size;
                    // The next block is counted from here, not from where this file began.
                    state->saved_address = state->address;
                    continue;
                }
            }
            bool too_far = state->skip > static_cast<uint64_t>(std::numeric_limits<off_t>::max());
            if (too_far) errno = EOVERFLOW;
            if (too_far ||
                lseek(state->input_fd, static_cast<off_t>(state->skip), SEEK_SET) < 0) {
                out_flush();
                fatal_errno("%s", state->input_name);
            }
            state->address += state->skip;
            state->saved_address = state->address;
            // Cleared once used, so that later inputs are read from their beginning.
            state->skip = 0;
        }
        return true;
    }
}

// Bytes of the current input; 0 at its end (a read error is warned about and ends it).
static size_t dump_read_input(dump_state *state, unsigned char *dest, size_t want) {
    // The buffer is refilled only when empty. A request at least as large as a refill is read
    // straight into dest, saving a copy; smaller ones are served from the buffer.
    if (state->read_start == state->read_end) {
        size_t ask = READ_CAPACITY;
        // A limited length never reads beyond itself, so the rest stays for the next reader.
        if (state->remaining >= 0) ask = std::min<uint64_t>(ask, state->remaining);
        if (!state->read_buffer)
            state->read_buffer = static_cast<unsigned char *>(checked_malloc(READ_CAPACITY));
        ssize_t n = want >= ask ? read_retry(state->input_fd, dest, want)
                                : read_retry(state->input_fd, state->read_buffer, ask);
        if (n < 0) {
            out_flush();
            warn_errno("%s", state->input_name);
            return 0;
        }
        // A direct read has already filled dest, so the buffer positions stay equal and the next
        // call reads again.
        if (n == 0 || want >= ask) return static_cast<size_t>(n);
        state->read_start = 0;
        state->read_end = static_cast<size_t>(n);
    }
    // May return less than asked for; dump_read_block keeps calling until its block is full.
    size_t k = std::min(want, state->read_end - state->read_start);
    memcpy(dest, state->read_buffer + state->read_start, k);
    state->read_start += k;
    return k;
}

static void print_line_star() {
    char *d = out_room(2);
    d[0] = '*', d[1] = '\n';
    out_used += 2;
}

static unsigned char *dump_read_block(dump_state *state) {
    size_t block = state->block_size;
    if (!state->current) {
        state->current = static_cast<unsigned char *>(checked_malloc(block));
        // Zeroed because there is no earlier block yet. A first block of zeros would compare equal
        // to it, which is why DUPS_FIRST shows a block without comparing.
        state->previous = static_cast<unsigned char *>(checked_zalloc(block));
        // Has to precede the first dump_next_input, which adds the skipped bytes to the address.
        state->address = 0;
    } else {
        // The block shown last becomes the one to compare with, and its old buffer is reused for
        // reading.
        std::swap(state->current, state->previous);
        state->address = state->saved_address + block;
        state->saved_address = state->address;
    }
    // Kept across inputs, so a block may begin in one file and end in the next.
    size_t have = 0;
    for (;;) {
        if (state->remaining == 0 || (state->at_eof && !dump_next_input(state))) {
            if (have == 0) return nullptr;
            // A short last block is always shown: it is not a whole block, so it is no
            // duplicate, and the end address is where the data truly ends.
            memset(state->current + have, 0, block - have);
            state->end_of_data = state->address + have;
            state->end_seen = true;
            return state->current;
        }
        size_t want = block - have;
        if (state->remaining > 0) want = std::min<uint64_t>(want, state->remaining);
        size_t n = dump_read_input(state, state->current + have, want);
        if (n == 0) {
            state->at_eof = true;
            continue;
        }
        // A negative value means no limit and is left alone. At 0 the loop above stops reading.
        if (state->remaining > 0) state->remaining -= n;
        have += n;
        if (have < block) continue;
        // The modes form a cycle. WATCHING prints '*' at the first duplicate and moves to
        // SUPPRESSING, which stays silent until a different block is shown and then returns to
        // WATCHING. A run of duplicates therefore gives one star.
        unsigned mode = state->dups_mode;
        if (mode == DUPS_SHOW_ALL || mode == DUPS_FIRST ||
            memcmp(state->current, state->previous, block) != 0) {
            if (mode == DUPS_SUPPRESSING || mode == DUPS_FIRST) state->dups_mode = DUPS_WATCHING;
            return state->current;
        }
        if (mode == DUPS_WATCHING) print_line_star();
        state->dups_mode = DUPS_SUPPRESSING;
        // The duplicate is passed over without a return, so both addresses move here: after
        // showing 0 and dropping 16 and 32, the next 16-byte block is at 48.
        state->saved_address += block;
        state->address += block;
        have = 0;
    }
}

// ---- printing ----

static void turn_into_padding(print_step *step) {
    // The change is permanent, which is fine because it is made while printing the short last
    // block. Width is kept so that columns stay aligned, while flags are cleared.
    step->kind = STEP_PAD;
    step->conv.letter = 's';
    step->conv.flags = 0;
}

static void print_block(dump_state *state, const unsigned char *block) {
    for (format_group *g = state->groups; g; g = g->next) {
        // Every group starts again at the block's first byte, so several groups show the same data
        // in different forms.
        uint64_t address = state->address;
        const unsigned char *data = block;
        // Stops at a unit with an end address, so neither it nor the units after it in this group
        // are printed for a block.
        for (format_unit *u = g->first_unit; u && !(u->flags & UNIT_END_ADDRESS); u = u->next) {
            for (uint32_t left = u->iteration_count; left; left--) {
                for (print_step *s = u->first_step; s; s = s->next) {
                    // Tests where the step begins: one that starts before the end but reaches past
                    // it is still printed, with the zeros that filled the block.
                    if (state->end_seen && address >= state->end_of_data &&
                        !(s->kind & (STEP_TEXT | STEP_PAD)))
                        turn_into_padding(s);
                    emit_step(s, data, address, left == 1 && s->trailing_blank);
                    address += s->byte_count;
                    data += s->byte_count;
                }
            }
        }
    }
}

static void print_end_address(dump_state *state) {
    if (!state->end_unit) return;
    // When the data ended on a block boundary, the last dump_read_block has already moved the
    // address past it: 32 bytes in blocks of 16 leave 32. After a short block the address would be
    // too far, so end_of_data is used.
    uint64_t at = state->end_seen ? state->end_of_data : state->address;
    // An empty input has no end address to show.
    if (!state->end_seen && at == 0) return;
    static const unsigned char nothing[8] = {};
    for (print_step *s = state->end_unit->first_step; s; s = s->next) {
        if (s->kind == STEP_ADDRESS) {
            out_bytes(s->prefix, s->prefix_length);
            emit_conversion(s, nothing, at);
            out_bytes(s->suffix, s->suffix_length);
        } else if (s->kind == STEP_TEXT) {
            out_bytes(s->suffix, s->suffix_length);
        }
    }
}

int dump_all_inputs(dump_state *state, char **names) {
    if (!state->prepared) {
        dump_error error;
        if (!dump_try_prepare(state, &error)) dump_fatal_error(error);
    }
    // Rendering comes after preparation, because it needs the compiled kinds and byte counts.
    for (format_group *g = state->groups; g; g = g->next)
        for (format_unit *u = g->first_unit; u; u = u->next)
            for (print_step *s = u->first_step; s; s = s->next) render_byte_table(s);
    state->names = names;
    // Formats without any bytes to show would read forever and print nothing.
    if (state->block_size) {
        while (unsigned char *block = dump_read_block(state)) print_block(state, block);
        print_end_address(state);
    }
    out_flush();
    return state->exit_status;
}
