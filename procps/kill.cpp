// kill and killall: send a signal to processes by id or by name. The shell runs
// kill_main as its builtin, so it never exits the process on its own.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"
#include "procps/scan.h"

// With no arguments the whole table is printed. Otherwise numbers become names and names become
// numbers, and the first unknown argument ends the listing with status 1.
static int list_signals(char **args) {
    if (!*args) {
        print_signal_list();
        return 0;
    }
    for (; *args; args++) {
        const char *arg = *args;
        if (isdigit(static_cast<unsigned char>(*arg))) {
            uint32_t n = text_to_ulong(arg, nullptr, 10);
            if (errno == 0) {
                // An exit status such as 137 names the signal it carries.
                printf("%s\n", signal_name(n % 128));
                continue;
            }
        } else {
            int n = signal_number(arg);
            if (n >= 0) {
                printf("%d\n", n);
                continue;
            }
        }
        warn_msg("unknown signal '%s'", arg);
        return 1;
    }
    return 0;
}

// Returns the number of targets that failed, which kill_main passes on as its result; a bad id
// does not stop the ones after it.
static int kill_pids(char **targets, int sig) {
    int failures = 0;
    for (; *targets; targets++) {
        const char *arg = *targets;
        if (*arg == ' ') arg++;
        // The conversion is signed because kill() gives meaning to ids below 1: after "kill -9",
        // the target -5 signals process group 5, and 0 the caller's own group.
        int32_t pid = text_to_long(arg, nullptr, 10);
        if (errno != 0) {
            warn_msg("bad pid '%s'", *targets);
            failures++;
            continue;
        }
        if (kill(pid, sig) != 0) {
            warn_errno("cannot kill pid %d", pid);
            failures++;
        }
    }
    return failures;
}

static int kill_names(char **targets, int sig, bool quiet) {
    int failures = 0;
    pid_t self = getpid();
    for (; *targets; targets++) {
        uint32_t *pids = pids_matching_name(*targets);
        // The list ends at a zero pid, so a zero in front means no match. That counts as a failure
        // even when quiet hides the warning.
        if (!pids[0]) {
            failures++;
            if (!quiet) warn_msg("%s: no process killed", *targets);
        }
        for (uint32_t *pid = pids; *pid; pid++) {
            // Skipping the caller keeps a matching name from ending the loop midway; it counts as
            // neither a failure nor a missing match.
            if ((pid_t)*pid == self) continue;
            if (kill(*pid, sig) != 0) {
                failures++;
                if (!quiet) warn_errno("cannot kill pid %u", *pid);
            }
        }
        free(pids);
    }
    return failures;
}

int kill_main(int argc, char **argv) {
    bool killall = strcmp(invoked_name, "killall") == 0;
    bool quiet = false;
    int sig = SIGTERM;
    char **arg = argv + 1;
    if (argc > 1 && arg[0][0] == '-') {
        if (strcmp(arg[0], "-l") == 0) return list_signals(arg + 1);
        if (killall && strcmp(arg[0], "-q") == 0) {
            quiet = true;
            arg++;
            if (!*arg) print_usage_and_exit();
        }
        // Tested again because "-q" may have moved arg on to a plain name; "killall -q -9 name"
        // reaches the signal here.
        if (arg[0][0] == '-') {
            const char *name = arg[0] + 1;
            // For "-s TERM" arg moves on to TERM, and the increment below then steps past it to
            // the first target.
            if (strcmp(arg[0], "-s") == 0 && arg[1]) name = *++arg;
            sig = signal_number(name);
            if (sig < 0) {
                warn_msg("bad signal name '%s'", name);
                return 1;
            }
            arg++;
        }
    }
    if (!*arg) {
        warn_msg("you need to specify whom to kill");
        return 1;
    }
    return killall ? kill_names(arg, sig, quiet) : kill_pids(arg, sig);
}
