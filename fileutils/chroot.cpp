// chroot: runs a command, or an interactive shell, with another directory as the
// root; the command is searched on PATH inside the new root.
#include <cstdlib>
#include <unistd.h>

#include "core/diag.h"
#include "core/registry.h"

int chroot_main(int, char **argv) {
    if (!argv[1]) print_usage_and_exit();
    checked_chroot(argv[1]);
    checked_chdir("/");
    char **command = argv + 2;
    char *shell_command[3];
    if (!*command) {
        const char *shell = getenv("SHELL");
        shell_command[0] = const_cast<char *>(shell ? shell : "/bin/sh");
        shell_command[1] = const_cast<char *>("-i");
        shell_command[2] = nullptr;
        command = shell_command;
    }
    execvp(command[0], command);
    fatal_errno("can't execute '%s'", command[0]);
}
