// How the shell itself treats each signal: default, caught (recorded for the flow),
// ignored, or ignored for good; traps and options decide.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/convert.h"
#include "shell/shell.h"

enum SignalMode : unsigned char {
    SIGMODE_UNKNOWN = 0,
    SIGMODE_DEFAULT = 1,
    SIGMODE_CAUGHT = 2,
    SIGMODE_IGNORED = 3,
    SIGMODE_IGNORED_FOREVER = 4,
};

static bool is_job_control_signal(int sig) {
    return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

static int wanted_mode(int sig) {
    const char *trap = shell->trap_texts[sig];
    if (trap) return *trap ? SIGMODE_CAUGHT : SIGMODE_IGNORED;
    if (shell->subshell_level != 0) return SIGMODE_DEFAULT;
    switch (sig) {
    case SIGINT:
        if (option_on(OPT_INTERACTIVE) || shell->command_text || !option_on(OPT_STDIN))
            return SIGMODE_CAUGHT;
        break;
    case SIGQUIT:
        return SIGMODE_IGNORED;
    case SIGTERM:
        if (option_on(OPT_INTERACTIVE)) return SIGMODE_IGNORED;
        break;
    case SIGTSTP:
    case SIGTTOU:
        if (option_on(OPT_MONITOR)) return SIGMODE_IGNORED;
        break;
    }
    return SIGMODE_DEFAULT;
}

void apply_signal_mode(int sig) {
    if (sig <= 0 || sig >= SIGNAL_SLOTS) return;
    int want = wanted_mode(sig);
    unsigned char &mode = shell->signal_modes[sig];
    if (mode == SIGMODE_IGNORED_FOREVER) return;
    if (mode == SIGMODE_UNKNOWN) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) return;
        if (old.sa_handler == SIG_IGN) {
            // Inherited as ignored: leave it so, except what job control needs.
            if (!(option_on(OPT_MONITOR) && is_job_control_signal(sig))) return;
            mode = SIGMODE_IGNORED;
        } else {
            mode = SIGMODE_DEFAULT;
        }
    }
    if (mode == want) return;
    struct sigaction action = {};
    sigfillset(&action.sa_mask);
    action.sa_handler = want == SIGMODE_CAUGHT ? note_signal
                        : want == SIGMODE_IGNORED ? SIG_IGN
                                                  : SIG_DFL;
    set_sigaction(sig, &action);
    mode = (unsigned char)want;
}

// In a vforked child just before exec: what a forked child would reset goes back to
// the default, and no handler of the parent's may run on the shared memory once the
// mask is lifted. Only system calls: this writes nothing of the shell's.
void signals_default_for_exec() {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < SIGNAL_SLOTS; sig++) {
        unsigned char mode = shell->signal_modes[sig];
        // The shell's own ignoring of SIGQUIT is undone; `trap '' QUIT` is kept.
        if (mode == SIGMODE_CAUGHT ||
            (mode == SIGMODE_IGNORED && sig == SIGQUIT && !shell->trap_texts[SIGQUIT]))
            sigaction(sig, &dfl, nullptr);
    }
}

void ignore_signal_forever(int sig) {
    unsigned char &mode = shell->signal_modes[sig];
    if (mode != SIGMODE_IGNORED && mode != SIGMODE_IGNORED_FOREVER) signal(sig, SIG_IGN);
    mode = SIGMODE_IGNORED_FOREVER;
}

// ---------------------------------------------------------------------------
// The trap builtin.

static bool unsigned_number(const char *text) {
    if (!*text) return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

int builtin_trap(int, char **) {
    while (next_builtin_flag("")) {
    }
    char **words = builtin_arg_cursor;
    if (!*words) {
        char **table = shell->traps_in_use;
        for (int sig = 0; sig < SIGNAL_SLOTS; sig++) {
            if (!table[sig]) continue;
            ArenaMark mark;
            arena_remember(&mark);
            print_out_fmt("trap -- %s %s\n", quote_for_listing(table[sig]), signal_name(sig));
            arena_rewind(&mark);
        }
        return 0;
    }
    const char *action = nullptr;
    // A first operand that is a number is a condition too: all of them are reset.
    bool all_conditions = unsigned_number(words[0]);
    if (words[1] && !all_conditions) {
        if (strcmp(words[0], "-") != 0) action = words[0];
        words++;
    }
    for (; *words; words++) {
        int sig = signal_number(*words);
        if (sig < 0 || sig >= SIGNAL_SLOTS) fail_with_message("%s: bad trap", *words);
        hold_interrupts();
        char *copy = action ? shell_strdup(action) : nullptr;
        free(shell->trap_texts[sig]);
        shell->trap_texts[sig] = copy;
        if (sig != 0) apply_signal_mode(sig);
        release_interrupts();
    }
    return 0;
}
