// The /proc process scanner shared by ps, top and killall.
#pragma once
#include <cstdint>
#include <dirent.h>

// Sets no bit, so or-ing it into a group mask changes nothing.
constexpr unsigned SCAN_PID = 0;
constexpr unsigned SCAN_OWNER = 0x01;
constexpr unsigned SCAN_STAT = 0x02;
constexpr unsigned SCAN_EXE = 0x04;
constexpr unsigned SCAN_ARGV0 = 0x08;
constexpr unsigned SCAN_CMDLINE = 0x10;

struct ProcessRecord {
    DIR *directory = nullptr;
    uint8_t page_shift = 0;
    uint8_t page_to_kib_shift = 0;
    uint16_t cmdline_length = 0;
    char *cmdline = nullptr;
    char *exe = nullptr;
    // Cleared for every process from here on.
    uint32_t vsz = 0, rss = 0;
    uint32_t stime = 0, utime = 0;
    uint32_t start_time = 0;
    uint32_t pid = 0, ppid = 0, pgid = 0, sid = 0;
    uint32_t uid = 0, gid = 0;
    uint32_t tty_major = 0, tty_minor = 0;
    // top copies state and comm by the sizes of its own fields, so these two arrays must not
    // become shorter than those.
    char state[4] = {};
    char comm[16] = {};
};

// Start with a null record and pass the returned one back in until null comes back, as top's scan
// loop does.
ProcessRecord *scan_next_process(ProcessRecord *record, unsigned groups);
void process_command_text(char *buffer, unsigned width, uint32_t pid, const char *comm);
const char *cached_user_name(uint32_t uid);
void clear_user_cache();
uint32_t *pids_matching_name(const char *name);
