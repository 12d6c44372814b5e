/* Runs a command as another user on the board: runas UID GID COMMAND [ARG]...
 * Test-only helper for the set-user-id cases (the system itself has no su). */
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 4) {
        fputs("usage: runas UID GID COMMAND [ARG]...\n", stderr);
        return 2;
    }
    gid_t gid = (gid_t)atol(argv[2]);
    if (setgroups(1, &gid) || setgid(gid) || setuid((uid_t)atol(argv[1]))) {
        perror("runas");
        return 1;
    }
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    return 127;
}
