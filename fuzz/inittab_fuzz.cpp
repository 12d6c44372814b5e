// init's table reader on arbitrary /etc/inittab text: every entry it keeps must have one
// known action, a command, a terminal under /dev/ (or none), and no two may share both
// command and terminal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/config.h"
#include "fuzz/fuzz_support.h"
#include "init/init.h"

static FILE *memory_file;
static FILE *open_memory(const char *) { return memory_file; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet;
    if (!quiet) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        quiet = true;
    }
    memory_file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!memory_file) return 0;
    init_entries = nullptr;
    fuzz_guarded([] { read_inittab_lines(cfg_open("fuzz", open_memory)); });
    for (InitEntry *e = init_entries; e; e = e->next) {
        if (!e->action || (e->action & (e->action - 1))) __builtin_trap();
        if (!e->command || !e->command[0]) __builtin_trap();
        size_t terminal = strnlen(e->terminal, sizeof e->terminal);
        if (terminal == sizeof e->terminal || (terminal && strncmp(e->terminal, "/dev/", 5) != 0))
            __builtin_trap();
        for (InitEntry *f = e->next; f; f = f->next)
            if (strcmp(e->command, f->command) == 0 && strcmp(e->terminal, f->terminal) == 0)
                __builtin_trap();
    }
    while (InitEntry *e = init_entries) {
        init_entries = e->next;
        free(e->command);
        free(e);
    }
    return 0;
}
