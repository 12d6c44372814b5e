// Shared by the harnesses: a fatal diagnostic jumps back to the harness instead of
// ending the process (its line still goes to the log).
#pragma once
#include <csetjmp>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "core/diag.h"

inline jmp_buf fuzz_return_point;

[[noreturn]] inline void fuzz_jump_back() { longjmp(fuzz_return_point, 1); }

inline void fuzz_quiet_diagnostics() {
    static bool done;
    if (done) return;
    done = true;
    exit_failure_hook = fuzz_jump_back;
}

// Runs body; returns false when it ended in a fatal diagnostic.
template <typename F>
bool fuzz_guarded(F body) {
    fuzz_quiet_diagnostics();
    if (setjmp(fuzz_return_point) != 0) return false;
    body();
    return true;
}

// Once per process: a network namespace of its own, so name lookups of the parsed
// arguments never reach the network (without one they are only slower), and the
// applet's own output to /dev/null.
inline void fuzz_private_network_and_quiet_output() {
    static bool done;
    if (done) return;
    done = true;
    (void)unshare(CLONE_NEWNET);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
}
