// The shared backslash-escape decoder: which byte comes out and how much is consumed.
#include <gtest/gtest.h>

#include <cstring>

#include "core/escape.h"

namespace {

struct EscapeCase {
    const char *text;  // what follows the backslash
    char byte;
    unsigned consumed;
};

constexpr EscapeCase escape_cases[] = {
    {"n", '\n', 1},      {"t", '\t', 1},       {"a", '\a', 1},       {"b", '\b', 1},
    {"f", '\f', 1},      {"r", '\r', 1},       {"v", '\v', 1},       {"\\", '\\', 1},
    {"101", 'A', 3},     {"1012", 'A', 3},     {"0", '\0', 1},       {"0!", '\0', 1},
    {"7", '\7', 1},      {"08", '\0', 1},      {"377", '\377', 3},   {"400", ' ', 2},
    {"x41", 'A', 3},     {"x4142", 'A', 3},    {"xfF", '\377', 3},   {"x4", '\4', 2},
    {"xg", '\\', 0},     {"x", '\\', 0},       {"q", '\\', 0},       {"8", '\\', 0},
    {"", '\\', 0},       {"c", '\\', 0},       {"e", '\\', 0},       {"N", '\\', 0},
};

TEST(DecodeEscape, table_of_escapes) {
    for (const EscapeCase &c : escape_cases) {
        const char *cursor = c.text;
        char byte = decode_escape(&cursor);
        EXPECT_EQ(byte, c.byte) << "\\" << c.text;
        EXPECT_EQ(unsigned(cursor - c.text), c.consumed) << "\\" << c.text;
    }
}

TEST(DecodeEscape, walks_a_text_of_escapes) {
    // The caller's loop: each escape leaves the cursor on the text that follows it.
    const char *text = "x41x42101n";
    const char *cursor = text;
    std::string out;
    while (*cursor) out += decode_escape(&cursor);
    EXPECT_EQ(out, "ABA\n");
}

}  // namespace
