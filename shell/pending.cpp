// The first version of the line editor's entry: weak, so the editor replaces it when
// it is linked in.
#include <cerrno>
#include <unistd.h>

#include "shell/shell.h"

#define PENDING __attribute__((weak))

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
