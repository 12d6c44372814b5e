// Checks the shared number, size and name conversions, including the fatal diagnostics of the
// strict converters and the 32-bit limits that a 64-bit host must not widen.
#include "core/convert.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/diag.h"

namespace {

using testing::ExitedWithCode;

// A row for parse_uint_ranged. Both bounds are inclusive and apply to the value after the suffix
// multiplier. A null suffix table accepts a plain number only.
struct StrictCase {
    const char *text;
    int base;
    uint32_t lower, upper;
    const UnitSuffix *suffixes;
    uint32_t expected;
};

// The suffix table sets the multiplier: 10k is 10 * 1024 = 10240, 10kD is 10 * 1000, and 2b in the
// hexdump table is 2 * 512. The watchdog table scales even a bare number, so 3 becomes 3000, while
// ms leaves 500 as it is. 3G and 4GD pass INT32_MAX but still fit in 32 unsigned bits.
const StrictCase strict_accepted[] = {
    {"10k", 10, 0, UINT32_MAX, dd_size_suffixes, 10240},
    {"10kD", 10, 0, UINT32_MAX, dd_size_suffixes, 10000},
    {"10K", 10, 0, UINT32_MAX, dd_size_suffixes, 10240},
    {"2w", 10, 0, UINT32_MAX, dd_size_suffixes, 4},
    {"3G", 10, 0, UINT32_MAX, dd_size_suffixes, 3221225472u},
    {"4GD", 10, 0, UINT32_MAX, dd_size_suffixes, 4000000000u},
    {"10", 10, 0, UINT32_MAX, dd_size_suffixes, 10},  // no empty entry: plain number stays
    {"3", 10, 0, UINT32_MAX, watchdog_time_suffixes, 3000},
    {"500ms", 10, 0, UINT32_MAX, watchdog_time_suffixes, 500},
    {"2b", 10, 0, UINT32_MAX, hexdump_size_suffixes, 1024},
    {"3m", 10, 0, UINT32_MAX, hexdump_size_suffixes, 3145728},
    {"4294967295", 10, 0, UINT32_MAX, nullptr, UINT32_MAX},
    {"0", 10, 0, UINT32_MAX, nullptr, 0},
    {"ff", 16, 0, UINT32_MAX, nullptr, 255},
    {"777", 8, 0, UINT32_MAX, nullptr, 511},
    {"20", 10, 10, 20, nullptr, 20},
};

TEST(StrictUnsigned, AcceptsNumbersAndSuffixes) {
    for (const StrictCase &c : strict_accepted)
        EXPECT_EQ(parse_uint_ranged(c.text, c.base, c.lower, c.upper, c.suffixes), c.expected)
            << c.text;
}

TEST(StrictUnsigned, KeepsErrnoOfTheCaller) {
    // EPIPE is just a nonzero value that number parsing has no cause to set, so finding it
    // afterwards shows that a successful parse neither clears nor replaces errno.
    errno = EPIPE;
    EXPECT_EQ(parse_uint("42"), 42u);
    EXPECT_EQ(errno, EPIPE);
}

// The message is only the middle of the expected line; the test adds the program name before it
// and the newline after it. Since it is a regular expression, a literal plus or dot must be
// escaped.
struct FatalCase {
    const char *text;
    const UnitSuffix *suffixes;
    uint32_t lower, upper;
    const char *message;  // regular expression for standard error
};

// Two diagnostics are told apart. Text that does not parse, or digits that alone exceed 32 bits,
// is an invalid number. Digits that fit but miss the bounds are a range error quoting the text as
// given, suffix included. For instance 4294968 * 1000 = 4294968000 is just above 4294967295, while
// 4294967 would still fit.
const FatalCase strict_rejected[] = {
    {"10x", dd_size_suffixes, 0, UINT32_MAX, "invalid number '10x'"},
    {"k", dd_size_suffixes, 0, UINT32_MAX, "invalid number 'k'"},
    {"10 ", dd_size_suffixes, 0, UINT32_MAX, "invalid number '10 '"},
    {"5ms", dd_size_suffixes, 0, UINT32_MAX, "invalid number '5ms'"},
    {"5000000000", nullptr, 0, UINT32_MAX, "invalid number '5000000000'"},
    {"4294967296", nullptr, 0, UINT32_MAX, "invalid number '4294967296'"},
    {"99999999999999999999", nullptr, 0, UINT32_MAX, "invalid number '99999999999999999999'"},
    {" 5", nullptr, 0, UINT32_MAX, "invalid number ' 5'"},
    {"+5", nullptr, 0, UINT32_MAX, "invalid number '\\+5'"},
    {"-5", nullptr, 0, UINT32_MAX, "invalid number '-5'"},
    {"", nullptr, 0, UINT32_MAX, "invalid number ''"},
    {"12a", nullptr, 0, UINT32_MAX, "invalid number '12a'"},
    {"70000", nullptr, 0, 65535, "number 70000 is not in 0\\.\\.65535 range"},
    {"5", nullptr, 10, 20, "number 5 is not in 10\\.\\.20 range"},
    // The product of number and multiplier passes 32 bits: a range error, not a wrapped value.
    {"4G", dd_size_suffixes, 0, UINT32_MAX, "number 4G is not in 0\\.\\.4294967295 range"},
    {"4294968", watchdog_time_suffixes, 0, UINT32_MAX,
     "number 4294968 is not in 0\\.\\.4294967295 range"},
};

TEST(StrictUnsignedDeathTest, RejectsWithExactMessage) {
    // Diagnostics start with this name, so it must be set before the child process of EXPECT_EXIT
    // runs the parser. The anchored pattern also proves that nothing else is printed.
    invoked_name = "conv";
    for (const FatalCase &c : strict_rejected)
        EXPECT_EXIT(parse_uint_range_sfx(c.text, c.lower, c.upper, c.suffixes),
                    ExitedWithCode(1), std::string("^conv: ") + c.message + "\n$")
            << c.text;
}

struct SignedCase {
    const char *text;
    int32_t lower, upper;
    int32_t expected;
};

// Unlike the unsigned parsers, the signed one takes a leading plus. INT32_MIN must be accepted
// although its magnitude, 2147483648, does not fit in an int32_t, and -0 counts as 0 even in the
// range 0..0.
const SignedCase signed_accepted[] = {
    {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
    {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX},
    {"+5", -10, 10, 5},
    {"-5", -10, 10, -5},
    {"0", 0, 0, 0},
    {"-0", 0, 0, 0},
};

TEST(StrictSigned, AcceptsSignsAndFullRange) {
    for (const SignedCase &c : signed_accepted)
        EXPECT_EQ(parse_int_range(c.text, c.lower, c.upper), c.expected) << c.text;
    // The suffix scales the signed number as well: -(2 * 1024) = -2048.
    EXPECT_EQ(parse_int_ranged("-2k", 10, INT32_MIN, 0, dd_size_suffixes), -2048);
}

struct SignedFatalCase {
    const char *text;
    int32_t lower, upper;
    const char *message;
};

// One sign is taken off before the rest is parsed by the unsigned rules, so the message quotes
// what remains: --5 reports -5, and a lone minus reports an empty text. A magnitude beyond the
// type is reported against 0..2147483647, or 0..2147483648 after a minus. Only a number that
// passes this step is held against the caller's bounds, and then it is quoted with its sign.
const SignedFatalCase signed_rejected[] = {
    {"--5", INT32_MIN, INT32_MAX, "invalid number '-5'"},
    {"+-5", INT32_MIN, INT32_MAX, "invalid number '-5'"},
    {"-", INT32_MIN, INT32_MAX, "invalid number ''"},
    {"- 5", INT32_MIN, INT32_MAX, "invalid number ' 5'"},
    {"2147483648", INT32_MIN, INT32_MAX, "number 2147483648 is not in 0\\.\\.2147483647 range"},
    {"-2147483649", INT32_MIN, INT32_MAX, "number 2147483649 is not in 0\\.\\.2147483648 range"},
    {"-5", 0, 10, "number -5 is not in 0\\.\\.10 range"},
    {"11", -10, 10, "number 11 is not in -10\\.\\.10 range"},
};

TEST(StrictSignedDeathTest, RejectsWithExactMessage) {
    invoked_name = "conv";
    for (const SignedFatalCase &c : signed_rejected)
        EXPECT_EXIT(parse_int_range(c.text, c.lower, c.upper), ExitedWithCode(1),
                    std::string("^conv: ") + c.message + "\n$")
            << c.text;
}

TEST(StrictWrappers, ApplyTheirRanges) {
    EXPECT_EQ(parse_uint16("65535"), 65535);
    EXPECT_EQ(parse_nonneg_int("2147483647"), INT32_MAX);
    EXPECT_EQ(parse_uint_base("1f", 16), 31u);
    EXPECT_EQ(parse_uint_sfx("1M", dd_size_suffixes), 1048576u);
    // A range of a single value is valid, because both ends are included.
    EXPECT_EQ(parse_uint_range("7", 7, 7), 7u);
}

TEST(StrictWrappersDeathTest, ReportTheirRanges) {
    invoked_name = "conv";
    EXPECT_EXIT(parse_uint16("65536"), ExitedWithCode(1),
                "^conv: number 65536 is not in 0\\.\\.65535 range\n$");
    EXPECT_EXIT(parse_nonneg_int("2147483648"), ExitedWithCode(1),
                "^conv: number 2147483648 is not in 0\\.\\.2147483647 range\n$");
    // A minus is bad text here, not a number below the range, so the message differs from the one
    // for 2147483648.
    EXPECT_EXIT(parse_nonneg_int("-1"), ExitedWithCode(1), "^conv: invalid number '-1'\n$");
    EXPECT_EXIT(parse_uint_base("1g", 16), ExitedWithCode(1), "^conv: invalid number '1g'\n$");
    EXPECT_EXIT(parse_uint(" 1"), ExitedWithCode(1), "^conv: invalid number ' 1'\n$");
}

// Lenient converters: value, errno and how far the number reached.
template <typename T>
struct LenientCase {
    const char *text;
    int base;
    T value;
    // Expected errno: 0 when the whole text is a number, EINVAL when a number is followed by a
    // separator, ERANGE when there is no usable number or it is too large.
    int error;
    int end;  // offset of the end position, -1 when not checked
};

// The character after the digits decides the outcome. A comma or blank keeps the value 12 and sets
// EINVAL with the end at offset 2, whereas a letter, as in 12a, spoils the whole text and gives
// UINT32_MAX with ERANGE. UINT32_MAX is also a valid result, so only errno separates 4294967295
// from 4294967296. In base 16 the 0x prefix is skipped and counted in the end offset.
const LenientCase<uint32_t> ulong_cases[] = {
    {"12", 10, 12, 0, 2},
    {"12,", 10, 12, EINVAL, 2},
    {"12 34", 10, 12, EINVAL, 2},
    {"12a", 10, UINT32_MAX, ERANGE, -1},
    {"", 10, UINT32_MAX, ERANGE, -1},
    {"-1", 10, UINT32_MAX, ERANGE, -1},
    {"+1", 10, UINT32_MAX, ERANGE, -1},
    {" 1", 10, UINT32_MAX, ERANGE, -1},
    {"z", 10, UINT32_MAX, ERANGE, -1},
    {"4294967295", 10, UINT32_MAX, 0, 10},
    {"4294967296", 10, UINT32_MAX, ERANGE, 10},
    {"4294967296,", 10, UINT32_MAX, ERANGE, -1},
    {"ff", 16, 255, 0, 2},
    {"0x10", 16, 16, 0, 4},
};

TEST(Lenient, UnsignedLongStaysThirtyTwoBit) {
    for (const auto &c : ulong_cases) {
        char *end = nullptr;
        // A value no row expects: the converter has to store errno itself, including 0 on success,
        // which is the opposite of the strict parsers.
        errno = 12345;
        EXPECT_EQ(text_to_ulong(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
        if (c.end >= 0) {
            EXPECT_EQ(end, c.text + c.end) << c.text;
        }
    }
}

// Bad text gives -1 with ERANGE, while overflow gives the nearest limit, so 2147483648 becomes
// INT32_MAX. The end offset counts the sign: -12 ends at 3. A leading plus is refused here,
// although parse_int_range accepts it.
const LenientCase<int32_t> long_cases[] = {
    {"-12", 10, -12, 0, 3},
    {"12", 10, 12, 0, 2},
    {"-2147483648", 10, INT32_MIN, 0, 11},
    {"2147483647", 10, INT32_MAX, 0, 10},
    {"2147483648", 10, INT32_MAX, ERANGE, 10},
    {"-2147483649", 10, INT32_MIN, ERANGE, 11},
    {"7 ", 10, 7, EINVAL, 1},
    {"-7/", 10, -7, EINVAL, 2},
    {"--1", 10, -1, ERANGE, -1},
    {"+1", 10, -1, ERANGE, -1},
    {"-", 10, -1, ERANGE, -1},
    // A sign followed by no digit is bad text, not zero followed by a separator.
    {"-x", 10, -1, ERANGE, -1},
    {"-ff", 16, -255, 0, 3},
};

TEST(Lenient, SignedLongStaysThirtyTwoBit) {
    for (const auto &c : long_cases) {
        char *end = nullptr;
        errno = 12345;
        EXPECT_EQ(text_to_long(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
        if (c.end >= 0) {
            EXPECT_EQ(end, c.text + c.end) << c.text;
        }
    }
}

TEST(Lenient, SixtyFourBitForms) {
    // 5000000000 does not fit in 32 bits, so this row would fail if the 64-bit form went through
    // the narrower one. The colon ends the number at offset 10 and sets EINVAL.
    const LenientCase<int64_t> llong_cases[] = {
        {"9223372036854775807", 10, INT64_MAX, 0, 19},
        {"-9223372036854775808", 10, INT64_MIN, 0, 20},
        {"9223372036854775808", 10, INT64_MAX, ERANGE, 19},
        {"5000000000:", 10, 5000000000LL, EINVAL, 10},
        {"5k", 10, -1, ERANGE, -1},
        {"", 10, -1, ERANGE, -1},
    };
    for (const auto &c : llong_cases) {
        char *end = nullptr;
        EXPECT_EQ(text_to_llong(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
        if (c.end >= 0) {
            EXPECT_EQ(end, c.text + c.end) << c.text;
        }
    }
    // Errno is not preset in this loop. The row for 5000000000 expects 0 right after a row that
    // left ERANGE, so it also checks that success clears errno.
    const LenientCase<uint64_t> ullong_cases[] = {
        {"18446744073709551615", 10, UINT64_MAX, 0, 20},
        {"18446744073709551616", 10, UINT64_MAX, ERANGE, 20},
        {"5000000000", 10, 5000000000ULL, 0, 10},
        {"-1", 10, UINT64_MAX, ERANGE, -1},
    };
    for (const auto &c : ullong_cases) {
        char *end = nullptr;
        EXPECT_EQ(text_to_ullong(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(errno, c.error) << c.text;
        if (c.end >= 0) {
            EXPECT_EQ(end, c.text + c.end) << c.text;
        }
    }
    errno = 0;
    EXPECT_EQ(text_to_ulong("7", nullptr, 10), 7u);  // the end position is optional
}

struct SizeCase {
    uint64_t value;
    const char *expected;
};

const SizeCase size_cases[] = {
    {0, "    0"},
    {7, "    7"},
    {99999, "99999"},
    {100000, "97.6m"},
    {102400, " 100m"},
    {5242880, "5120m"},
    {10240000, " 9.7g"},
    {100000000, "95.3g"},
    {1073741824, "1024g"},
    {UINT64_MAX, "15.9z"},  // the times ten must not wrap for the largest values
};

TEST(SizeFormat, WritesExactlyFiveColumns) {
    for (const SizeCase &c : size_cases) {
        char buffer[8];
        // The filler shows where writing stops. It must be a character that the formatter does not
        // produce.
        memset(buffer, '#', sizeof buffer);
        // The unit string is indexed by the number of divisions: a blank for none, m for one, g
        // for two, up to z for the six that UINT64_MAX needs.
        format_size_5col(c.value, buffer, " mgtpezy");
        EXPECT_EQ(std::string(buffer, 5), c.expected) << c.value;
        // No terminator is written after the five columns, which is why the line above builds its
        // string with an explicit length.
        EXPECT_EQ(buffer[5], '#') << c.value;
    }
}

// The value is 64 bits wide so that one row type can hold both 4294967295 and negative numbers;
// each loop casts it to the type under test.
struct DigitsCase {
    int64_t value;
    unsigned size;
    const char *expected;
};

// One byte of the size is kept back: size 4 leaves room for three digits, so 12345 becomes 123.
// Sizes 1 and 0 both give empty text, so the subtraction must not wrap at 0.
const DigitsCase digits_cases[] = {
    {0, 12, "0"},
    {12345, 12, "12345"},
    {12345, 4, "123"},  // the last digits are dropped when room is short
    {4294967295u, 11, "4294967295"},
    {7, 1, ""},
    {7, 0, ""},
};

// The sign uses up room too: -123 with size 3 has two usable columns, which hold the minus and the
// 1.
const DigitsCase signed_digits_cases[] = {
    {-5, 12, "-5"},
    {INT32_MIN, 12, "-2147483648"},
    {-123, 3, "-1"},
    {-1, 1, ""},
    {42, 12, "42"},
};

TEST(IntegerText, DigitsRespectTheRoom) {
    for (const DigitsCase &c : digits_cases) {
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        char *end = uint_to_digits(static_cast<uint32_t>(c.value), buffer, c.size);
        EXPECT_EQ(std::string(buffer, end), c.expected) << c.value << "/" << c.size;
        // The returned pointer is one past the last character, and the filler there shows that the
        // function adds no terminator. A caller needing a C string must store it, which is what
        // the byte kept back allows.
        EXPECT_EQ(*end, '#');
    }
    for (const DigitsCase &c : signed_digits_cases) {
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        char *end = int_to_digits(static_cast<int32_t>(c.value), buffer, c.size);
        EXPECT_EQ(std::string(buffer, end), c.expected) << c.value << "/" << c.size;
        EXPECT_EQ(*end, '#');
    }
}

TEST(IntegerText, SharesOneStaticBuffer) {
    const char *a = uint_to_text(4294967295u);
    // The text has to be checked before the next conversion, because int_to_text overwrites the
    // same buffer.
    EXPECT_STREQ(a, "4294967295");
    const char *b = int_to_text(INT32_MIN);
    EXPECT_STREQ(b, "-2147483648");
    // Compares the two addresses, not the texts. A caller therefore cannot use two results in one
    // expression.
    EXPECT_EQ(a, b);
}

TEST(Signals, NumbersFromNamesAndDigits) {
    // Names match in either case, with or without SIG, and EXIT stands for 0. Plain digits are
    // returned without checking that such a signal exists, as 99 shows. Everything else gives -1,
    // including SIG with no name after it and a number with a sign or trailing letter.
    const struct {
        const char *text;
        int number;
    } cases[] = {
        {"9", 9},         {"kill", SIGKILL}, {"SIGkill", SIGKILL}, {"sigterm", SIGTERM},
        {"exit", 0},      {"SIGEXIT", 0},    {"usr1", SIGUSR1},    {"Bus", SIGBUS},
        {"sys", SIGSYS},  {"99", 99},        {"bogus", -1},        {"SIGbogus", -1},
        {"SIG", -1},      {"", -1},          {"9x", -1},           {"-9", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(signal_number(c.text), c.number) << c.text;
}

// The names sit at this processor family's own numbers, whatever they are.
TEST(Signals, NamesAtThePlatformNumbers) {
    // Each row is checked in both directions. On Linux SIGPOLL and SIGIO share a number, so its
    // row also fixes which of the two names is reported.
    const struct {
        int number;
        const char *name;
    } cases[] = {
        {0, "EXIT"},         {SIGHUP, "HUP"},     {SIGBUS, "BUS"},     {SIGUSR1, "USR1"},
        {SIGUSR2, "USR2"},   {SIGCHLD, "CHLD"},   {SIGCONT, "CONT"},   {SIGSTOP, "STOP"},
        {SIGTSTP, "TSTP"},   {SIGVTALRM, "VTALRM"}, {SIGWINCH, "WINCH"}, {SIGPOLL, "POLL"},
        {SIGPWR, "PWR"},     {SIGSYS, "SYS"},     {SIGXFSZ, "XFSZ"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(signal_name(c.number), c.name) << c.number;
        EXPECT_EQ(signal_number(c.name), c.number) << c.name;
    }
    // A number without a name comes back as its decimal text instead of a null pointer, so the
    // result can be printed directly.
    EXPECT_STREQ(signal_name(32), "32");
    EXPECT_STREQ(signal_name(-1), "-1");
}

#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__) || \
    defined(__powerpc__)
// Families with the common numbering: the classic table, STKFLT at 16.
TEST(Signals, CommonNumbering) {
    EXPECT_STREQ(signal_name(16), "STKFLT");
    EXPECT_STREQ(signal_name(26), "VTALRM");
    EXPECT_STREQ(signal_name(31), "SYS");
}
#endif

TEST(Signals, ListsOneThroughThirtyOneInNumberOrder) {
    testing::internal::CaptureStdout();
    print_signal_list();
    // Text may still sit in the stdio buffer, and it has to reach the captured descriptor before
    // the capture is read.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // The full comparison below builds its expectation with signal_name, so this literal start and
    // the line count guard against both functions being wrong in the same way.
    EXPECT_EQ(out.substr(0, 8), "HUP\nINT\n");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 31);
    std::string expected;
    // Starts at 1 because 0 is the pseudo signal EXIT, which the list leaves out.
    for (int i = 1; i < 32; i++) expected += std::string(signal_name(i)) + "\n";
    EXPECT_EQ(out, expected);
}

// Each word ends in a zero byte, and the literal's own terminator adds the empty word that marks
// the end of the list. A new word starting with a digit from 0 to 7 would be read as part of the
// octal escape before it.
constexpr char keywords[] = "add\0delete\0del\0show\0";

TEST(WordLists, ExactPrefixAndNth) {
    EXPECT_EQ(word_index_in_list(keywords, "add"), 0);
    EXPECT_EQ(word_index_in_list(keywords, "del"), 2);
    EXPECT_EQ(word_index_in_list(keywords, "de"), -1);
    EXPECT_EQ(word_index_in_list(keywords, ""), -1);
    // The prefix search does not prefer an exact match: delete at index 1 comes before del at
    // index 2, so word order in a list matters.
    EXPECT_EQ(prefix_index_in_list(keywords, "del"), 1);  // first match wins
    EXPECT_EQ(prefix_index_in_list(keywords, "sh"), 3);
    // An empty text begins every word, yet it must be reported as no match.
    EXPECT_EQ(prefix_index_in_list(keywords, ""), -1);
    EXPECT_EQ(prefix_index_in_list(keywords, "adds"), -1);
    EXPECT_STREQ(nth_word_in_list(keywords, 0), "add");
    EXPECT_STREQ(nth_word_in_list(keywords, 3), "show");
    EXPECT_STREQ(nth_word_in_list(keywords, 4), "");
    // An index far past the end must stop at the closing empty word instead of reading on beyond
    // the array.
    EXPECT_STREQ(nth_word_in_list(keywords, 9), "");
}

}  // namespace
