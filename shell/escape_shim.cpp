// Stand-in for the shared backslash-escape decoder until core/escape.h exists;
// weak, so the shared one replaces it.
#if !__has_include("core/escape.h")
#include <cstring>

// Decodes what follows a backslash: x with up to two hex digits, up to three octal digits, or a
// letter; otherwise it returns the backslash and leaves the cursor alone.
__attribute__((weak)) char decode_escape(const char **cursor) {
    const char *p = *cursor;
    bool hex = *p == 'x';
    int base = hex ? 16 : 8, taken = hex ? 1 : 0, value = 0, digits = 0;
    const char *q = hex ? p + 1 : p;
    while (taken < 3) {
        int c = (unsigned char)*q, d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        // Digits that would pass 255 stay unread: for 400, the 4 and 0 give 32 and the last 0 is
        // left.
        if (d >= base || value * base + d > 255) break;
        value = value * base + d;
        q++;
        taken++;
        digits++;
    }
    if (digits) {
        *cursor = q;
        return (char)value;
    }
    static const char letters[] = "abfnrtv\\";
    static const char codes[] = "\a\b\f\n\r\t\v\\";
    // strchr would also find the terminating NUL.
    const char *hit = *p ? strchr(letters, *p) : nullptr;
    if (!hit) return '\\';
    *cursor = p + 1;
    return codes[hit - letters];
}
#endif
