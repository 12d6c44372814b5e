// date: show the current time, a file's modification time or a given time in a
// chosen format, or set the system clock; TIME takes the classic compact forms.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"

// Option bits in the order of the letters of OPTS_DATE.
constexpr uint32_t DATE_RFC2822 = 1 << 0;
constexpr uint32_t DATE_SET = 1 << 1;
constexpr uint32_t DATE_UTC = 1 << 2;
constexpr uint32_t DATE_SHOW = 1 << 3;
constexpr uint32_t DATE_ISO = 1 << 5;

constexpr char iso_precisions[] = "date\0hours\0minutes\0seconds\0";
// Time part appended to the ISO date for each precision after "date".
constexpr const char *iso_time_formats[] = {"", "T%H", "T%H:%M", "T%H:%M:%S"};

constexpr char default_format[] = "%a %b %e %H:%M:%S %Z %Y";
constexpr char rfc2822_format[] = "%a, %d %b %Y %H:%M:%S ";
constexpr char full_stamp_format[] = "%Y.%m.%d-%H:%M:%S";

// Which struct tm fields a compact form fills, in the order of its conversions.
enum class Field : unsigned char { Year, FullYear, Month, Day, Hour, Minute };

struct TimeForm {
    const char *scan;  // conversions, then one %c that notes a further character
    unsigned char count;
    Field fields[5];
};

// Forms with a colon, tried in order; seconds may follow after a further ':'.
constexpr TimeForm colon_forms[] = {
    {"%u:%u%c", 2, {Field::Hour, Field::Minute}},
    {"%u.%u-%u:%u%c", 4, {Field::Month, Field::Day, Field::Hour, Field::Minute}},
    {"%u.%u.%u-%u:%u%c", 5, {Field::FullYear, Field::Month, Field::Day, Field::Hour, Field::Minute}},
    {"%u-%u-%u %u:%u%c", 5, {Field::FullYear, Field::Month, Field::Day, Field::Hour, Field::Minute}},
};

// Digit-run forms, chosen by the length of the text before the first '.'.
struct DigitForm {
    size_t length;
    TimeForm form;
};

constexpr DigitForm digit_forms[] = {
    {2, {"%2u%c", 1, {Field::Minute}}},
    {4, {"%2u%2u%c", 2, {Field::Hour, Field::Minute}}},
    {6, {"%2u%2u%2u%c", 3, {Field::Day, Field::Hour, Field::Minute}}},
    {8, {"%2u%2u%2u%2u%c", 4, {Field::Month, Field::Day, Field::Hour, Field::Minute}}},
    {10, {"%2u%2u%2u%2u%2u%c", 5, {Field::Year, Field::Month, Field::Day, Field::Hour, Field::Minute}}},
    {12, {"%4u%2u%2u%2u%2u%c", 5, {Field::FullYear, Field::Month, Field::Day, Field::Hour, Field::Minute}}},
};

// Process-wide so that a long format costs no stack on a small board.
static char date_output[4097];

[[noreturn]] static void invalid_date(const char *text) { fatal_msg("invalid date '%s'", text); }

static void store_field(struct tm *tm, Field field, unsigned value) {
    int v = static_cast<int>(value);
    switch (field) {
    // Two-digit years follow POSIX: 69..99 are 1969..1999, 00..68 are 2000..2068.
    case Field::Year: tm->tm_year = v < 69 ? v + 100 : v; break;
    case Field::FullYear: tm->tm_year = v - 1900; break;
    case Field::Month: tm->tm_mon = v - 1; break;
    case Field::Day: tm->tm_mday = v; break;
    case Field::Hour: tm->tm_hour = v; break;
    case Field::Minute: tm->tm_min = v; break;
    }
}

// Scans `text` with `form`; returns the character noted after the last field
// (0 when the text ended there) or -1 when the fields were not all filled.
static int scan_form(const char *text, const TimeForm &form, struct tm *tm) {
    unsigned v[5] = {};
    char next = 0;
    int got;
    switch (form.count) {
    case 1: got = sscanf(text, form.scan, &v[0], &next); break;
    case 2: got = sscanf(text, form.scan, &v[0], &v[1], &next); break;
    case 3: got = sscanf(text, form.scan, &v[0], &v[1], &v[2], &next); break;
    case 4: got = sscanf(text, form.scan, &v[0], &v[1], &v[2], &v[3], &next); break;
    default: got = sscanf(text, form.scan, &v[0], &v[1], &v[2], &v[3], &v[4], &next); break;
    }
    if (got < form.count) return -1;
    for (unsigned i = 0; i < form.count; i++) store_field(tm, form.fields[i], v[i]);
    return got > form.count ? static_cast<unsigned char>(next) : 0;
}

