// Standard output for applets that write a lot: one large buffer, checked for errors.
#include "core/stdout_buffer.h"

#include <cstdio>
#include <unistd.h>

#include "core/diag.h"

void enlarge_stdout_buffer(size_t size) {
    // A terminal keeps its line buffering: a reader waits for each line.
    if (isatty(1)) return;
    setvbuf(stdout, static_cast<char *>(checked_malloc(size)), _IOFBF, size);
}

void check_stdout_written() {
    if (ferror(stdout)) fatal_errno("standard output");
}
