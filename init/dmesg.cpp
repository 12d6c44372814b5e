// dmesg: print (and with -c clear) the kernel's message buffer, or set the level of
// messages that reach the console with -n.
#include <cstdlib>
#include <unistd.h>

#include "core/diag.h"
#include "core/options.h"
#include "init/kernel.h"

// Parses the options, then takes one of two paths. Setting the console level returns at once
// without reading anything. Otherwise a buffer is sized within fixed bounds, filled by a single
// klogctl call and written to descriptor 1; a failed level or read call is fatal.
constexpr uint32_t DMESG_CLEAR = 1, DMESG_SIZE = 2, DMESG_LEVEL = 4;
constexpr int SYSLOG_ACTION_READ_ALL = 3, SYSLOG_ACTION_READ_CLEAR = 4,
              SYSLOG_ACTION_CONSOLE_LEVEL = 8, SYSLOG_ACTION_SIZE_BUFFER = 10;
constexpr unsigned BUFFER_MIN = 16384, BUFFER_MAX = 16777216;

int dmesg_main(int, char **argv) {
    unsigned size = 0, level = 0;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_DMESG, &size, &level);
    if (opts & DMESG_LEVEL) {
        if (kernel_ops.klogctl(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, level) < 0)
            fatal_errno("klogctl");
        return 0;
    }
    if (!(opts & DMESG_SIZE)) {
        int kernel_size = kernel_ops.klogctl(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0);
        // A failed size query is not fatal: it counts as 0, which the lower bound raises to 16384.
        size = kernel_size > 0 ? kernel_size : 0;
    }
    if (size < BUFFER_MIN) size = BUFFER_MIN;
    if (size > BUFFER_MAX) size = BUFFER_MAX;
    char *buffer = static_cast<char *>(checked_malloc(size));
    int action = (opts & DMESG_CLEAR) ? SYSLOG_ACTION_READ_CLEAR : SYSLOG_ACTION_READ_ALL;
    int count = kernel_ops.klogctl(action, buffer, size);
    if (count < 0) fatal_errno("klogctl");
    if (count > 0) {
        checked_write(1, buffer, count);
        // The enclosing test for a positive count keeps this index valid on an empty log.
        if (buffer[count - 1] != '\n') checked_write(1, "\n", 1);
    }
    free(buffer);
    return 0;
}
