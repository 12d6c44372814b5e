// Walks /proc one process at a time into one reused record, and finds processes by
// name the way users name them: by comm, by argv[0] or by the executable.
#include "procps/scan.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/fileutil.h"

namespace {

struct UserCacheEntry {
    uint32_t uid;
    char name[12];
};
UserCacheEntry *user_cache;
unsigned user_cache_count;

// Reads at most size - 1 bytes of a small /proc file with one read; -1 when unreadable.
ssize_t read_proc_file(uint32_t pid, const char *leaf, char *buffer, size_t size) {
    char path[sizeof("/proc/4294967295/cmdline")];
    snprintf(path, sizeof path, "/proc/%u/%s", pid, leaf);
    int fd = open_readonly(path);
    if (fd < 0) return -1;
    ssize_t n = read_retry(fd, buffer, size - 1);
    close(fd);
    if (n >= 0) buffer[n] = '\0';
    return n;
}

// The numbers after the state letter, in field order starting at field 4.
bool parse_stat_fields(ProcessRecord *p, char *text) {
    char *open_paren = strchr(text, '(');
    char *close_paren = strrchr(text, ')');
    if (!open_paren || !close_paren || close_paren < open_paren) return false;
    size_t comm_len = close_paren - open_paren - 1;
    if (comm_len > 15) comm_len = 15;
    memcpy(p->comm, open_paren + 1, comm_len);
    p->comm[comm_len] = '\0';
    if (!close_paren[1] || !close_paren[2]) return false;
    char state = close_paren[2];
    char *cursor = close_paren + 3;
    // Fields 4..24 as 64-bit so a large vsz in bytes is not cut before the division.
    int64_t field[25] = {};
    for (int i = 4; i <= 24; i++) {
        char *end;
        field[i] = strtoll(cursor, &end, 10);
        if (end == cursor) return false;
        cursor = end;
    }
    p->ppid = field[4], p->pgid = field[5], p->sid = field[6];
    uint32_t tty = static_cast<uint32_t>(field[7]);
    p->tty_major = (tty >> 8) & 0xFFF;
    p->tty_minor = (tty & 0xFF) | ((tty >> 12) & 0xFFF00);
    p->utime = field[14], p->stime = field[15];
    p->start_time = field[22];
    p->vsz = static_cast<uint64_t>(field[23]) / 1024;
    p->rss = static_cast<uint32_t>(static_cast<uint64_t>(field[24]) << p->page_to_kib_shift);
    int64_t nice = field[19];
    p->state[0] = state;
    p->state[1] = p->vsz == 0 && state != 'Z' ? 'W' : ' ';
    p->state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
    p->state[3] = '\0';
    return true;
}

void free_record(ProcessRecord *p) {
    closedir(p->directory);
    free(p->cmdline);
    free(p->exe);
    free(p);
}

bool ends_in_name(const char *path, const char *name) {
    return path && strcmp(last_path_part(path), name) == 0;
}

}  // namespace

