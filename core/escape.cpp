// Backslash escapes: up to three octal digits, x with up to two hex digits, or one of
// the C letters; anything else stands for the backslash itself.
#include "core/escape.h"

#include <cstring>

static constexpr char escape_letters[] = "abfnrtv\\";
static constexpr char escape_values[] = "\a\b\f\n\r\t\v\\";

static int digit_value(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && (unsigned)value < base ? value : -1;
}

char decode_escape(const char **cursor) {
    const char *p = *cursor;
    unsigned base = 8, taken = 0, value = 0;
    if (*p == 'x') base = 16, p++, taken = 1;
    bool any_digit = false;
    while (taken < 3) {
        int d = digit_value(*p, base);
        // A digit that would push the byte past 255 belongs to the text after it.
        if (d < 0 || value * base + d > 255) break;
        value = value * base + d;
        p++, taken++, any_digit = true;
    }
    if (any_digit) {
        *cursor = p;
        return (char)value;
    }
    if (base == 16) p--;
    const char *hit = *p ? strchr(escape_letters, *p) : nullptr;
    if (!hit) {
        *cursor = p;
        return '\\';
    }
    *cursor = p + 1;
    return escape_values[hit - escape_letters];
}
