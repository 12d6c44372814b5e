// The one-pass matcher grep uses for simple basic expressions must give regexec's answer
// for every expression it takes, and must refuse what regcomp would read otherwise.
#include <gtest/gtest.h>

#include <random>
#include <regex.h>
#include <string>
#include <string_view>
#include <vector>

#include "textutils/simple_bre.h"

namespace {

using namespace std::string_view_literals;

// regexec sees the line up to its first NUL.
bool regexec_matches(const std::string &pattern, bool fold, const std::string &line) {
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_NOSUB | (fold ? REG_ICASE : 0)) != 0) return false;
    bool found = regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

struct MatchCase {
    const char *pattern;
    bool fold;
    std::string_view line;
    bool matches;
};

const MatchCase match_cases[] = {
    {"", false, "", true},
    {"^$", false, "", true},
    {"^$", false, "x", false},
    {"a*", false, "b", true},
    {"^a*$", false, "aab", false},
    {"x[^e]y", true, "xEy", false},
    {"[A-Z]", true, "q", true},
    {"[[:upper:]]x", true, "ax", true},
    {"[]a]", false, "]", true},
    {"[^]a]", false, "]", false},
    {"[a-]", false, "-", true},
    {"a\\.b", false, "axb", false},
    {"a\\*", false, "a*", true},
    {"[\\]", false, "\\", true},
    {".", false, "\xe9", true},
    {"[^a]", false, "\xe9", true},
    {"\xe9", true, "\xc9", false},
    {"b*c$", false, "abbc", true},
    {"^ab*c", false, "xabc", false},
    // A NUL ends the line, as it does for regexec.
    {"b", false, "a\0b"sv, false},
    {"a$", false, "a\0b"sv, true},
    {"^a*$", false, "aa\0b"sv, true},
    {"[^a]", false, "\0"sv, false},
    {".*", false, "\0"sv, true},
};

TEST(SimpleBre, table_of_matches) {
    for (const MatchCase &c : match_cases) {
        SimpleBre bre;
        ASSERT_TRUE(parse_simple_bre(c.pattern, c.fold, &bre)) << c.pattern;
        std::string line(c.line);
        EXPECT_EQ(simple_bre_matches(bre, line.data(), line.size()), c.matches)
            << c.pattern << " on " << line;
        EXPECT_EQ(regexec_matches(c.pattern, c.fold, line), c.matches) << c.pattern;
        free_simple_bre(&bre);
    }
}

// Invalid in regcomp, or read by it in a way this matcher does not model.
constexpr const char *refused[] = {
    "*a",    "^*a",    "a**",     "a^b",     "a$b",     "\\(a\\)", "a\\{2\\}", "a\\+",
    "\\1",   "[a",     "[z-a]",   "[a-c-e]", "[[.a.]]", "[[=a=]]", "[[:foo:]]", "\\n",
    "a\\",   "[--z]",  "[a--]",   "[[-z]",   "[]-a]",
};

// Ranges that mix letters with other bytes or with the other case, read without regard to
// case: C libraries differ there.
constexpr const char *refused_folded[] = {"[B-b]", "[A-a]", "[0-_]", "[!-A]", "[a-~]"};

TEST(SimpleBre, refuses_what_it_does_not_model) {
    SimpleBre bre;
    for (const char *pattern : refused)
        EXPECT_FALSE(parse_simple_bre(pattern, false, &bre)) << pattern;
    for (const char *pattern : refused_folded) {
        EXPECT_FALSE(parse_simple_bre(pattern, true, &bre)) << pattern;
        EXPECT_TRUE(parse_simple_bre(pattern, false, &bre)) << pattern;
    }
    EXPECT_TRUE(parse_simple_bre("[a-f][C-X][!-/][0-9]", true, &bre));
}

// Random expressions of the accepted atoms against random lines.
TEST(SimpleBre, agrees_with_regexec) {
    const char *atoms[] = {
        "a",     "b",    "A",     ".",     "*",     "[ab]",  "[^a]",        "[]a]",
        "[a-c]", "^",    "$",     "\\.",   "\\*",   "[.]",   "1",           "-",
        "]",     "[]-a]", "[^]b]", "[a-]",  "\\[",   "[B-b]", "[[:upper:]]", "[[:digit:]]",
        "\xe9",  "[\xe0-\xef]",  "[0-_]", "[A-Z]", "[[:lower:]]", "[^[:alpha:]]",
    };
    // The last lines are longer, and may hold the NUL that ends the array: it ends the line.
    const char alphabet[] = "abcAB1.-*]^$[\xe9\xc9";
    std::mt19937 rng(3);
    std::vector<std::string> lines;
    for (int k = 0; k < 60; k++) {
        std::string line(rng() % (k < 50 ? 10 : 40), ' ');
        for (char &c : line) c = alphabet[rng() % (k < 55 ? sizeof alphabet - 1 : sizeof alphabet)];
        lines.push_back(line);
    }
    unsigned taken = 0;
    SimpleBre bre;
    for (int round = 0; round < 20000; round++) {
        std::string pattern;
        for (unsigned n = 1 + rng() % 5; n; n--) pattern += atoms[rng() % std::size(atoms)];
        bool fold = rng() % 2;
        if (!parse_simple_bre(pattern.c_str(), fold, &bre)) continue;
        taken++;
        regex_t re;
        int flags = REG_NOSUB | (fold ? REG_ICASE : 0);
        ASSERT_EQ(regcomp(&re, pattern.c_str(), flags), 0) << pattern;
        for (const std::string &line : lines) {
            bool expected = regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
            ASSERT_EQ(simple_bre_matches(bre, line.data(), line.size()), expected)
                << "pattern " << pattern << " fold " << fold << " line " << line;
        }
        regfree(&re);
    }
    free_simple_bre(&bre);
    EXPECT_GT(taken, 5000u);
}

// Expressions whose matcher meets far more states than it keeps: the table starts again
// after long quiet stretches, and is given up when it fills again soon. Both must still
// give regexec's answers.
TEST(SimpleBre, agrees_with_regexec_past_the_kept_states) {
    const char *patterns[] = {"a.........b", "[ab].*a......[^a]$", "^.*a.........$",
                              "a[ab]b[ab]a.a*.b.....c"};
    std::mt19937 rng(5);
    std::vector<std::string> lines;
    auto add_lines = [&](int count, size_t length, const char *alphabet, size_t size) {
        for (; count; count--) {
            std::string line(rng() % length, ' ');
            for (char &c : line) c = alphabet[rng() % size];
            lines.push_back(line);
        }
    };
    for (int stretch = 0; stretch < 5; stretch++) {
        add_lines(1200, 256, "cccccccb", 8);
        add_lines(8, 200, "abc", 3);
    }
    add_lines(400, 200, "abc", 3);
    SimpleBre bre;
    for (const char *pattern : patterns) {
        ASSERT_TRUE(parse_simple_bre(pattern, false, &bre)) << pattern;
        for (const std::string &line : lines)
            ASSERT_EQ(simple_bre_matches(bre, line.data(), line.size()),
                      regexec_matches(pattern, false, line))
                << "pattern " << pattern << " line " << line;
    }
    free_simple_bre(&bre);
}

}  // namespace
