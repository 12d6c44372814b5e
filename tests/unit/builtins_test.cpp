// test and echo as the shell calls them: in its own process, again and again. A syntax
// error must come back as status 2 rather than end the process, and leave nothing held.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/diag.h"
#include "textutils/inprocess_entries.h"

namespace {

int call(int (*entry)(int, char **), std::vector<const char *> words) {
    words.push_back(nullptr);
    return entry((int)words.size() - 1, const_cast<char **>(words.data()));
}

// Runs entry with standard output and standard error on pipes and returns both.
std::string captured(int (*entry)(int, char **), std::vector<const char *> words, int *status,
                     std::string *err = nullptr) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    fflush(stdout);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(out_pipe[1], 1), dup2(err_pipe[1], 2);
    close(out_pipe[1]), close(err_pipe[1]);
    *status = call(entry, words);
    fflush(stdout);
    dup2(saved_out, 1), dup2(saved_err, 2);
    close(saved_out), close(saved_err);
    std::string text, problems;
    char buffer[512];
    ssize_t n;
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) problems.append(buffer, n);
    close(out_pipe[0]), close(err_pipe[0]);
    if (err) *err = problems;
    return text;
}

TEST(Builtins, test_errors_return_to_the_caller) {
    invoked_name = "sh";
    int status;
    std::string err;
    captured(test_main, {"test", "1", "-eq", "a"}, &status, &err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "sh: a: bad number\n");
    captured(test_main, {"[", "(", "a", "]"}, &status, &err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "sh: closing paren expected\n");
    // The same process goes on evaluating normally afterwards.
    EXPECT_EQ(call(test_main, {"[", "a", "=", "a", "]"}), 0);
    EXPECT_EQ(call(test_main, {"[[", "-z", "x", "]]"}), 1);
    EXPECT_EQ(call(test_main, {"/bin/test", "-r", "/", "-a", "-x", "/"}), 0);
    int saved_err = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(call(test_main, {"test", "x", "-o", "(", "x"}), 2);
    dup2(saved_err, 2);
    close(saved_err), close(null);
}

TEST(Builtins, echo_writes_through_buffered_output) {
    int status;
    EXPECT_EQ(captured(echo_main, {"echo", "-e", "a\\tb", "c"}, &status), "a\tb c\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(captured(echo_main, {"echo", "-n", "x\\cy"}, &status), "x\\cy");
    EXPECT_EQ(captured(echo_main, {"echo", "-e", "x\\cy", "z"}, &status), "x");
    EXPECT_EQ(status, 0);
}

TEST(Builtins, echo_to_closed_output_returns_1) {
    fflush(stdout);
    int saved = dup(1);
    close(1);
    int status = call(echo_main, {"echo", "x"});
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(status, 1);
}

}  // namespace

namespace {

// Word lists built from hostile data: long chains must not cost a stack frame per word.
TEST(Builtins, test_long_chains_stay_flat) {
    std::vector<const char *> words{"test"};
    for (int i = 0; i < 400000; i++) words.push_back(i % 2 ? "-a" : "x");
    words.push_back("x");
    EXPECT_EQ(call(test_main, words), 0);
    words.back() = "";
    EXPECT_EQ(call(test_main, words), 1);
    std::vector<const char *> bangs{"test"};
    for (int i = 0; i < 400001; i++) bangs.push_back("!");
    EXPECT_EQ(call(test_main, bangs), 0);  // an odd count of "!" ends in a true "!"
    bangs.push_back("x");
    EXPECT_EQ(call(test_main, bangs), 1);
    std::vector<const char *> ors{"test"};
    for (int i = 0; i < 200000; i++) {
        ors.push_back("");
        ors.push_back("-o");
    }
    ors.push_back("y");
    EXPECT_EQ(call(test_main, ors), 0);
}

}  // namespace
