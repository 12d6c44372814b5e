// Checks the shared option parser against the real option strings of the applets: implied,
// cleared and conflicting letters, argument kinds, counters, operand counts and usage exits.
#include "core/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/diag.h"

// The parser's copies and list nodes live until the process ends, by design; a leak report
// for them under the sanitizer build would be noise.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

using testing::ExitedWithCode;

// A fresh, writable, NULL-terminated argument vector; getopt may permute it.
char **make_argv(std::initializer_list<const char *> words) {
    // The extra slot holds the terminating null pointer. The copies are needed because the words
    // arrive as string literals, which must not be written to.
    auto **argv = new char *[words.size() + 1];
    size_t i = 0;
    for (const char *w : words) argv[i++] = strdup(w);
    argv[i] = nullptr;
    return argv;
}

// The bits the letters own in an option_spec: the i-th letter owns bit i.
uint32_t bits_of(const char *spec, const char *letters) {
    // The prefixes come off in this order because an exclamation mark, when present, stands before
    // the plus or minus. Neither owns a bit, so counting them would shift every letter. In
    // "!b:c:f:d:sn" the letters b, c, f, d, s and n own bits 0 to 5, and "fd" gives 0xC.
    if (*spec == '!') spec++;
    if (*spec == '+' || *spec == '-') spec++;
    uint32_t bits = 0;
    for (unsigned i = 0; *spec; i++) {
        // A letter that the spec lacks adds no bit and raises no complaint, so a typing slip in an
        // expected string shows up only as a mismatch. The shift also limits a spec to 32 letters.
        if (strchr(letters, *spec)) bits |= 1u << i;
        spec++;
        while (*spec == ':') spec++;
    }
    return bits;
}

// Every destination kind fits one slot; slots are handed out in order to the parser.
union Slot {
    // The option's kind decides which member is meaningful, and a test has to read the one the
    // parser wrote. For grep, slot 0 is a list (-e) and slot 2 a number (-m); for tar, slots 2 and
    // 3 are counters.
    char *text;
    OptionListNode *list;
    unsigned number;
    int counter;
};

// The slot index is the position among the destinations, not among the letters. Options that store
// nothing take no slot, so in ping's slots -w is number 2 and -W number 3.
struct Slots {
    Slot s[8];
    // Zeroing lets a test tell a destination that was left alone from one that was filled: a bare
    // -I must still show a null text, and tar counters that were not counted must read 0.
    Slots() { memset(s, 0, sizeof s); }
};

// Parses with the applet's own spec and rules and returns the option bits. On a bad command line
// it does not return but ends the process, so such input belongs inside a death test.
uint32_t parse(const OptionStrings &opts, char **argv, Slots &slots) {
    // Error and usage texts are built from this name, as in "Usage: cut " or "ping: invalid number
    // 'x'", so it has to be set before parsing starts.
    invoked_name = opts.applet;
    // All eight slots are passed whatever the spec needs; the ones beyond its destinations simply
    // stay zero.
    return PARSE_APPLET_OPTIONS(argv, opts, (void *)&slots.s[0], (void *)&slots.s[1],
                                (void *)&slots.s[2], (void *)&slots.s[3], (void *)&slots.s[4],
                                (void *)&slots.s[5], (void *)&slots.s[6], (void *)&slots.s[7]);
}

// Copies the texts from head to tail, so comparing the result with a vector checks order as well
// as content. A null list gives an empty vector.
std::vector<std::string> list_texts(const OptionListNode *node) {
    std::vector<std::string> texts;
    for (; node; node = node->next) texts.emplace_back(node->text);
    return texts;
}

struct AcceptCase {
    const char *name;
    OptionStrings opts;
    // The first word is the applet name, as in a real argument vector, and it is counted in
    // size().
    std::initializer_list<const char *> args;
    const char *letters;  // the bits expected back
    int operands;
};

// Rule forms no applet uses today, spelled out to pin the rule language down.
constexpr OptionStrings PRESET{"cat", "ab", "a-"};
// The question mark makes b or c a companion that -a demands: -a -c passes, -a alone ends in
// usage, and -b without -a is fine.
constexpr OptionStrings REQUIRES{"cat", "abc", "a?bc"};
// The letter clears its own bit when it is already set: one -a gives the bit, a second takes it
// away again.
constexpr OptionStrings TOGGLE{"cat", "ab", "a-a"};
// A letter named in a rule stands for its own bit, not for what its own rule implies.
constexpr OptionStrings CHAINED{"cat", "abcd", "ab:ca:d-a"};

