// The fixed-text search behind grep's prefilter: the first occurrence, exact or with ASCII
// letters folded, compared with a plain byte-by-byte search.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "textutils/text_search.h"

namespace {

using namespace std::string_view_literals;

bool same_byte(char hay, char text, bool fold) {
    auto h = static_cast<unsigned char>(hay), t = static_cast<unsigned char>(text);
    if (fold && h >= 'A' && h <= 'Z') h += 32;
    if (fold && t >= 'A' && t <= 'Z') t += 32;
    return h == t;
}

size_t plain_find(const std::string &hay, const std::string &text, bool fold) {
    for (size_t i = 0; i + text.size() <= hay.size(); i++) {
        size_t k = 0;
        while (k < text.size() && same_byte(hay[i + k], text[k], fold)) k++;
        if (k == text.size()) return i;
    }
    return std::string::npos;
}

size_t found_at(const std::string &hay, const std::string &text, bool fold) {
    unsigned char store[64];
    TextNeedle n = make_needle(text.data(), text.size(), fold, store);
    const char *hit = find_needle(n, hay.data(), hay.data() + hay.size());
    return hit ? size_t(hit - hay.data()) : std::string::npos;
}

struct SearchCase {
    std::string_view hay;
    std::string_view text;
    bool fold;
    size_t at;
};

constexpr size_t NONE = std::string::npos;
const SearchCase search_cases[] = {
    {""sv, "a"sv, false, NONE},
    {"abc"sv, ""sv, false, 0},
    {"abc"sv, "abcd"sv, false, NONE},
    {"xxAbC"sv, "abc"sv, true, 2},
    {"xxAbC"sv, "abc"sv, false, NONE},
    // Only letters fold: '@' and '`', '[' and '{', 0xC1 and 0xE1 differ by the same bit.
    {"@"sv, "`"sv, true, NONE},
    {"["sv, "{"sv, true, NONE},
    {"\xc1"sv, "\xe1"sv, true, NONE},
    {"\xe1"sv, "\xe1"sv, true, 0},
    {"a\nb"sv, "\nB"sv, true, 1},
    {"ab\0cd"sv, "\0c"sv, false, 2},
};

TEST(FindNeedle, table_of_cases) {
    for (const SearchCase &c : search_cases) {
        EXPECT_EQ(found_at(std::string(c.hay), std::string(c.text), c.fold), c.at)
            << c.hay << " / " << c.text;
    }
}

// Every length and alignment around the width of one probe step, near the end of the
// block too, where the wide scan hands over to the byte loop.
TEST(FindNeedle, agrees_with_plain_search) {
    std::mt19937 rng(7);
    constexpr std::string_view alphabet = "aAzZ@`[{\xc1\xe1\n\0"sv;
    for (int round = 0; round < 20000; round++) {
        std::string hay(rng() % 80, ' '), text(1 + rng() % 9, ' ');
        for (char &c : hay) c = alphabet[rng() % alphabet.size()];
        for (char &c : text) c = alphabet[rng() % (round % 2 ? 4 : alphabet.size())];
        bool fold = rng() % 2;
        ASSERT_EQ(found_at(hay, text, fold), plain_find(hay, text, fold))
            << "hay " << hay << " text " << text << " fold " << fold;
    }
}

TEST(FindNeedle, finds_the_first_of_many) {
    std::string hay(100000, 'x');
    hay.replace(70001, 3, "NEE");
    hay.replace(90000, 3, "nee");
    EXPECT_EQ(found_at(hay, "nee", true), 70001u);
    EXPECT_EQ(found_at(hay, "nee", false), 90000u);
    EXPECT_EQ(found_at(hay, "xN", false), 70000u);
}

// Every length and place of the byte around the width of one step, and none at all.
TEST(FindLastByte, agrees_with_plain_search) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; round++) {
        std::string hay(rng() % 80, 'x');
        unsigned rare = round % 2 ? 4 : 40;  // one byte in `rare` is not 'x'
        for (char &c : hay) c = rng() % rare ? 'x' : "\n\0\xff"[rng() % 3];
        const char *hit = find_last_byte(hay.data(), hay.data() + hay.size(), '\n');
        ASSERT_EQ(hit ? size_t(hit - hay.data()) : std::string::npos, hay.rfind('\n')) << hay;
    }
}

}  // namespace
