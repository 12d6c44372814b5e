// ps: every process in one fixed layout that never passes column 79.
// It takes no options and ignores its arguments.
#include <cstdio>

#include "core/convert.h"
#include "procps/scan.h"

int ps_main(int, char **) {
    puts("  PID USER       VSZ STAT COMMAND");
    ProcessRecord *p = nullptr;
    while ((p = scan_next_process(p, SCAN_OWNER | SCAN_STAT))) {
        char size[6];
        format_size_5col(p->vsz, size, " mgtpezy");
        size[5] = '\0';
        int used = printf("%5u %-8.8s %s %s  ", p->pid, cached_user_name(p->uid), size, p->state);
        char command[80];
        unsigned width = used < 79 ? 79 - used : 0;
        process_command_text(command, width, p->pid, p->comm);
        puts(command);
    }
    return 0;
}