// The expected letters include implied bits and leave out cleared ones. Clearing can be one-sided:
// grep -n -c gives only c, while -c -n keeps both, because -n does not clear c. In the CHAINED
// rows, -c brings a but not the b that a implies, and -a -d removes a but leaves the b that came
// with it.
const AcceptCase accepted[] = {
    {"rm_i_then_f_keeps_f", OPTS_RM, {"rm", "-i", "-f", "x"}, "f", 1},
    {"rm_f_then_i_keeps_i", OPTS_RM, {"rm", "-f", "-i", "x"}, "i", 1},
    {"rm_cluster_last_wins", OPTS_RM, {"rm", "-if", "x"}, "f", 1},
    {"cp_a_sets_p_d_R", OPTS_CP, {"cp", "-a", "s", "d"}, "apdR", 2},
    {"cp_r_sets_R_d", OPTS_CP, {"cp", "-r", "s", "d"}, "rRd", 2},
    {"cp_H_sets_L", OPTS_CP, {"cp", "-H", "s", "d"}, "HL", 2},
    {"cp_l_alone", OPTS_CP, {"cp", "-l", "s", "d", "e"}, "l", 3},
    {"chmod_two_operands", OPTS_CHMOD, {"chmod", "-R", "755", "f"}, "R", 2},
    {"cut_one_list", OPTS_CUT, {"cut", "-b", "1-3", "-s", "f"}, "bs", 1},
    {"du_H_then_L", OPTS_DU, {"du", "-H", "-L"}, "L", 0},
    {"du_L_then_H", OPTS_DU, {"du", "-L", "-H"}, "H", 0},
    {"du_s_then_d", OPTS_DU, {"du", "-s", "-d", "1"}, "d", 0},
    {"du_d_then_s", OPTS_DU, {"du", "-d", "1", "-s"}, "s", 0},
    {"grep_c_clears_n", OPTS_GREP, {"grep", "-n", "-c", "x"}, "c", 1},
    {"grep_n_after_c", OPTS_GREP, {"grep", "-c", "-n", "x"}, "cn", 1},
    {"date_d_alone", OPTS_DATE, {"date", "-d", "now"}, "d", 0},
    {"tar_xvf_without_dash", OPTS_TAR, {"tar", "xvf", "a.tar"}, "xvf", 0},
    {"tar_only_first_prefixed", OPTS_TAR, {"tar", "tf", "a.tar", "member"}, "tf", 1},
    {"tar_dashed", OPTS_TAR, {"tar", "-x", "-f", "a.tar"}, "xf", 0},
    {"tftp_get", OPTS_TFTP, {"tftp", "-g", "-r", "f", "host"}, "gr", 1},
    {"tftp_put", OPTS_TFTP, {"tftp", "-p", "-l", "f", "host"}, "pl", 1},
    {"ping_one_host", OPTS_PING, {"ping", "-c", "3", "host"}, "c", 1},
    {"top_words_without_dash", OPTS_TOP, {"top", "d3", "b"}, "db", 0},
    {"mount_two_operands", OPTS_MOUNT, {"mount", "-o", "ro", "dev", "dir"}, "o", 2},
    {"mount_no_operands", OPTS_MOUNT, {"mount"}, "", 0},
    {"watchdog_one_device", OPTS_WATCHDOG, {"watchdog", "-F", "/dev/watchdog"}, "F", 1},
    {"wget_one_url", OPTS_WGET, {"wget", "-q", "http://h/"}, "q", 1},
    {"getopt_plus_stops_at_operand", OPTS_GETOPT, {"getopt", "-o", "ab", "x", "-q"}, "o", 2},
    {"cat_no_rules", OPTS_CAT, {"cat", "-u", "a", "b", "c"}, "u", 3},
    {"preset_bit_without_option", PRESET, {"cat", "-b"}, "ab", 0},
    {"requires_met", REQUIRES, {"cat", "-a", "-c"}, "ac", 0},
    {"requires_unused", REQUIRES, {"cat", "-b"}, "b", 0},
    {"shared_bit_toggles_on", TOGGLE, {"cat", "-a"}, "a", 0},
    {"shared_bit_toggles_off", TOGGLE, {"cat", "-a", "-a"}, "", 0},
    {"implied_letter_brings_only_its_bit", CHAINED, {"cat", "-c"}, "ac", 0},
    {"cleared_letter_takes_only_its_bit", CHAINED, {"cat", "-a", "-d"}, "bd", 0},
};

