// Walks /proc one process at a time into one reused record, and finds processes by
// name the way users name them: by comm, by argv[0] or by the executable.
#include "procps/scan.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Reads a small /proc file of one process, relative to the /proc descriptor, with one
// read of at most size - 1 bytes; -1 when unreadable.
static ssize_t read_process_file(int proc_fd, const char *pid_text, const char *leaf,
                                 char *buffer, size_t size) {
    char path[32];
    snprintf(path, sizeof path, "%s/%s", pid_text, leaf);
    int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read_retry(fd, buffer, size - 1);
    close(fd);
    if (n >= 0) buffer[n] = '\0';
    return n;
}

// Each process costs only what its match needs, cheapest first: the comm file (which
// the kernel makes far more cheaply than stat, with the same name), then the command
// line, then the executable link. The outcome is that of testing every rule.
static bool process_matches(int proc_fd, const char *pid_text, const char *name) {
    char comm[64];
    ssize_t n = read_process_file(proc_fd, pid_text, "comm", comm, sizeof comm);
    if (n < 0) return false;  // gone
    if (n > 0 && comm[n - 1] == '\n') comm[--n] = '\0';
    comm[15] = '\0';  // as far as a process record holds it
    bool comm_prefix = strncmp(comm, name, 15) == 0;
    if (comm_prefix && strlen(comm) < 15) return true;
    char cmdline[1024];
    ssize_t length = read_process_file(proc_fd, pid_text, "cmdline", cmdline, sizeof cmdline);
    if (length > 0) {
        // The kernel cuts comm at 15 characters: confirm with the second argument.
        size_t first = strlen(cmdline) + 1;
        if (comm_prefix && first < static_cast<size_t>(length) &&
            strcmp(last_path_part(cmdline + first), name) == 0)
            return true;
        if (strcmp(last_path_part(cmdline), name) == 0) return true;
    }
    char link[32], target[4096];
    snprintf(link, sizeof link, "%s/exe", pid_text);
    ssize_t size = readlinkat(proc_fd, link, target, sizeof target - 1);
    if (size < 0) return false;
    target[size] = '\0';
    return strcmp(last_path_part(target), name) == 0;
}

uint32_t *pids_matching_name(const char *name) {
    uint32_t *pids = nullptr;
    unsigned count = 0;
    pids = static_cast<uint32_t *>(grow_array(pids, grow_spec(2, sizeof(uint32_t)), count));
    int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirStream dir;
    if (proc_fd < 0 || !dir_stream_start(&dir, proc_fd)) fatal_errno("can't open '%s'", "/proc");
    DirItem item;
    while (dir_stream_next(&dir, &item)) {
        uint32_t pid = text_to_ulong(item.name, nullptr, 10);
        if (errno != 0) continue;
        if (!process_matches(dirfd(dir.dir), item.name, name)) continue;
        pids = static_cast<uint32_t *>(grow_array(pids, grow_spec(2, sizeof(uint32_t)), count));
        pids[count++] = pid;
    }
    dir_stream_finish(&dir);
    return pids;
}