ProcessRecord *scan_next_process(ProcessRecord *p, unsigned groups) {
    if (!p) {
        p = static_cast<ProcessRecord *>(checked_zalloc(sizeof *p));
        p->directory = checked_opendir("/proc");
        unsigned page = sysconf(_SC_PAGESIZE);
        while ((1u << p->page_shift) < page) p->page_shift++;
        p->page_to_kib_shift = p->page_shift - 10;
    }
    for (;;) {
        struct dirent *entry = readdir(p->directory);
        if (!entry) {
            free_record(p);
            return nullptr;
        }
        uint32_t pid = text_to_ulong(entry->d_name, nullptr, 10);
        if (errno != 0) continue;
        memset(reinterpret_cast<char *>(p) + offsetof(ProcessRecord, vsz), 0,
               sizeof *p - offsetof(ProcessRecord, vsz));
        p->pid = pid;
        p->cmdline_length = 0;
        if (groups == SCAN_PID) return p;
        if (groups & SCAN_OWNER) {
            char path[sizeof("/proc/4294967295/")];
            snprintf(path, sizeof path, "/proc/%u/", pid);
            struct stat st;
            if (stat(path, &st) != 0) continue;
            p->uid = st.st_uid, p->gid = st.st_gid;
        }
        if (groups & SCAN_STAT) {
            char buffer[1024];
            if (read_proc_file(pid, "stat", buffer, sizeof buffer) < 0) continue;
            parse_stat_fields(p, buffer);
        }
        if (groups & SCAN_EXE) {
            free(p->exe);
            char path[sizeof("/proc/4294967295/exe")];
            snprintf(path, sizeof path, "/proc/%u/exe", pid);
            p->exe = read_link_text(path);
        }
        if (groups & (SCAN_ARGV0 | SCAN_CMDLINE)) {
            free(p->cmdline);
            p->cmdline = nullptr;
            char buffer[1024];
            ssize_t n = read_proc_file(pid, "cmdline", buffer, sizeof buffer);
            if (n > 0) {
                if (groups & SCAN_CMDLINE) {
                    p->cmdline = static_cast<char *>(checked_malloc(n + 1));
                    memcpy(p->cmdline, buffer, n + 1);
                    p->cmdline_length = n;
                } else {
                    p->cmdline = checked_strdup(buffer);
                }
            }
        }
        return p;
    }
}

void process_command_text(char *buffer, unsigned width, uint32_t pid, const char *comm) {
    char raw[1024];
    ssize_t n = read_proc_file(pid, "cmdline", raw, sizeof raw);
    if (n > 0) {
        if ((size_t)n > width) n = width;
        for (ssize_t i = 0; i < n; i++) {
            unsigned char c = raw[i];
            buffer[i] = c < 32 ? ' ' : c;
        }
        buffer[n] = '\0';
    } else {
        snprintf(buffer, width + 1, "[%s]", comm);
        // Any user can name a process: its control characters must not reach the terminal.
        for (char *c = buffer; *c; c++)
            if (static_cast<unsigned char>(*c) < 32) *c = ' ';
    }
}

const char *cached_user_name(uint32_t uid) {
    for (unsigned i = 0; i < user_cache_count; i++)
        if (user_cache[i].uid == uid) return user_cache[i].name;
    user_cache = static_cast<UserCacheEntry *>(
        grow_array(user_cache, grow_spec(2, sizeof(UserCacheEntry)), user_cache_count));
    UserCacheEntry &entry = user_cache[user_cache_count++];
    entry.uid = uid;
    snprintf(entry.name, sizeof entry.name, "%s", user_name(uid));
    return entry.name;
}

void clear_user_cache() {
    free(user_cache);
    user_cache = nullptr;
    user_cache_count = 0;
}

uint32_t *pids_matching_name(const char *name) {
    uint32_t *pids = nullptr;
    unsigned count = 0;
    pids = static_cast<uint32_t *>(grow_array(pids, grow_spec(2, sizeof(uint32_t)), count));
    ProcessRecord *p = nullptr;
    while ((p = scan_next_process(p, SCAN_STAT | SCAN_EXE | SCAN_CMDLINE))) {
        bool match = false;
        if (strncmp(p->comm, name, 15) == 0) {
            if (strlen(p->comm) < 15) {
                match = true;
            } else if (p->cmdline) {
                // The kernel cuts comm at 15 characters: confirm with the second argument.
                size_t first = strlen(p->cmdline) + 1;
                if (first < p->cmdline_length && ends_in_name(p->cmdline + first, name)) match = true;
            }
        }
        if (!match && p->cmdline && ends_in_name(p->cmdline, name)) match = true;
        if (!match && ends_in_name(p->exe, name)) match = true;
        if (!match) continue;
        pids = static_cast<uint32_t *>(grow_array(pids, grow_spec(2, sizeof(uint32_t)), count));
        pids[count++] = p->pid;
    }
    return pids;
}