// The checks are non-fatal and carry the row's name, so one bad row does not hide the rows after
// it.
TEST(ParseOptions, ReturnsBitsAndLeavesOperands) {
    for (const AcceptCase &c : accepted) {
        char **argv = make_argv(c.args);
        Slots slots;
        uint32_t bits = parse(c.opts, argv, slots);
        EXPECT_EQ(bits, bits_of(c.opts.spec, c.letters)) << c.name;
        EXPECT_EQ(last_option_bits, bits) << c.name;
        // Both numbers count the applet name: for rm -i -f x the size is 4 and optind ends at 3,
        // which leaves one operand. As the rows share one process, this also depends on every
        // parse starting getopt's scan afresh.
        EXPECT_EQ(static_cast<int>(c.args.size()) - optind, c.operands) << c.name;
    }
}

struct RejectCase {
    const char *name;
    OptionStrings opts;
    std::initializer_list<const char *> args;
    // The pattern is searched for anywhere in the output unless it is anchored. With the POSIX
    // expressions gtest uses by default on Linux, a dot also matches a newline, so ".*" can span
    // from getopt's message to the usage text.
    const char *message;  // regular expression for standard error
};

// Rule violations and unknown letters end in the usage text. A bad number prints one line instead,
// and the anchors in those rows make sure that nothing else is printed. 2147483648 is the first
// value above the accepted range; 2147483647 is accepted in a test below.
const RejectCase rejected[] = {
    {"cut_b_twice", OPTS_CUT, {"cut", "-b", "1", "-b", "2", "f"}, "multi-call binary\n\nUsage: cut "},
    {"cut_b_and_c", OPTS_CUT, {"cut", "-b", "1", "-c", "2", "f"}, "Usage: cut "},
    {"cut_f_then_b", OPTS_CUT, {"cut", "-f2", "-b1"}, "Usage: cut "},
    {"cut_missing_argument", OPTS_CUT, {"cut", "-b"}, "option requires an argument.*Usage: cut "},
    {"cp_l_and_s", OPTS_CP, {"cp", "-l", "-s", "a", "b"}, "Usage: cp "},
    {"cp_one_operand", OPTS_CP, {"cp", "-a", "a"}, "Usage: cp "},
    {"date_d_and_s", OPTS_DATE, {"date", "-s", "x", "-d", "y"}, "Usage: date "},
    {"date_R_and_I", OPTS_DATE, {"date", "-R", "-I"}, "Usage: date "},
    {"rm_unknown_letter", OPTS_RM, {"rm", "-z", "x"}, "invalid option.*Usage: rm "},
    {"tar_neither_t_nor_x", OPTS_TAR, {"tar", "f", "a.tar"}, "Usage: tar "},
    {"tar_both_t_and_x", OPTS_TAR, {"tar", "txf", "a.tar"}, "Usage: tar "},
    {"tar_x_then_t", OPTS_TAR, {"tar", "-x", "-t"}, "Usage: tar "},
    {"tftp_neither", OPTS_TFTP, {"tftp", "-r", "f", "host"}, "Usage: tftp "},
    {"tftp_both", OPTS_TFTP, {"tftp", "-g", "-p", "host"}, "Usage: tftp "},
    {"ping_no_host", OPTS_PING, {"ping", "-c", "1"}, "Usage: ping "},
    {"ping_two_hosts", OPTS_PING, {"ping", "a", "b"}, "Usage: ping "},
    {"ping_q_and_v", OPTS_PING, {"ping", "-q", "-v", "a"}, "Usage: ping "},
    {"mount_three_operands", OPTS_MOUNT, {"mount", "a", "b", "c"}, "Usage: mount "},
    {"watchdog_no_device", OPTS_WATCHDOG, {"watchdog", "-t", "5"}, "Usage: watchdog "},
    {"watchdog_two_devices", OPTS_WATCHDOG, {"watchdog", "a", "b"}, "Usage: watchdog "},
    {"wget_no_url", OPTS_WGET, {"wget", "-q"}, "Usage: wget "},
    {"chmod_one_operand", OPTS_CHMOD, {"chmod", "755"}, "Usage: chmod "},
    {"preset_bit_given", PRESET, {"cat", "-a"}, "Usage: cat "},
    {"requires_unmet", REQUIRES, {"cat", "-a"}, "Usage: cat "},
    {"ping_count_not_a_number", OPTS_PING, {"ping", "-c", "x", "host"},
     "^ping: invalid number 'x'\n$"},
    {"ping_count_negative", OPTS_PING, {"ping", "-c", "-1", "host"},
     "^ping: invalid number '-1'\n$"},
    {"ping_count_too_big", OPTS_PING, {"ping", "-c", "2147483648", "host"},
     "^ping: number 2147483648 is not in 0\\.\\.2147483647 range\n$"},
    {"dmesg_size_with_suffix", OPTS_DMESG, {"dmesg", "-s", "10k"}, "^dmesg: invalid number '10k'\n$"},
};

