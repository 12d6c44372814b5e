// mount: list mounts, mount one filesystem (from the command line, /etc/fstab or, for a
// remount, /proc/mounts) or all of /etc/fstab; image files are looped, types probed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"
#include "fileutils/mounttab.h"

// Collects the mount option words into one text, then either lists the mounts, mounts a device and
// directory given in full, changes the propagation of a mount point, or looks entries up in a
// table. New mounts and remounts go through mount_one_entry, which sets up a loop device or probes
// types where needed and calls mount_with_ro_fallback. pending_loop matters only within one such
// call, while the probe list is built once and kept for the entries that follow.
constexpr uint32_t OPT_R = 1u << 2;
constexpr uint32_t OPT_W = 1u << 3;
constexpr uint32_t OPT_A = 1u << 4;

constexpr uint32_t MOUNT_PROPAGATION = MS_SHARED | MS_SLAVE | MS_PRIVATE | MS_UNBINDABLE;
// Bind, move and remount name no device to loop or type to probe.
constexpr uint32_t MOUNT_NO_DEVICE = MS_BIND | MS_MOVE | MS_REMOUNT;
// Bits that describe a table entry, not a mount; they are masked out before each mount call.
constexpr uint32_t FSTAB_MARKERS = FSTAB_SKIP_AUTO | FSTAB_IS_SWAP;

constexpr const char *probe_sources[] = {"/etc/filesystems", "/proc/filesystems"};
constexpr char proc_mounts[] = "/proc/mounts";
constexpr char etc_fstab[] = "/etc/fstab";

static list_node *probe_type_list;
// Kept apart from the list, since a list that came out empty would otherwise be read again for
// each entry.
static bool probe_list_built;
// The loop device set up for the mount in progress, released before a fatal exit.
static const char *pending_loop;

static void build_probe_type_list() {
    probe_list_built = true;
    for (const char *source : probe_sources) {
        FILE *file = fopen(source, "r");
        if (!file) continue;
        while (char *line = read_line_chomp(file)) {
            char *type = line;
            // Types marked nodev need no block device, so probing one with them is pointless. The
            // blank is required so that a type whose name merely starts with nodev stays in.
            bool nodev = strncmp(line, "nodev", 5) == 0 && (line[5] == ' ' || line[5] == '\t');
            if (!nodev) {
                type = skip_blanks(line);
                if (*type && *type != '#' && *type != '*')
                    list_append(&probe_type_list, checked_strdup(type));
            }
            free(line);
        }
        fclose(file);
    }
}

static int mount_with_ro_fallback(const mount_record *record, uint32_t flags, const char *data) {
    // Runs at most twice: the retry sets MS_RDONLY, which closes the branch that leads to it.
    for (;;) {
        errno = 0;
        if (mount(record->mnt_fsname, record->mnt_dir, record->mnt_type, flags & ~FSTAB_MARKERS,
                  data) == 0)
            return 0;
        if (!(flags & MS_RDONLY) && (errno == EACCES || errno == EROFS)) {
            if (!(flags & MS_SILENT))
                warn_msg("%s is write-protected, mounting read-only", record->mnt_fsname);
            flags |= MS_RDONLY;
            continue;
        }
        if (errno == EPERM) {
            // The fatal exit below skips the cleanup in mount_one_entry, so the device is released
            // here.
            if (pending_loop) detach_loop_device(pending_loop);
            fatal_msg("permission denied. (are you root?)");
        }
        return -1;
    }
}

