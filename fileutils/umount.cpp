// umount: unmount by mount point or device (then every older mount of that device too),
// by type (-t), or everything (-a), newest first; forced, lazy and read-only fallbacks.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"
#include "fileutils/mounttab.h"

constexpr uint32_t OPT_F = 1u << 0;
constexpr uint32_t OPT_L = 1u << 1;
constexpr uint32_t OPT_D = 1u << 2;
constexpr uint32_t OPT_R = 1u << 4;
constexpr uint32_t OPT_A = 1u << 5;

struct MountedPair {
    char *dir;
    char *device;
    MountedPair *next;
};

// Newest mount first: /proc/mounts lists the oldest first and each pair goes to the front.
static MountedPair *read_mounted(const char *types) {
    MountedPair *head = nullptr;
    FILE *table = setmntent("/proc/mounts", "r");
    if (!table) return nullptr;
    mount_record entry;
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof(buffer))) {
        if (!match_type_list(&entry, types)) continue;
        auto *pair = static_cast<MountedPair *>(checked_malloc(sizeof(MountedPair)));
        *pair = MountedPair{checked_strdup(entry.mnt_dir), checked_strdup(entry.mnt_fsname), head};
        head = pair;
    }
    endmntent(table);
    return head;
}

static MountedPair *next_of_device(MountedPair *after, const char *device) {
    for (MountedPair *pair = after ? after->next : nullptr; pair; pair = pair->next)
        if (strcmp(pair->device, device) == 0) return pair;
    return nullptr;
}

// One unmount with its fallbacks; false after a warning.
static bool unmount_target(const char *path, const MountedPair *entry, uint32_t opts) {
    int fallback = (opts & OPT_L) ? MNT_DETACH : (opts & OPT_F) ? MNT_FORCE : 0;
    int result = umount(path);
    if (result != 0 && fallback) result = umount2(path, fallback);
    if (result != 0) {
        if ((opts & OPT_R) && errno == EBUSY && entry) {
            if (mount(entry->device, path, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
                warn_msg("%s busy - remounted read-only", entry->device);
                return true;
            }
            warn_msg("can't remount %s read-only", entry->device);
            return false;
        }
        warn_errno("can't %sumount %s", fallback ? "forcibly " : "", path);
        return false;
    }
    if ((opts & OPT_D) && entry) detach_loop_device(entry->device);
    return true;
}

// A target and then every older mount whose device text is `key`.
static bool unmount_with_followers(const char *path, MountedPair *entry, const char *key,
                                   uint32_t opts) {
    bool ok = unmount_target(path, entry, opts);
    for (MountedPair *more = next_of_device(entry, key); more; more = next_of_device(more, key))
        ok &= unmount_target(more->dir, more, opts);
    return ok;
}

int umount_main(int argc, char **argv) {
    (void)argc;
    char *types = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_UMOUNT, &types);
    char **args = argv + optind;
    bool all = opts & OPT_A;
    if (!types && !all && !*args) print_usage_and_exit();
    MountedPair *mounted = read_mounted(types);
    bool ok = true;

    if (all) {
        for (MountedPair *pair = mounted; pair; pair = pair->next)
            ok &= unmount_target(pair->dir, pair, opts);
    } else if (types && mounted) {
        ok &= unmount_with_followers(mounted->dir, mounted, mounted->dir, opts);
    }
    for (; *args; args++) {
        char resolved[PATH_MAX + 2];
        // An unresolvable argument is compared and unmounted as written.
        const char *key = realpath(*args, resolved) ? resolved : *args;
        MountedPair *entry = mounted;
        while (entry && strcmp(entry->dir, key) != 0 && strcmp(entry->device, key) != 0)
            entry = entry->next;
        if (entry)
            ok &= unmount_with_followers(entry->dir, entry, key, opts);
        else
            ok &= unmount_target(*args, nullptr, opts);
    }
    return ok ? 0 : 1;
}
