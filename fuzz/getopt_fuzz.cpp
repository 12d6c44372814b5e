// getopt on arbitrary option strings and arguments, run in-process: it must end in its
// output or a diagnostic; every word it quotes for sh must read back as that word.
// The applet's file is compiled into this harness so that its own exit comes back here.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"
#include "fuzz/fuzz_support.h"

[[noreturn]] static void fuzz_exit(int) {
    fflush(stdout);
    fuzz_jump_back();
}

#define flush_out_then_exit fuzz_exit
#define getopt_main fuzz_getopt_main
#define getopt_quote fuzz_getopt_quote
#include "textutils/getopt.cpp"
#undef flush_out_then_exit
#undef getopt_main
#undef getopt_quote

// Reads one word the way sh does: quoted runs and backslashed characters.
static std::string read_back_sh(const char *quoted) {
    std::string word;
    for (const char *p = quoted; *p;) {
        if (*p == '\'') {
            const char *close = strchr(p + 1, '\'');
            if (!close) __builtin_trap();  // an unclosed quote
            word.append(p + 1, close);
            p = close + 1;
        } else if (*p == '\\') {
            if (!p[1]) __builtin_trap();
            word += p[1];
            p += 2;
        } else {
            __builtin_trap();  // an unquoted character sh might change
        }
    }
    return word;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int null_fd = -1;
    if (null_fd < 0) {
        null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    if (size == 0) return 0;
    std::vector<std::string> words{"getopt"};
    std::string current;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0) words.push_back(current), current.clear();
        else current += static_cast<char>(data[i]);
    }
    words.push_back(current);
    if (words.size() > 32) return 0;

    quoting = Quoting::Sh;
    for (const std::string &w : words) {
        char *quoted = fuzz_getopt_quote(w.c_str());
        if (read_back_sh(quoted) != w) __builtin_trap();
        free(quoted);
    }

    // The first byte chooses the invocation: the old style, or options then operands.
    static std::vector<char *> argv;
    argv.clear();
    for (std::string &w : words) argv.push_back(w.data());
    if (data[0] & 1) argv.insert(argv.begin() + 1, const_cast<char *>("-o"));
    if (data[0] & 2) argv.insert(argv.begin() + 1, const_cast<char *>("-q"));
    argv.push_back(nullptr);
    if (getenv("GETOPT_COMPATIBLE")) unsetenv("GETOPT_COMPATIBLE");
    invoked_name = "getopt";
    opterr = 1;
    fuzz_guarded([] { fuzz_getopt_main(static_cast<int>(argv.size() - 1), argv.data()); });
    return 0;
}