// The suffix DeathTest makes gtest run this before the ordinary tests. Each parse runs in a child
// process, so neither its exit nor the globals it sets reach the parent.
TEST(ParseOptionsDeathTest, RejectsBadCommandLines) {
    for (const RejectCase &c : rejected) {
        char **argv = make_argv(c.args);
        Slots slots;
        EXPECT_EXIT(parse(c.opts, argv, slots), ExitedWithCode(1), c.message) << c.name;
    }
}

TEST(ParseOptions, BangPrefixReturnsAllOnesInsteadOfUsage) {
    // parse_options is called directly here, so the rules that normally come with the applet's
    // strings must be installed by hand.
    option_rules = OPTS_CUT.rules;
    char *b = nullptr, *c = nullptr, *f = nullptr, *d = nullptr;
    char **argv = make_argv({"cut", "-b", "1", "-b", "2"});
    // A marker value: a failed parse has to leave the bits of the last successful one untouched.
    last_option_bits = 0x1234;
    // Giving -b twice breaks cut's rules, as in the cut_b_twice row. With the prefix the caller
    // gets all bits set and keeps control instead of losing the process.
    EXPECT_EQ(parse_options(argv, "!b:c:f:d:sn", &b, &c, &f, &d), 0xFFFFFFFFu);
    EXPECT_EQ(last_option_bits, 0x1234u);

    // The same spec and rules must still work after the failure. The destinations follow the
    // spec's order b, c, f, d, not the order on the command line, where -d comes first.
    argv = make_argv({"cut", "-d", ",", "-f", "2", "file"});
    EXPECT_EQ(parse_options(argv, "!b:c:f:d:sn", &b, &c, &f, &d), bits_of("b:c:f:d:sn", "fd"));
    EXPECT_STREQ(f, "2");
    EXPECT_STREQ(d, ",");
    EXPECT_EQ(last_option_bits, bits_of("b:c:f:d:sn", "fd"));
}