// Seconds are exactly one number with nothing after it.
static bool scan_seconds(const char *text, struct tm *tm) {
    unsigned seconds;
    char extra;
    if (sscanf(text, "%u%c", &seconds, &extra) != 1) return false;
    tm->tm_sec = static_cast<int>(seconds);
    return true;
}

// Fills the fields that `text` gives and leaves the others; ranges are left to mktime.
void date_text_to_tm(const char *text, struct tm *tm) {
    int next = -1;
    const char *seconds_text = nullptr;
    if (strchr(text, ':')) {
        for (const TimeForm &form : colon_forms)
            if ((next = scan_form(text, form, tm)) >= 0) break;
        if (next == ':') seconds_text = strrchr(text, ':') + 1;
    } else {
        const char *dot = strchr(text, '.');
        size_t length = dot ? static_cast<size_t>(dot - text) : strlen(text);
        for (const DigitForm &digits : digit_forms)
            if (digits.length == length) next = scan_form(text, digits.form, tm);
        if (next == '.') seconds_text = dot + 1;
    }
    if (seconds_text) {
        if (!scan_seconds(seconds_text, tm)) invalid_date(text);
    } else if (next != 0) {
        invalid_date(text);
    }
}

static void use_utc() {
    checked_setenv("TZ", "UTC0");
    tzset();
}

// The time that TIME names, on the day (and in the zone) of `now`.
static time_t parse_time_text(const char *text, const char *parse_format, struct tm *tm,
                              bool utc) {
    tm->tm_sec = tm->tm_min = tm->tm_hour = 0;
    if (parse_format) {
        if (!strptime(text, parse_format, tm)) invalid_date(text);
    } else {
        date_text_to_tm(text, tm);
    }
    if (utc) use_utc();
    tm->tm_isdst = -1;
    time_t t = mktime(tm);
    if (t == static_cast<time_t>(-1)) invalid_date(text);
    return t;
}

// The clock is set with nanoseconds cleared: TIME names a whole second.
static bool set_clock(time_t t) {
    struct timespec ts = {t, 0};
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
    warn_errno("cannot set date");
    return false;
}

static const char *output_format(uint32_t opts, const char *user_format, const char *iso_text,
                                 char *built, size_t size) {
    const char *zone = opts & DATE_UTC ? "%Z" : "%z";
    int precision = iso_text ? word_index_in_list(iso_precisions, iso_text) : 0;
    if (precision < 0) print_usage_and_exit();
    if (user_format) {
        if (strncmp(user_format, "%f", 2) == 0) return full_stamp_format;
        return user_format;
    }
    if (opts & DATE_ISO) {
        snprintf(built, size, "%%Y-%%m-%%d%s%s", iso_time_formats[precision],
                 precision ? zone : "");
        return built;
    }
    if (opts & DATE_RFC2822) {
        snprintf(built, size, "%s%s", rfc2822_format, zone);
        return built;
    }
    return default_format;
}

// Conversions that print a number: the default width and padding of each.
struct NumberConversion {
    char letter;
    unsigned char width;
    char pad;
};
constexpr NumberConversion number_conversions[] = {
    {'C', 2, '0'}, {'d', 2, '0'}, {'e', 2, ' '}, {'g', 2, '0'}, {'G', 1, '0'}, {'H', 2, '0'},
    {'I', 2, '0'}, {'j', 3, '0'}, {'k', 2, ' '}, {'l', 2, ' '}, {'m', 2, '0'}, {'M', 2, '0'},
    {'s', 1, '0'}, {'S', 2, '0'}, {'u', 1, '0'}, {'U', 2, '0'}, {'V', 2, '0'}, {'w', 1, '0'},
    {'W', 2, '0'}, {'y', 2, '0'}, {'Y', 1, '0'},
};

