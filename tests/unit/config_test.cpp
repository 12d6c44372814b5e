// Configuration-line reader, line readers and the small shared helpers.
#include "core/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/diag.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The limits allow zero to four tokens. The first delimiter character, '#', starts a comment and
// the rest separate tokens. Greedy last keeps later colons in the fourth field, so "/bin/sh -c
// a:b" stays whole.
constexpr unsigned INIT_FLAGS = cfg_token_limits(0, 4) | CFG_GREEDY_LAST;
constexpr const char *INIT_DELIMS = "#:";
// Exactly one token is wanted. Trimming and collapsing let indented or blank-padded names through,
// which the inittab flags would turn into empty tokens.
constexpr unsigned HOSTNAME_FLAGS =
    cfg_token_limits(1, 1) | CFG_COLLAPSE_DELIMS | CFG_TRIM_LEADING;
constexpr const char *HOSTNAME_DELIMS = "# \t";

// Backed by tmpfile, so the readers get a real stream that vanishes when closed. Writing by size
// rather than as a C string keeps an embedded NUL, and without the rewind the first read would
// start at the end.
FILE *memory_file(const std::string &text) {
    FILE *f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

// Builds a reader without going through cfg_open. The zeroed allocation makes line_number start at
// 0, which the line numbers expected below depend on. The caller passes the result to cfg_close.
CfgReader *reader_over(const std::string &text) {
    auto *parser = static_cast<CfgReader *>(checked_zalloc(sizeof(CfgReader)));
    parser->stream = memory_file(text);
    return parser;
}

// Every accepted line as its tokens, "-" for an empty slot.
std::vector<std::vector<std::string>> read_all_lines(const std::string &text, unsigned flags,
                                                     const char *delims) {
    std::vector<std::vector<std::string>> lines;
    CfgReader *parser = reader_over(text);
    // The maximum in the flags must not exceed these eight slots; the largest used with this
    // helper is four.
    char *tokens[8];
    // The low byte of the flags holds the maximum token count, here the number of slots to look
    // at.
    unsigned max = flags & 0xff;
    int count;
    // A return of 0 is the end of the input. Blank and comment lines don't end the loop, since the
    // reader passes over them itself.
    while ((count = cfg_next_line(parser, tokens, flags, delims)) > 0) {
        std::vector<std::string> line;
        // Reads slots beyond the count too, so the reader must have nulled them: "::askfirst"
        // gives three tokens and a "-" in the fourth place. Copying into strings lets the result
        // outlive the reader.
        for (unsigned i = 0; i < max; i++) line.push_back(tokens[i] ? tokens[i] : "-");
        line.push_back("n=" + std::to_string(count));
        lines.push_back(line);
    }
    cfg_close(parser);
    return lines;
}

using Lines = std::vector<std::vector<std::string>>;

// Leading colons produce empty tokens that count, so "::once:..." has four fields. Blanks are
// ordinary characters here: "cmd " keeps its trailing space and "  ::x:y" starts with a token of
// two spaces.
TEST(CfgNextLine, inittab_fields) {
    const struct {
        const char *text;
        Lines lines;
    } cases[] = {
        {"::sysinit:/etc/init.d/rcS\n", {{"", "", "sysinit", "/etc/init.d/rcS", "n=4"}}},
        {"tty1::respawn:/bin/sh -c a:b\n", {{"tty1", "", "respawn", "/bin/sh -c a:b", "n=4"}}},
        {"::once:run it# later\n", {{"", "", "once", "run it", "n=4"}}},
        {"::wait:cmd ", {{"", "", "wait", "cmd ", "n=4"}}},
        {"::askfirst\n", {{"", "", "askfirst", "-", "n=3"}}},
        {"a:b#c:d\n", {{"a", "b", "-", "-", "n=2"}}},
        {"# comment\n\n::restart:init\n", {{"", "", "restart", "init", "n=4"}}},
        {"::ctrlaltdel:reboot\n#::shutdown:x\n::shutdown:umount -a -r\n",
         {{"", "", "ctrlaltdel", "reboot", "n=4"}, {"", "", "shutdown", "umount -a -r", "n=4"}}},
        {"  ::x:y\n", {{"  ", "", "x", "y", "n=4"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_all_lines(c.text, INIT_FLAGS, INIT_DELIMS), c.lines) << c.text;
}

// With a maximum of one and no greedy flag, "second" in "first second" is dropped without making
// the line bad. A line holding just a comment after blanks yields nothing, and a last line without
// a newline is still read.
TEST(CfgNextLine, hostname_file) {
    const struct {
        const char *text;
        Lines lines;
    } cases[] = {
        {"# name of this box\n\n \t \nrouter\n", {{"router", "n=1"}}},
        {"  \tgw-1  # main\n", {{"gw-1", "n=1"}}},
        {"first second\n", {{"first", "n=1"}}},
        {"   # only a comment\n", {}},
        {"a\nb", {{"a", "n=1"}, {"b", "n=1"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_all_lines(c.text, HOSTNAME_FLAGS, HOSTNAME_DELIMS), c.lines) << c.text;
}

// The greedy token keeps its inner double space even though delimiters are collapsed; just the
// blanks before the comment are cut from its end.
TEST(CfgNextLine, greedy_last_token_with_trimming) {
    constexpr unsigned flags =
        cfg_token_limits(1, 2) | CFG_GREEDY_LAST | CFG_TRIM_LEADING | CFG_COLLAPSE_DELIMS;
    EXPECT_EQ(read_all_lines("  key   the rest  of it \t # c\n", flags, "# \t"),
              (Lines{{"key", "the rest  of it", "n=2"}}));
}

// The two spaces in "a  b" enclose an empty token, giving three; collapsing makes them one
// separator, giving two and a null third slot.
TEST(CfgNextLine, without_collapsing_adjacent_delimiters_give_empty_tokens) {
    EXPECT_EQ(read_all_lines("a  b\n", cfg_token_limits(0, 3), "# "),
              (Lines{{"a", "", "b", "n=3"}}));
    EXPECT_EQ(read_all_lines("a  b\n", cfg_token_limits(0, 3) | CFG_COLLAPSE_DELIMS, "# "),
              (Lines{{"a", "b", "-", "n=2"}}));
}

// The first three physical lines join into one token, one short of the two needed. The reader
// complains with number 3, where the joined line ended, then goes on to "four five" within the
// same call.
TEST(CfgNextLine, continued_line_reports_last_physical_line) {
    CfgReader *parser = reader_over("one\\\ntwo\\\nthree\nfour five\n");
    char *tokens[2];
    constexpr unsigned flags = cfg_token_limits(2, 2) | CFG_COLLAPSE_DELIMS;
    CaptureStderr();
    EXPECT_EQ(cfg_next_line(parser, tokens, flags, "# "), 2);
    EXPECT_EQ(GetCapturedStderr(), "omnibin: bad line 3: 1 tokens found, 2 needed\n");
    EXPECT_STREQ(tokens[0], "four");
    EXPECT_STREQ(tokens[1], "five");
    EXPECT_EQ(parser->line_number, 4u);
    EXPECT_EQ(cfg_next_line(parser, tokens, flags, "# "), 0);
    cfg_close(parser);
}

TEST(CfgNextLine, bad_line_is_fatal_when_asked) {
    auto run = [] {
        CfgReader *parser = reader_over("# c\na b\n");
        char *tokens[4];
        cfg_next_line(parser, tokens, cfg_token_limits(3, 4) | CFG_FATAL_ON_BAD_LINE, "# ");
        exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "^omnibin: bad line 2: 2 tokens found, 3 needed\n$");
}

// A null reader behaves like an empty file and may be closed, so the result of a failed cfg_open
// can go straight into a read loop.
TEST(CfgNextLine, absent_reader_and_missing_file) {
    char *tokens[1];
    EXPECT_EQ(cfg_open("/nonexistent/inittab", fopen_read), nullptr);
    EXPECT_EQ(cfg_next_line(nullptr, tokens, HOSTNAME_FLAGS, HOSTNAME_DELIMS), 0);
    cfg_close(nullptr);
}

TEST(CfgNextLine, reads_a_file_opened_by_path) {
    char path[] = "/tmp/config_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "host\n", 5), 5);
    close(fd);
    CfgReader *parser = cfg_open(path, fopen_read);
    ASSERT_NE(parser, nullptr);
    char *tokens[1];
    EXPECT_EQ(cfg_next_line(parser, tokens, HOSTNAME_FLAGS, HOSTNAME_DELIMS), 1);
    EXPECT_STREQ(tokens[0], "host");
    cfg_close(parser);
    unlink(path);
}

// ---------------------------------------------------------------- line readers

TEST(ReadLine, splits_lines_and_stops_at_nul) {
    // The explicit length, less the terminator, carries the NUL inside the text into the file.
    static const char input[] = "ab\n\nc\\\nd\nx\0y\nlast";
    FILE *f = memory_file(std::string(input, sizeof input - 1));
    const struct {
        const char *text;
        size_t length;
    } expected[] = {{"ab\n", 3}, {"\n", 1}, {"c\\\n", 3}, {"d\n", 2},
                    {"x", 1},    {"y\n", 2}, {"last", 4}};
    for (const auto &e : expected) {
        // A start value no expected line has, so a length that was never stored shows up.
        size_t length = 99;
        char *line = read_line(f, &length);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, e.text);
        EXPECT_EQ(length, e.length) << e.text;
        free(line);
    }
    // At the end of input the result is null, and the length pointer may be null as well.
    EXPECT_EQ(read_line(f, nullptr), nullptr);
    fclose(f);
}

// Passing a counter turns on joining, where read_line above returned "c\\\n" as a line of its own.
// Three physical lines make "ab\n" and bring the counter to 3; it is added to, not reset, so the
// next line makes it 4.
TEST(ReadLine, counter_joins_continued_lines) {
    FILE *f = memory_file("a\\\nb\\\n\nc\n");
    unsigned counter = 0;
    size_t length;
    char *line = read_line_alloc(f, &length, &counter);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(counter, 3u);
    free(line);
    line = read_line_alloc(f, &length, &counter);
    EXPECT_STREQ(line, "c\n");
    EXPECT_EQ(counter, 4u);
    free(line);
    fclose(f);
}

// An empty line comes back as an empty string, distinct from the null at the end of input.
TEST(ReadLine, chomp_removes_one_newline) {
    FILE *f = memory_file("one\n\ntwo");
    for (const char *want : {"one", "", "two"}) {
        char *line = read_line_chomp(f);
        EXPECT_STREQ(line, want);
        free(line);
    }
    EXPECT_EQ(read_line_chomp(f), nullptr);
    fclose(f);
}

// ---------------------------------------------------------------- small helpers

TEST(SimplifyAbsPath, cases) {
    // ".." at the root stays at the root, and names that merely begin with dots, such as "..a" or
    // "...", are ordinary components. A path without a leading slash is left as it is.
    const struct {
        const char *path, *simplified;
    } cases[] = {
        {"/a//b/./c/../d/", "/a/b/d"}, {"/..", "/"},       {"/", "/"},
        {"//", "/"},                   {"/a/..", "/"},     {"/../a", "/a"},
        {"/a/b/../../..", "/"},        {"/..a/.b/...", "/..a/.b/..."},
        {"/a/./", "/a"},               {"/a/b/..", "/a"},  {"/./.", "/"},
        {"relative/..", "relative/.."},
    };
    for (const auto &c : cases) {
        std::string text = c.path;
        // The path is shortened in place. The std::string doesn't learn its new length, so the
        // check goes through c_str(), which stops at the new terminator.
        simplify_abs_path(text.data());
        EXPECT_STREQ(text.c_str(), c.simplified) << c.path;
    }
}

TEST(SimplifyAbsPath, make_abs_simplified_joins_the_current_directory) {
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end for the tests that follow.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir("/tmp"), 0);
    char *result = make_abs_simplified("x/./y/../z/");
    EXPECT_STREQ(result, "/tmp/x/z");
    free(result);
    // An absolute path is simplified without the current directory being put in front.
    result = make_abs_simplified("/a/../b");
    EXPECT_STREQ(result, "/b");
    free(result);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
}

// Even when the size can't be asked of the descriptor and -1 is returned, both values are filled
// in. An environment value counts from 2 to 29999; 1, 30000, "40x" and "-5" give the defaults of
// 80 by 24.
TEST(QueryTerminalSize, falls_back_to_environment_and_defaults) {
    const struct {
        const char *lines, *columns;
        unsigned width, height;
    } cases[] = {
        {nullptr, nullptr, 80, 24}, {"50", "132", 132, 50},  {"1", "30000", 80, 24},
        {"2", "29999", 29999, 2},   {"abc", "", 80, 24},     {"40x", "-5", 80, 24},
    };
    // /dev/null is no terminal, which forces the fallback whatever the test itself runs on.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const auto &c : cases) {
        // Both variables are set or removed for each case, so none inherits a value from the case
        // before or from the caller's shell.
        for (auto [name, value] : {std::pair{"LINES", c.lines}, {"COLUMNS", c.columns}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        unsigned width = 0, height = 0;
        EXPECT_EQ(query_terminal_size(fd, &width, &height), -1);
        EXPECT_EQ(width, c.width) << (c.columns ? c.columns : "(unset)");
        EXPECT_EQ(height, c.height) << (c.lines ? c.lines : "(unset)");
    }
    unsetenv("LINES");
    unsetenv("COLUMNS");
    unsigned width = 0;
    // Either output pointer may be null.
    query_terminal_size(fd, &width, nullptr);
    EXPECT_EQ(width, 80u);
    query_terminal_size(fd, nullptr, nullptr);
    close(fd);
}

// A shift of 3 means chunks of 8 elements. The array grows when count is a multiple of 8: the call
// with count 8 makes indexes 8 to 16 usable, one more than the chunk needs.
TEST(GrowArray, grows_in_chunks_and_keeps_a_zero_spare) {
    constexpr unsigned layout = grow_spec(3, sizeof(int));
    int *array = nullptr;
    for (unsigned count = 0; count < 30; count++) {
        if (count % 8 != 0) {
            // Between chunk boundaries the array is handed back untouched.
            int stack_array[1];
            // An array that doesn't come from malloc can be passed just because no reallocation is
            // due at this count.
            EXPECT_EQ(grow_array(stack_array, layout, count), stack_array) << count;
        }
        array = static_cast<int *>(grow_array(array, layout, count));
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array[count], 0) << count;
        if (count % 8 == 0) {
            // The bound is inclusive to cover the spare element. Once index 7 is stored, index 8
            // is still zero and can end the list.
            for (unsigned i = count; i <= count + 8; i++) EXPECT_EQ(array[i], 0) << i;
        }
        // Stored values are i + 1, never zero, so elements lost in a reallocation can't pass for
        // cleared ones.
        for (unsigned i = 0; i < count; i++) ASSERT_EQ(array[i], int(i + 1)) << i;
        array[count] = count + 1;
    }
    free(array);
}

// The count times the element size exceeds 32 bits, while a 64-bit size_t holds the product, hence
// the skip there.
TEST(GrowArray, refuses_a_size_that_wraps) {
    if (sizeof(size_t) > 4) GTEST_SKIP() << "only a 32-bit size can wrap";
    EXPECT_EXIT(grow_array(nullptr, grow_spec(0, 0xffffff), 0xfffffff0u),
                testing::ExitedWithCode(1), "^omnibin: memory exhausted\n$");
}

// Gives each test an empty scratch directory and makes it the working directory, so the tests can
// use bare relative names.
class DirTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/config_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        old_cwd_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }
    void TearDown() override {
        // The test may have ended deep in the tree or in a removed directory, so the old directory
        // is entered by its saved path before the tree is deleted.
        ASSERT_EQ(chdir(old_cwd_), 0);
        free(old_cwd_);
        ASSERT_EQ(system(("rm -rf " + root_).c_str()), 0);
    }
    std::string root_;
    char *old_cwd_ = nullptr;
};

// Five levels of 61 characters each, added to a 23-character root, give a path of 328 characters.
TEST_F(DirTest, current_dir_text_grows_past_the_first_buffer) {
    std::string expected = root_;
    std::string component(60, 'd');
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(mkdir(component.c_str(), 0755), 0);
        ASSERT_EQ(chdir(component.c_str()), 0);
        expected += "/" + component;
    }
    ASSERT_GT(expected.size(), 192u + 64u);
    char *text = current_dir_text(nullptr);
    EXPECT_STREQ(text, expected.c_str());
    free(text);
    // The function takes over the buffer passed in, here far too small, and may replace it. That
    // is why just the returned pointer is freed.
    text = current_dir_text(static_cast<char *>(malloc(4)));
    EXPECT_STREQ(text, expected.c_str());
    free(text);
}

TEST_F(DirTest, current_dir_text_warns_when_the_directory_is_gone) {
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // Removed by absolute path while still being the working directory; Linux allows this, and
    // getcwd then fails with ENOENT.
    ASSERT_EQ(rmdir((root_ + "/gone").c_str()), 0);
    CaptureStderr();
    EXPECT_EQ(current_dir_text(nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "omnibin: getcwd: No such file or directory\n");
}

// A relative path in a removed directory names nothing; "/" joined to it would name
// another file (mount would set a loop device up on it).
TEST_F(DirTest, make_abs_simplified_ends_when_the_directory_is_gone) {
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir((root_ + "/gone").c_str()), 0);
    // The child inherits the removed working directory. If a path did come back, exit(0) and the
    // "got" text would both break the expectation.
    EXPECT_EXIT(
        {
            char *path = make_abs_simplified("image");
            fprintf(stderr, "got %s\n", path);
            exit(0);
        },
        testing::ExitedWithCode(1), "^omnibin: getcwd: No such file or directory\n$");
    // An absolute path doesn't need the working directory, so it still works from here.
    char *path = make_abs_simplified("/abs/../olute");
    EXPECT_STREQ(path, "/olute");
    free(path);
}

// The lengths lie on and around multiples of 80. readlink neither terminates its result nor
// reports truncation, so a buffer filled exactly must be treated as possibly cut short.
TEST_F(DirTest, read_link_text_of_every_length) {
    for (size_t length : {1, 79, 80, 81, 159, 160, 300}) {
        std::string target(length, 't');
        std::string name = "l" + std::to_string(length);
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        char *text = read_link_text(name.c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), target);
        free(text);
        text = try_read_link_text(name.c_str());
        EXPECT_EQ(std::string(text), target);
        free(text);
    }
}

// Both functions return null on failure; the try_ variant also prints a warning, with its own
// wording for a file that isn't a link.
TEST_F(DirTest, try_read_link_text_warns) {
    FILE *f = fopen("plain", "w");
    fclose(f);
    const struct {
        const char *path, *err;
    } cases[] = {
        {"plain", "omnibin: plain: cannot read link: not a symlink\n"},
        {"nope", "omnibin: nope: cannot read link: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_link_text(c.path), nullptr);
        CaptureStderr();
        EXPECT_EQ(try_read_link_text(c.path), nullptr);
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
}

TEST(SmallHelpers, lists_keep_their_order) {
    list_node *head = nullptr;
    char b[] = "b", c[] = "c", a[] = "a";
    list_append(&head, b);
    list_append(&head, c);
    list_prepend(&head, a);
    std::string joined;
    for (list_node *n = head; n; n = n->next) joined += n->text;
    EXPECT_EQ(joined, "abc");
    // Only the nodes are freed: the texts are the local arrays above, which the list merely points
    // to.
    while (head) {
        list_node *next = head->next;
        free(head);
        head = next;
    }
}

TEST(SmallHelpers, compile_regex_returns_the_error_text) {
    regex_t compiled;
    EXPECT_EQ(compile_regex(&compiled, "a.*b", REG_EXTENDED), nullptr);
    // A successful compile leaves memory to release; after the failed one there is only the error
    // text to free.
    regfree(&compiled);
    char *error = compile_regex(&compiled, "a(b", REG_EXTENDED);
    ASSERT_NE(error, nullptr);
    char expected[256];
    // The expected text comes from the same C library, so the test doesn't depend on its wording.
    regex_t other;
    regerror(regcomp(&other, "a(b", REG_EXTENDED), &other, expected, sizeof expected);
    EXPECT_STREQ(error, expected);
    free(error);
    // The dot in 'a.b' matches the parenthesis, which would otherwise need escaping in the
    // expected pattern.
    EXPECT_EXIT(checked_compile_regex(&compiled, "a(b", REG_EXTENDED), testing::ExitedWithCode(1),
                "^omnibin: bad regex 'a.b': [^\n]+\n$");
}

TEST(SmallHelpers, texts_and_names) {
    EXPECT_STREQ(skip_blanks(" \t\nx y"), "x y");
    EXPECT_STREQ(skip_blanks("   "), "");
    EXPECT_STREQ(skip_nonblanks("xy z"), " z");
    char text[] = "MiXeD 1";
    EXPECT_STREQ(text_to_lower(text), "mixed 1");
    // Sixteen bytes for the name and one guard byte. The copy must zero the rest of the sixteen
    // and leave the guard at 'x'.
    char name[17];
    memset(name, 'x', sizeof name);
    copy_ifname(name, "eth0");
    EXPECT_STREQ(name, "eth0");
    for (int i = 4; i < 16; i++) EXPECT_EQ(name[i], '\0');
    EXPECT_EQ(name[16], 'x');
    EXPECT_STREQ(user_name(0), "root");
    // Relies on this id having no account; user_name then falls back to the number as text.
    EXPECT_EQ(user_name_or_none(4000000000u), nullptr);
    EXPECT_STREQ(user_name(4000000000u), "4000000000");
    char s1[] = "pear", s2[] = "apple", s3[] = "fig";
    char *texts[] = {s1, s2, s3};
    sort_texts(texts, 3);
    EXPECT_STREQ(texts[0], "apple");
    EXPECT_STREQ(texts[2], "pear");
    uint64_t before = monotonic_microseconds();
    // Two calls may fall within the same microsecond, so equality is accepted.
    EXPECT_LE(before, monotonic_microseconds());
}

// Leading blanks are skipped and the first letter decides, in either case: "  Yes please" is 1, "x
// y" is 0. Empty input counts as no.
TEST(SmallHelpers, ask_yes_no_reads_one_line) {
    const struct {
        const char *input;
        int answer;
    } cases[] = {{"y\n", 1}, {"  Yes please\n", 1}, {"n\n", 0}, {"\n", 0}, {"", 0}, {"x y\n", 0}};
    char path[] = "/tmp/config_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const auto &c : cases) {
        FILE *f = fopen(path, "w");
        fputs(c.input, f);
        fclose(f);
        // Reopening stdin for each case drops buffered text and the end-of-file state left by the
        // previous one.
        ASSERT_NE(freopen(path, "r", stdin), nullptr);
        EXPECT_EQ(ask_yes_no(), c.answer) << c.input;
    }
    // Leaves stdin empty, so a later test can't read the last case's file.
    freopen("/dev/null", "r", stdin);
    unlink(path);
}

// With equal real and effective ids the function reports 0 and must leave even IFS in place.
TEST(SmallHelpers, clean_env_changes_nothing_without_setuid) {
    if (getuid() != geteuid()) GTEST_SKIP();
    setenv("IFS", "x", 1);
    EXPECT_EQ(clean_env_for_setuid(), 0);
    EXPECT_STREQ(getenv("IFS"), "x");
    unsetenv("IFS");
}

}  // namespace
