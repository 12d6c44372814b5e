// init's table: /etc/inittab lines of terminal:runlevels:action:command, or the
// built-in table when there is no file. A repeated command and terminal is one entry.
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "init/init.h"

InitEntry *init_entries;

// A keyword's position n gives its action bit 1 << n.
constexpr char action_keywords[] =
    "sysinit\0wait\0once\0respawn\0askfirst\0ctrlaltdel\0shutdown\0restart\0";

struct BuiltinEntry {
    uint8_t action;
    const char *command;
    const char *terminal;
};

constexpr BuiltinEntry builtin_table[] = {
    {ACT_CTRLALTDEL, "reboot", ""},      {ACT_SHUTDOWN, "umount -a -r", ""},
    {ACT_RESTART, "init", ""},           {ACT_ASKFIRST, "-/bin/sh", ""},
    {ACT_ASKFIRST, "-/bin/sh", "/dev/vc/2"}, {ACT_ASKFIRST, "-/bin/sh", "/dev/vc/3"},
    {ACT_ASKFIRST, "-/bin/sh", "/dev/vc/4"}, {ACT_SYSINIT, "/etc/init.d/rcS", ""},
};

// Copies at most size - 1 characters; longer texts are cut.
static void copy_cut(char *destination, const char *source, size_t size) {
    size_t n = strnlen(source, size - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
}

void add_init_entry(uint8_t action, const char *command, const char *terminal) {
    char cut_terminal[INIT_TERMINAL_MAX + 1];
    copy_cut(cut_terminal, terminal, sizeof cut_terminal);
    InitEntry *entry = nullptr;
    InitEntry **link = &init_entries;
    while (*link) {
        InitEntry *e = *link;
        if (!entry && strcmp(e->command, command) == 0 &&
            strcmp(e->terminal, cut_terminal) == 0) {
            // Moved to the end, keeping its process id: the later line decides.
            *link = e->next;
            e->next = nullptr;
            entry = e;
            continue;
        }
        link = &e->next;
    }
    if (!entry) {
        entry = static_cast<InitEntry *>(checked_malloc(sizeof(InitEntry)));
        *entry = InitEntry{};
        entry->command = checked_strdup(command);
    }
    *link = entry;
    entry->action = action;
    memcpy(entry->terminal, cut_terminal, sizeof cut_terminal);
}

void load_inittab() {
    CfgReader *reader = cfg_open("/etc/inittab", fopen_read);
    if (!reader) {
        for (const BuiltinEntry &b : builtin_table) add_init_entry(b.action, b.command, b.terminal);
        return;
    }
    read_inittab_lines(reader);
}

void read_inittab_lines(CfgReader *reader) {
    char *fields[4];
    while (cfg_next_line(reader, fields, cfg_token_limits(0, 4) | CFG_GREEDY_LAST, "#:")) {
        int keyword = fields[2] ? word_index_in_list(action_keywords, fields[2]) : -1;
        if (!fields[3] || keyword < 0 || !fields[3][0]) {
            init_message(MSG_BOTH, "Bad inittab entry at line %d", (int)reader->line_number);
            continue;
        }
        // Both "ttyS0" and "/dev/ttyS0" name the device /dev/ttyS0.
        char terminal[INIT_TERMINAL_MAX + 1] = "";
        const char *name = fields[0];
        if (*name) {
            if (strncmp(name, "/dev/", 5) == 0) name += 5;
            char *full = checked_asprintf("/dev/%s", name);
            copy_cut(terminal, full, sizeof terminal);
            free(full);
        }
        add_init_entry(1u << keyword, fields[3], terminal);
    }
    cfg_close(reader);
}