// strftime with the flags (- _ 0 ^ #), widths and conversions (%k %l %P) of GNU date,
// one conversion at a time, so the text is the same whatever the C library knows.
// 0 when the result does not fit, as for strftime.
static size_t format_time(char *out, size_t size, const char *format, const struct tm *tm) {
    size_t n = 0;
    auto put = [&](const char *text, size_t len) {
        if (n + len >= size) return false;
        memcpy(out + n, text, len);
        n += len;
        return true;
    };
    for (const char *f = format; *f;) {
        if (*f != '%') {
            if (!put(f++, 1)) return 0;
            continue;
        }
        const char *spec = f++;
        char flag = 0;
        bool upper = false, swap_case = false;
        for (;; f++) {
            if (*f == '^') upper = true;
            else if (*f == '#') swap_case = true;
            else if (*f == '-' || *f == '_' || *f == '0') flag = *f;
            else break;
        }
        size_t width = 0;
        bool has_width = false;
        for (; *f >= '0' && *f <= '9'; f++) {
            width = width * 10 + (*f - '0');
            has_width = true;
            if (width >= size) return 0;
        }
        char one[4] = "%";
        if (*f == 'E' || *f == 'O') one[1] = *f++;
        char letter = *f;
        if (!letter) return put(spec, f - spec) ? n : 0;
        f++;
        one[strlen(one)] = letter;

        char text[128];
        size_t len;
        if (letter == 'k' || letter == 'l') {
            int hour = letter == 'k' ? tm->tm_hour : (tm->tm_hour + 11) % 12 + 1;
            len = snprintf(text, sizeof text, "%d", hour);
        } else if (letter == 'P') {
            len = strftime(text, sizeof text, "%p", tm);
            for (size_t i = 0; i < len; i++) text[i] = (char)tolower((unsigned char)text[i]);
        } else {
            len = strftime(text, sizeof text, one, tm);
            // A conversion the library does not know is copied as written.
            if (len == 0 && letter != 'p' && letter != 'Z') {
                if (!put(spec, f - spec)) return 0;
                continue;
            }
        }

        const NumberConversion *number = nullptr;
        for (const NumberConversion &c : number_conversions)
            if (c.letter == letter) number = &c;
        if (number) {
            // Re-pad the number: its digits without the library's padding.
            const char *digits = text;
            bool negative = *digits == '-';
            if (negative) digits++;
            while (*digits == ' ' || (*digits == '0' && digits[1])) digits++;
            size_t count = strlen(digits);
            char pad = flag == '_' ? ' ' : flag == '0' ? '0' : number->pad;
            size_t want = has_width ? width : number->width;
            if (flag == '-') want = 0;
            size_t fill = want > count + negative ? want - count - negative : 0;
            if (pad == '0' && negative && !put("-", 1)) return 0;
            for (; fill; fill--)
                if (!put(&pad, 1)) return 0;
            if (pad != '0' && negative && !put("-", 1)) return 0;
            if (!put(digits, count)) return 0;
            continue;
        }
        bool lower = swap_case && (letter == 'p' || letter == 'Z');
        if (swap_case && !lower && strchr("aAbBh", letter)) upper = true;
        for (size_t i = 0; i < len; i++) {
            unsigned char c = (unsigned char)text[i];
            text[i] = (char)(upper ? toupper(c) : lower ? tolower(c) : c);
        }
        char pad = flag == '0' ? '0' : ' ';
        for (size_t fill = has_width && width > len && flag != '-' ? width - len : 0; fill; fill--)
            if (!put(&pad, 1)) return 0;
        if (!put(text, len)) return 0;
    }
    out[n] = '\0';
    return n;
}

int date_main(int argc, char **argv) {
    (void)argc;
    char *set_text = nullptr, *show_text = nullptr, *reference = nullptr;
    char *iso_text = nullptr, *parse_format = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_DATE, &set_text, &show_text, &reference,
                                         &iso_text, &parse_format);
    char **operand = argv + optind;
    const char *user_format = nullptr;
    if (*operand && **operand == '+') user_format = *operand++ + 1;
    if (!(opts & (DATE_SET | DATE_SHOW)) && *operand) {
        set_text = *operand++;
        opts |= DATE_SET;
    }
    if (*operand) print_usage_and_exit();

    char built[64];
    const char *format = output_format(opts, user_format, iso_text, built, sizeof built);

    bool utc = opts & DATE_UTC;
    if (utc) use_utc();
    time_t now;
    if (reference) {
        struct stat st;
        checked_stat(reference, &st);
        now = st.st_mtime;
    } else {
        now = time(nullptr);
    }
    struct tm tm;
    localtime_r(&now, &tm);

    int status = 0;
    if (const char *text = set_text ? set_text : show_text) {
        now = parse_time_text(text, parse_format, &tm, utc);
        if (set_text && !set_clock(now)) status = 1;
        localtime_r(&now, &tm);
    }

    date_output[0] = '\0';
    // strftime gives 0 for an empty result as for one that does not fit; both print empty.
    if (*format && format_time(date_output, sizeof date_output, format, &tm) == 0)
        date_output[0] = '\0';
    fputs(date_output, stdout);
    putchar('\n');
    flush_out_then_exit(status);
}