// 0 mounted, -1 failed, or a positive error number when no loop device could be set up.
static int mount_one_entry(mount_record *record, bool ignore_busy) {
    char *data = nullptr;
    uint32_t flags = mount_options_to_flags(record->mnt_opts, &data);
    if (record->mnt_type && strcmp(record->mnt_type, "auto") == 0) record->mnt_type = nullptr;

    struct stat st;
    // A source that can't be examined is no error here: it may be a plain word such as proc or a
    // network name.
    if (!(flags & MOUNT_NO_DEVICE) && stat(record->mnt_fsname, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            char *path = make_abs_simplified(record->mnt_fsname);
            char *device = nullptr;
            bool reused = false;
            if (attach_loop_device(&device, path, 0, &reused) < 0) {
                int error = errno;
                if (error == EPERM || error == EACCES)
                    warn_msg("permission denied. (are you root?)");
                else
                    warn_errno("cannot setup loop device");
                free(path);
                return error;
            }
            free(path);
            record->mnt_fsname = device;
            // A device a live mount already uses is not ours to release on failure.
            if (!reused) pending_loop = device;
        } else if (S_ISDIR(st.st_mode) && !record->mnt_type) {
            // MS_BIND is also one of the MOUNT_NO_DEVICE bits, so the type probe below is skipped.
            flags |= MS_BIND;
        }
    }

    int result;
    if (!record->mnt_type && !(flags & MOUNT_NO_DEVICE)) {
        if (!probe_list_built) build_probe_type_list();
        result = -1;
        errno = 0;  // an empty list leaves no error of its own
        // The first type that mounts wins and stays in the record; if all fail, errno is that of
        // the last one tried.
        for (list_node *type = probe_type_list; type; type = type->next) {
            record->mnt_type = type->text;
            if ((result = mount_with_ro_fallback(record, flags, data)) == 0) break;
        }
        if (result) record->mnt_type = nullptr;
    } else {
        result = mount_with_ro_fallback(record, flags, data);
    }
    free(data);

    // Detaching the loop device may change errno, which the EBUSY test and the message still need.
    int error = errno;
    if (result && pending_loop) detach_loop_device(pending_loop);
    // Cleared after success too; otherwise a later entry of mount -a that failed would detach the
    // device of this live mount.
    pending_loop = nullptr;
    if (result == 0) return 0;
    // Lets mount -a be repeated: what is already mounted counts as done.
    if (error == EBUSY && ignore_busy) return 0;
    errno = error;
    warn_errno("mounting %s on %s failed", record->mnt_fsname, record->mnt_dir);
    return result;
}

static int list_mounts(const char *type) {
    FILE *table = setmntent(proc_mounts, "r");
    if (!table) fatal_msg("no %s", proc_mounts);
    mount_record entry;
    char buffer[4093];
    while (getmntent_r(table, &entry, buffer, sizeof(buffer)))
        if (!type || strcmp(entry.mnt_type, type) == 0)
            printf("%s on %s type %s (%s)\n", entry.mnt_fsname, entry.mnt_dir, entry.mnt_type,
                   entry.mnt_opts);
    endmntent(table);
    return 0;
}

// The "-O" filter: whole words of the entry's options, a leading "no" negating the list.
static bool match_option_filter(const char *options, const char *filter) {
    if (!filter) return true;
    // The filter nouser,quota becomes user,quota with the result reversed: the options rw,user
    // contain user, so found equals negated and the entry is passed over.
    bool negated = strncmp(filter, "no", 2) == 0;
    if (negated) filter += 2;
    bool found = false;
    for (const char *p = filter; *p && !found;) {
        size_t n = strcspn(p, ",");
        if (n) found = list_has_word(options, p, n);
        p += n + (p[n] == ',');
    }
    return found != negated;
}

static int mount_all(FILE *table, const char *types, const char *option_filter) {
    mount_record entry;
    char buffer[2046];
    unsigned failures = 0;
    while (getmntent_r(table, &entry, buffer, sizeof(buffer))) {
        if (!match_type_list(&entry, types)) continue;
        if (mount_options_to_flags(entry.mnt_opts, nullptr) & FSTAB_MARKERS) continue;
        if (strcasecmp(entry.mnt_type, "swap") == 0) continue;
        if (!match_option_filter(entry.mnt_opts, option_filter)) continue;
        if (mount_one_entry(&entry, true) != 0) failures++;
    }
    endmntent(table);
    // A count of 256 failures must not read as success.
    return failures > 255 ? 255 : static_cast<int>(failures);
}

