// test, [, echo, printf and the escape decoder on arbitrary words, called in-process
// as the shell calls them: each must return, whatever the words.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/escape.h"
#include "textutils/inprocess_entries.h"

// Huge field widths only make printf write a long run of blanks: slow, not a fault.
static bool has_long_digit_run(const std::string &word) {
    // Counts consecutive digits and resets at any other character: "%1234d" passes, "%12345d" is
    // stopped at its fifth digit.
    unsigned run = 0;
    for (char c : word) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 4) return true;
    }
    return false;
}

// The first byte selects the target, 4 being the escape decoder; the rest is split at zero bytes
// into at most 64 words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Opened once and kept for all later inputs, with standard output redirected for good.
    static int null_fd = -1;
    if (null_fd < 0) {
        null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
    }
    if (size == 0) return 0;
    unsigned selector = data[0] % 5;
    std::vector<std::string> words;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    for (size_t start = 0; words.size() < 64;) {
        size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (selector == 4) {
        for (const std::string &w : words)
            for (const char *p = w.c_str(); *p;) {
                const char *before = p;
                if (*p++ == '\\') {
                    decode_escape(&p);
                    // The decoder starts just after the backslash and may consume zero to three
                    // characters, so p must end 1 to 4 past `before`.
                    if (p < before + 1 || p > before + 4) __builtin_trap();
                }
            }
        return 0;
    }
    static const char *const names[] = {"test", "[", "echo", "printf"};
    std::vector<char *> argv{const_cast<char *>(names[selector])};
    for (std::string &w : words) {
        if (selector == 3 && has_long_digit_run(w)) return 0;
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    int saved_err = dup(2);
    // Standard error is silenced only around the call, so the fuzzer's own reports stay visible.
    dup2(null_fd, 2);
    int argc = (int)argv.size() - 1;
    int status = selector == 2 ? echo_main(argc, argv.data())
               : selector == 3 ? printf_main(argc, argv.data())
                               : test_main(argc, argv.data());
    // Flushed here so that buffered output does not pile up across inputs.
    fflush(stdout);
    dup2(saved_err, 2);
    close(saved_err);
    // Both names of test may return only 0, 1 or 2.
    if (selector < 2 && (status < 0 || status > 2)) __builtin_trap();
    return 0;
}
