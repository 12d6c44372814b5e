// What init's start-up, main loop and table reader share.
#pragma once
#include <cstdint>
#include <sys/types.h>

constexpr uint8_t ACT_SYSINIT = 1, ACT_WAIT = 2, ACT_ONCE = 4, ACT_RESPAWN = 8,
                  ACT_ASKFIRST = 16, ACT_CTRLALTDEL = 32, ACT_SHUTDOWN = 64, ACT_RESTART = 128;

constexpr size_t INIT_TERMINAL_MAX = 31;

struct InitEntry {
    InitEntry *next = nullptr;
    pid_t pid = 0;
    uint8_t action = 0;
    char terminal[INIT_TERMINAL_MAX + 1] = {};
    char *command = nullptr;  // owned: a long command is kept whole, never cut
};

extern InitEntry *init_entries;

constexpr unsigned MSG_LOG = 1, MSG_CONSOLE = 2, MSG_BOTH = 3;
void init_message(unsigned targets, const char *format, ...) __attribute__((format(printf, 2, 3)));

void add_init_entry(uint8_t action, const char *command, const char *terminal);
void load_inittab();
struct CfgReader;
// The entries of each line of an opened table; closes the reader.
void read_inittab_lines(CfgReader *reader);
