// date's compact time forms on arbitrary text: a text is read or refused, never a fault;
// fields the text does not give stay as they were, and a text of digits alone (with an
// optional ".SS") fills exactly the fields its length names.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz/fuzz_support.h"

void date_text_to_tm(const char *text, struct tm *tm);

constexpr int UNSET = -7777;

static int pair(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// What an all-digit text must give: fields in the order MM DD hh mm of its length.
static void expect_digits(const std::string &text, const struct tm &got) {
    size_t dot = text.find('.');
    std::string digits = text.substr(0, dot);
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && c != '.') return;
    if (dot != std::string::npos && (text.find('.', dot + 1) != std::string::npos ||
                                     dot + 1 == text.size() || text.size() - dot - 1 > 9))
        return;
    struct tm want;
    memset(&want, 0, sizeof want);
    want.tm_year = want.tm_mon = want.tm_mday = want.tm_hour = want.tm_min = want.tm_sec = UNSET;
    const char *p = digits.c_str();
    switch (digits.size()) {
    case 2: want.tm_min = pair(p); break;
    case 4: want.tm_hour = pair(p), want.tm_min = pair(p + 2); break;
    case 6: want.tm_mday = pair(p), want.tm_hour = pair(p + 2), want.tm_min = pair(p + 4); break;
    case 8:
        want.tm_mon = pair(p) - 1, want.tm_mday = pair(p + 2), want.tm_hour = pair(p + 4);
        want.tm_min = pair(p + 6);
        break;
    case 10: {
        int year = pair(p);
        want.tm_year = year < 69 ? year + 100 : year;
        want.tm_mon = pair(p + 2) - 1, want.tm_mday = pair(p + 4), want.tm_hour = pair(p + 6);
        want.tm_min = pair(p + 8);
        break;
    }
    case 12:
        want.tm_year = pair(p) * 100 + pair(p + 2) - 1900;
        want.tm_mon = pair(p + 4) - 1, want.tm_mday = pair(p + 6), want.tm_hour = pair(p + 8);
        want.tm_min = pair(p + 10);
        break;
    default:
        __builtin_trap();  // no other length may be accepted
    }
    if (dot != std::string::npos) want.tm_sec = static_cast<int>(std::stoul(text.substr(dot + 1)));
    if (got.tm_year != want.tm_year || got.tm_mon != want.tm_mon || got.tm_mday != want.tm_mday ||
        got.tm_hour != want.tm_hour || got.tm_min != want.tm_min || got.tm_sec != want.tm_sec)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64) return 0;
    static std::string text;
    text.assign(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // the argument ends at its first NUL
    static struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = tm.tm_mon = tm.tm_mday = tm.tm_hour = tm.tm_min = tm.tm_sec = UNSET;
    tm.tm_wday = tm.tm_yday = tm.tm_isdst = UNSET;
    if (!fuzz_guarded([] { date_text_to_tm(text.c_str(), &tm); })) return 0;
    // Week day, year day and summer time are mktime's to fill.
    if (tm.tm_wday != UNSET || tm.tm_yday != UNSET || tm.tm_isdst != UNSET) __builtin_trap();
    if (!text.empty()) expect_digits(text, tm);
    return 0;
}
