// df: size, use and free space of mounted filesystems in 1024-byte units, all of them or
// those holding the given paths; pseudo filesystems without blocks are left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"
#include "fileutils/mounttab.h"

// Prints one row per filesystem from what statfs reports. df_main writes the heading, then hands
// show_filesystem either the records of /proc/mounts or the one found for each path argument. A
// failure is warned about and skipped, and df_status carries it to the exit code.
constexpr uint32_t OPT_P = 1u << 1;
constexpr int DEVICE_COLUMN = 20;

static int df_status;

// Rounds to the nearest unit, not down: 3 blocks of 512 bytes are 1536 bytes, and (1536 + 512) /
// 1024 gives 2.
static uint64_t kibibytes(uint64_t blocks, uint64_t block_size) {
    return (blocks * block_size + 512) / 1024;
}

static void show_filesystem(const mount_record *entry, bool listing_all) {
    struct statfs fs;
    if (statfs(entry->mnt_dir, &fs) != 0) {
        warn_errno("%s", entry->mnt_dir);
        df_status = 1;
        return;
    }
    // A filesystem asked for by path is shown even with zero blocks.
    if (listing_all && fs.f_blocks == 0) return;
    if (strcmp(entry->mnt_fsname, "rootfs") == 0) return;
    uint64_t block_size = static_cast<uint64_t>(fs.f_bsize);
    uint64_t total = kibibytes(fs.f_blocks, block_size);
    uint64_t used = kibibytes(fs.f_blocks - fs.f_bfree, block_size);
    uint64_t available = kibibytes(fs.f_bavail, block_size);
    // Free blocks that are reserved count in neither term. With 50 used and 150 available the
    // percentage is (5000 + 100) / 200 = 25.
    uint64_t whole = used + available;
    unsigned percent = whole ? static_cast<unsigned>((used * 100 + whole / 2) / whole) : 0;
    // printf returns the characters written, so a longer device name gets its own line and blanks
    // fill its column below.
    if (printf("%-20s", entry->mnt_fsname) > DEVICE_COLUMN) printf("\n%-20s", "");
    printf(" %9llu %9llu %9llu %3u%% %s\n", static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(used), static_cast<unsigned long long>(available),
           percent, entry->mnt_dir);
}

int df_main(int argc, char **argv) {
    (void)argc;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_DF);
    char unit[24];
    snprintf(unit, sizeof(unit), "%u-blocks", getenv("POSIXLY_CORRECT") ? 512u : 1024u);
    printf("Filesystem           %-15sUsed Available %s Mounted on\n", unit,
           (opts & OPT_P) ? "Capacity" : "Use%");
    char **args = argv + optind;
    if (!*args) {
        FILE *table = setmntent("/proc/mounts", "r");
        if (!table) fatal_errno("%s", "/proc/mounts");
        while (const mount_record *entry = getmntent(table)) show_filesystem(entry, true);
        endmntent(table);
    }
    for (; *args; args++) {
        const mount_record *entry = find_mount_entry(*args, true);
        if (!entry) {
            warn_msg("%s: can't find mount point", *args);
            df_status = 1;
            continue;
        }
        show_filesystem(entry, false);
    }
    flush_out_then_exit(df_status);
}
