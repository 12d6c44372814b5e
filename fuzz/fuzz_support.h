// Shared by the harnesses: a fatal diagnostic jumps back to the harness instead of
// ending the process (its line still goes to the log).
#pragma once
#include <csetjmp>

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
