// Fixed-text search that compares the first and the last byte of the text at many places
// at once and looks closer only where both agree: few places pass that test in real text.
#include "textutils/text_search.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using Byte = unsigned char;

bool is_ascii_letter(Byte b) { return Byte((b | 0x20) - 'a') < 26; }

bool matches_at(const TextNeedle &n, const Byte *p) {
    for (size_t k = 0; k < n.length; k++)
        if ((p[k] | n.mask[k]) != n.text[k]) return false;
    return true;
}

#ifdef __SSE2__
// The starts in [p, p + 16) where the first and the last byte agree, one bit each.
unsigned probe16(const Byte *p, size_t last, __m128i first, __m128i first_mask, __m128i final,
                 __m128i final_mask) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + last));
    __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_mask), first),
                                 _mm_cmpeq_epi8(_mm_or_si128(b, final_mask), final));
    return unsigned(_mm_movemask_epi8(both));
}

// Leaves p at the first start that is not probed yet.
const Byte *scan_wide(const TextNeedle &n, const Byte *&p, const Byte *end) {
    size_t last = n.length - 1;
    __m128i first = _mm_set1_epi8(char(n.text[0])), first_mask = _mm_set1_epi8(char(n.mask[0]));
    __m128i final = _mm_set1_epi8(char(n.text[last]));
    __m128i final_mask = _mm_set1_epi8(char(n.mask[last]));
    for (; end - p >= ptrdiff_t(32 + last); p += 32) {
        unsigned bits = probe16(p, last, first, first_mask, final, final_mask) |
                        probe16(p + 16, last, first, first_mask, final, final_mask) << 16;
        for (; bits; bits &= bits - 1) {
            const Byte *start = p + __builtin_ctz(bits);
            if (matches_at(n, start)) return start;
        }
    }
    return nullptr;
}
#else
// The same with the bytes of a machine word side by side: a byte of `x` is zero exactly
// where both probes agree, and the classic test finds whether any byte is.
const Byte *scan_wide(const TextNeedle &n, const Byte *&p, const Byte *end) {
    constexpr uintptr_t ONES = ~uintptr_t(0) / 0xff;
    constexpr uintptr_t HIGHS = ONES * 0x80;
    constexpr size_t W = sizeof(uintptr_t);
    size_t last = n.length - 1;
    uintptr_t first = ONES * n.text[0], first_mask = ONES * n.mask[0];
    uintptr_t final = ONES * n.text[last], final_mask = ONES * n.mask[last];
    for (; size_t(end - p) >= W + last; p += W) {
        uintptr_t a, b;
        memcpy(&a, p, W);
        memcpy(&b, p + last, W);
        uintptr_t x = ((a | first_mask) ^ first) | ((b | final_mask) ^ final);
        if (!((x - ONES) & ~x & HIGHS)) continue;
        for (size_t k = 0; k < W; k++)
            if (matches_at(n, p + k)) return p + k;
    }
    return nullptr;
}
#endif

}  // namespace

TextNeedle make_needle(const char *text, size_t length, bool fold, unsigned char *store) {
    Byte *folded = store, *mask = store + length;
    for (size_t k = 0; k < length; k++) {
        Byte b = Byte(text[k]);
        mask[k] = fold && is_ascii_letter(b) ? 0x20 : 0;
        folded[k] = b | mask[k];
    }
    return TextNeedle{folded, mask, length};
}

const char *find_needle(const TextNeedle &n, const char *from, const char *end) {
    if (!n.length) return from;
    if (size_t(end - from) < n.length) return nullptr;
    auto *p = reinterpret_cast<const Byte *>(from);
    auto *stop = reinterpret_cast<const Byte *>(end);
    if (const Byte *hit = scan_wide(n, p, stop)) return reinterpret_cast<const char *>(hit);
    for (; size_t(stop - p) >= n.length; p++)
        if (matches_at(n, p)) return reinterpret_cast<const char *>(p);
    return nullptr;
}

const char *find_last_byte(const char *from, const char *end, unsigned char byte) {
    auto *start = reinterpret_cast<const Byte *>(from);
    auto *p = reinterpret_cast<const Byte *>(end);
#ifdef __SSE2__
    __m128i want = _mm_set1_epi8(char(byte));
    for (; p - start >= 16; p -= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 16));
        if (unsigned bits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, want))))
            return reinterpret_cast<const char *>(p - 16 + (31 - __builtin_clz(bits)));
    }
#else
    constexpr uintptr_t ONES = ~uintptr_t(0) / 0xff;
    constexpr uintptr_t HIGHS = ONES * 0x80;
    constexpr size_t W = sizeof(uintptr_t);
    for (; size_t(p - start) >= W; p -= W) {
        uintptr_t w;
        memcpy(&w, p - W, W);
        uintptr_t x = w ^ (ONES * byte);
        if ((x - ONES) & ~x & HIGHS) break;
    }
#endif
    while (p > start)
        if (*--p == byte) return reinterpret_cast<const char *>(p);
    return nullptr;
}