// The argument as typed can match a device name such as proc, and its absolute form a path given
// relative to the current directory.
static bool entry_matches(const mount_record *entry, const char *argument, const char *storage) {
    return strcmp(argument, entry->mnt_fsname) == 0 || strcmp(storage, entry->mnt_fsname) == 0 ||
           strcmp(argument, entry->mnt_dir) == 0 || strcmp(storage, entry->mnt_dir) == 0;
}

static int mount_from_table(FILE *table, const char *table_path, const char *argument,
                            const char *option_text) {
    char *storage = make_abs_simplified(argument);
    // Two records read alternately, so the last match survives the reads after it.
    mount_record records[2];
    char buffers[2][2046];
    mount_record *match = nullptr;
    for (unsigned slot = 0; getmntent_r(table, &records[slot], buffers[slot], sizeof(buffers[0]));) {
        // A match flips slot, so after one in records[0] the reads go to records[1] until one
        // matches there too. The last match is the one wanted for a remount, because a later mount
        // covers an earlier one on the same directory.
        if (entry_matches(&records[slot], argument, storage)) {
            match = &records[slot];
            slot ^= 1;
        }
    }
    endmntent(table);
    free(storage);
    if (!match) fatal_msg("can't find %s in %s", argument, table_path);
    // mnt_opts points into the read buffer, which is not made to grow, so the merge works on a
    // copy.
    char *options = checked_strdup(match->mnt_opts);
    merge_option_words(&options, option_text);
    match->mnt_opts = options;
    return mount_one_entry(match, false);
}

// "--bind" and the like are option words; they leave argv before the option parser runs.
static char *take_long_options(char **argv) {
    char *option_text = nullptr;
    char **out = argv + 1;
    for (char **in = argv + 1; *in; in++) {
        // For example, mount --bind /a /b leaves argv as mount /a /b and yields the text bind.
        // Writing in place works because out never gets ahead of in.
        if (strncmp(*in, "--", 2) == 0)
            merge_option_words(&option_text, *in + 2);
        else
            *out++ = *in;
    }
    *out = nullptr;
    return option_text;
}

int mount_main(int argc, char **argv) {
    (void)argc;
    clean_env_for_setuid();
    char *option_text = take_long_options(argv);
    OptionListNode *option_lists = nullptr;
    char *type = nullptr;
    char *option_filter = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_MOUNT, &option_lists, &type, &option_filter);
    for (OptionListNode *node = option_lists; node; node = node->next)
        merge_option_words(&option_text, node->text);
    if (opts & OPT_R) merge_option_words(&option_text, "ro");
    if (opts & OPT_W) merge_option_words(&option_text, "rw");
    char **args = argv + optind;
    bool all = opts & OPT_A;

    if (!args[0] && !all) return list_mounts(type);
    // With both names given no table is read, and a null type leads to probing.
    if (args[0] && args[1]) {
        mount_record record{};
        record.mnt_fsname = args[0];
        record.mnt_dir = args[1];
        record.mnt_type = type;
        record.mnt_opts = option_text;
        return mount_one_entry(&record, false);
    }

    uint32_t flags = mount_options_to_flags(option_text, nullptr);
    if (flags & MOUNT_PROPAGATION) {
        // "-a" names no mount point whose propagation could change.
        if (!args[0]) print_usage_and_exit();
        // The kernel looks only at the mount point and the flags for a propagation change, so the
        // other arguments are empty texts.
        if (mount("", args[0], "", flags & ~FSTAB_MARKERS, "") != 0) fatal_errno("%s", args[0]);
        return 0;
    }
    // A remount starts from the options in force now, not those in fstab: remount,ro on / is
    // merged into the entry for / in /proc/mounts.
    const char *table_path = (flags & MS_REMOUNT) ? proc_mounts : etc_fstab;
    FILE *table = setmntent(table_path, "r");
    if (!table) fatal_errno("cannot read %s", table_path);
    // A name given takes precedence over -a.
    if (args[0]) return mount_from_table(table, table_path, args[0], option_text);
    return mount_all(table, type, option_filter);
}
