// halt, poweroff, reboot: ask init to bring the system down by signalling process 1,
// or with -f ask the kernel at once. The name the program runs under picks the request.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "core/diag.h"
#include "core/options.h"
#include "init/kernel.h"

struct HaltRequest {
    char letter;
    int signal;
    unsigned command;
};

constexpr HaltRequest halt_requests[] = {
    {'h', SIGUSR1, REBOOT_CMD_HALT},
    {'p', SIGUSR2, REBOOT_CMD_POWER_OFF},
    {'r', SIGTERM, REBOOT_CMD_RESTART},
};

constexpr uint32_t HALT_DELAY = 1, HALT_NO_SYNC = 2, HALT_FORCE = 4, HALT_DRY = 8;

int halt_main(int, char **argv) {
    unsigned delay = 0;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_HALT, &delay);
    const HaltRequest *request = halt_requests;
    for (const HaltRequest &r : halt_requests)
        if (r.letter == invoked_name[0]) request = &r;
    unsigned left = delay;
    while (left) left = sleep(left);
    if (opts & HALT_DRY) return 0;
    if (!(opts & HALT_NO_SYNC)) sync();
    int rc = (opts & HALT_FORCE) ? kernel_ops.reboot(request->command) : kill(1, request->signal);
    // The system error text alone: the diagnostic has no message of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    if (rc != 0) fatal_errno("");
#pragma GCC diagnostic pop
    return 0;
}