// Repeatable options collect their arguments in a list. The interleaved -e and -f show that each
// option keeps its own list, and that repeating a letter still sets just one bit.
TEST(ParseOptions, ListsKeepCommandLineOrder) {
    char **argv = make_argv({"mount", "-o", "a", "-t", "ext2", "-o", "b", "dev", "dir"});
    Slots slots;  // o, t, O
    parse(OPTS_MOUNT, argv, slots);
    EXPECT_EQ(list_texts(slots.s[0].list), (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(slots.s[1].text, "ext2");
    EXPECT_STREQ(argv[optind], "dev");

    argv = make_argv({"grep", "-e", "x", "-f", "p1", "-e", "y", "-f", "p2", "-m", "7", "in"});
    Slots grep_slots;  // e, f, m
    uint32_t bits = parse(OPTS_GREP, argv, grep_slots);
    EXPECT_EQ(bits, bits_of(OPTS_GREP.spec, "efm"));
    EXPECT_EQ(list_texts(grep_slots.s[0].list), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(list_texts(grep_slots.s[1].list), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(grep_slots.s[2].number, 7u);
}

// An option with a plain text destination overwrites the earlier value, in contrast to the list
// options above: -m 700 -m 755 leaves "755".
TEST(ParseOptions, PlainArgumentsLastOneWins) {
    char **argv = make_argv({"mkdir", "-m", "700", "-m", "755", "d"});
    Slots slots;
    parse(OPTS_MKDIR, argv, slots);
    EXPECT_STREQ(slots.s[0].text, "755");

    // An optional argument is stored only when it is attached.
    argv = make_argv({"date", "-Iseconds"});
    Slots date_slots;  // s, d, r, I, D
    parse(OPTS_DATE, argv, date_slots);
    EXPECT_STREQ(date_slots.s[3].text, "seconds");
    argv = make_argv({"date", "-I"});
    Slots bare_slots;
    // The bit is set although the text stays null, so a caller needs the bit to tell a bare -I
    // from no -I at all.
    EXPECT_EQ(parse(OPTS_DATE, argv, bare_slots), bits_of(OPTS_DATE.spec, "I"));
    EXPECT_EQ(bare_slots.s[3].text, nullptr);
}

// The values include both ends of the accepted range, 0 and 2147483647.
TEST(ParseOptions, NumbersAreStoredConverted) {
    char **argv = make_argv({"ping", "-c", "2147483647", "-W", "0", "-w", "9", "host"});
    Slots slots;  // c, s, w, W, I
    parse(OPTS_PING, argv, slots);
    EXPECT_EQ(slots.s[0].number, 2147483647u);
    EXPECT_EQ(slots.s[2].number, 9u);
    EXPECT_EQ(slots.s[3].number, 0u);
}

// The first word is read as -tvvf, and its f takes the next word, a.tar, as argument. The v
// counter reaches 3, two from the cluster and one from the later -v, while v still owns a single
// bit.
TEST(ParseOptions, TarCountersAndOldStyleCluster) {
    char **argv = make_argv({"tar", "tvvf", "a.tar", "-v"});
    Slots slots;  // C, f, then the counters of t and v
    uint32_t bits = parse(OPTS_TAR, argv, slots);
    EXPECT_EQ(bits, bits_of(OPTS_TAR.spec, "tvf"));
    EXPECT_STREQ(slots.s[1].text, "a.tar");
    EXPECT_EQ(slots.s[2].counter, 1);
    EXPECT_EQ(slots.s[3].counter, 3);

    // A word that already has its dash is taken as it is. Neither t nor v is given, so both
    // counters keep their zero.
    argv = make_argv({"tar", "-xf", "a.tar", "m"});
    Slots dashed;
    parse(OPTS_TAR, argv, dashed);
    EXPECT_EQ(dashed.s[2].counter, 0);
    EXPECT_EQ(dashed.s[3].counter, 0);
    EXPECT_STREQ(argv[optind], "m");  // operands are not prefixed
}

// Each word without a dash gets one: d3 becomes -d3, which leaves "3" as the attached argument of
// d, and b becomes -b.
TEST(ParseOptions, TopPrefixesEveryWordWithoutDash) {
    char **argv = make_argv({"top", "d3", "b", "-n", "2"});
    Slots slots;  // d, n
    EXPECT_EQ(parse(OPTS_TOP, argv, slots), bits_of(OPTS_TOP.spec, "dbn"));
    EXPECT_STREQ(slots.s[0].text, "3");
    // A separate option argument gets the dash too; top removes it before converting.
    EXPECT_STREQ(slots.s[1].text, "-2");
}

// The rules live in a global that parsing reads but does not reset. With rm's rules a later -i
// clears f; with none installed, the same words return both bits.
TEST(ParseOptions, RulesPersistUntilChanged) {
    char **argv = make_argv({"rm", "-f", "-i", "x"});
    option_rules = OPTS_RM.rules;
    EXPECT_EQ(parse_options(argv, OPTS_RM.spec), bits_of(OPTS_RM.spec, "i"));
    EXPECT_EQ(option_rules, OPTS_RM.rules);
    // A new vector is built because the first parse may have permuted the old one.
    argv = make_argv({"rm", "-f", "-i", "x"});
    option_rules = nullptr;
    EXPECT_EQ(parse_options(argv, OPTS_RM.spec), bits_of(OPTS_RM.spec, "fi"));
}

}  // namespace
