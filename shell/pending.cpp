// First versions of what the evaluator, jobs, redirections, command search and the
// line editor provide; each is weak, so the real definition replaces it when linked.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "shell/shell.h"

#define PENDING __attribute__((weak))

PENDING void terminal_control(int) {}
PENDING int check_stopped_jobs() { return 0; }
PENDING void job_print_all(FILE *, int) {}

// Without the editor: show the prompt and read a line; Ctrl-C gives 0.
PENDING int edit_line(const char *prompt, char *buffer, int size) {
    fputs(prompt, stderr);
    fflush(stderr);
    for (;;) {
        if (!wait_for_input(0) && shell->pending_interrupt) {
            shell->pending_interrupt = 0;
            shell->caught[SIGINT] = 0;
            fputc('\n', stderr);
            return 0;
        }
        ssize_t n = read(0, buffer, (size_t)size - 1);
        if (n > 0) return (int)n;
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return -1;
    }
}

static int builtin_pending(char **argv) {
    shell_warn("%s: not built yet", argv[0]);
    return 2;
}

#define PENDING_BUILTIN(name) \
    PENDING int builtin_##name(int, char **argv) { return builtin_pending(argv); }
PENDING_BUILTIN(bg)
PENDING_BUILTIN(cd)
PENDING_BUILTIN(fg)
PENDING_BUILTIN(getopts)
PENDING_BUILTIN(hash)
PENDING_BUILTIN(jobs)
PENDING_BUILTIN(pwd)
PENDING_BUILTIN(read)
PENDING_BUILTIN(times)
PENDING_BUILTIN(type)
PENDING_BUILTIN(ulimit)
PENDING_BUILTIN(umask)
