// Mount option words, type and word lists, loop-device setup and the /proc/mounts lookup;
// mount and umount build on these, df uses the lookup.
#include "fileutils/mounttab.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"

// Turns mount option text into flag bits, edits and searches comma lists, binds files to loop
// devices and looks up mounted filesystems. mount_options_to_flags folds the table value of each
// word into one flag word and collects the words it does not know. merge_option_words and
// match_type_list both rely on list_has_word for whole-word comparison. attach_loop_device runs
// scan_loop_devices once or twice over one shared LoopScan, and each device that opens goes
// through try_loop_candidate.
struct MountWord {
    const char *word;
    uint32_t value;  // top bit set: the complement of the bits to clear
};

// A word with value zero changes no flag, but being listed here keeps it out of the data text for
// unknown words.
constexpr MountWord mount_word_table[] = {
    {"loop", 0x00000000},       {"defaults", 0x00000000},   {"noauto", 0x20000000},
    {"sw", 0x40000000},         {"swap", 0x40000000},       {"_netdev", 0x00000000},
    {"nosuid", 0x00000002},     {"suid", 0xfffffffd},       {"dev", 0xfffffffb},
    {"nodev", 0x00000004},      {"exec", 0xfffffff7},       {"noexec", 0x00000008},
    {"sync", 0x00000010},       {"dirsync", 0x00000080},    {"async", 0xffffffef},
    {"atime", 0xfffffbff},      {"noatime", 0x00000400},    {"diratime", 0xfffff7ff},
    {"nodiratime", 0x00000800}, {"mand", 0x00000040},       {"nomand", 0xffffffbf},
    {"relatime", 0x00200000},   {"norelatime", 0xffdfffff}, {"loud", 0xffff7fff},
    {"bind", 0x00001000},       {"move", 0x00002000},       {"shared", 0x00100000},
    {"slave", 0x00080000},      {"private", 0x00040000},    {"unbindable", 0x00020000},
    {"rshared", 0x00104000},    {"rslave", 0x00084000},     {"rprivate", 0x00044000},
    {"runbindable", 0x00024000}, {"ro", 0x00000001},        {"rw", 0xfffffffe},
    {"remount", 0x00000020},
};
static_assert(sizeof(mount_word_table) / sizeof(mount_word_table[0]) == 37);

// Set from the start in every flag word; only "loud" clears it, as 0x8000 & 0xffff7fff is 0.
constexpr uint32_t MOUNT_SILENT = 0x8000;
constexpr char loop_device_format[] = "/dev/loop/%u";

static const MountWord *find_mount_word(const char *word) {
    for (const MountWord &entry : mount_word_table)
        if (strcasecmp(entry.word, word) == 0) return &entry;
    return nullptr;
}

static void append_data_word(char **data, const char *word) {
    // The two extra bytes hold the comma and the terminator: "a" plus "bc" needs 1 + 2 + 2 = 5
    // bytes for "a,bc".
    size_t old = *data ? strlen(*data) : 0;
    size_t length = strlen(word);
    *data = static_cast<char *>(checked_realloc(*data, old + length + 2));
    if (old) (*data)[old++] = ',';
    memcpy(*data + old, word, length + 1);
}

// The text must be writable, since each comma briefly becomes a terminator. *data_out must start
// as null or a heap string, because it is grown by reallocation.
uint32_t mount_options_to_flags(char *text, char **data_out) {
    uint32_t flags = MOUNT_SILENT;
    if (!text) return flags;
    for (char *word = text;;) {
        char *comma = strchr(word, ',');
        if (comma) *comma = '\0';
        // Empty words, as in "ro,,sync", are skipped and never reach the data text.
        if (*word) {
            if (const MountWord *entry = find_mount_word(word)) {
                // Words apply from left to right, so the later of two opposites wins: "ro,rw" goes
                // from 0x8000 to 0x8001, then & 0xfffffffe gives 0x8000 again.
                if (entry->value & 0x80000000u)
                    flags &= entry->value;
                else
                    flags |= entry->value;
            } else if (data_out) {
                append_data_word(data_out, word);
            }
        }
        if (!comma) break;
        *comma = ',';
        word = comma + 1;
    }
    return flags;
}

bool list_has_word(const char *list, const char *word, size_t length) {
    if (!list) return false;
    for (const char *p = list;;) {
        size_t n = strcspn(p, ",");
        // Lengths are compared first, so "ext" does not match inside "ext4" and memcmp stays
        // within the list word. The word itself needs no terminator; merge_option_words passes one
        // from the middle of a list.
        if (n == length && memcmp(p, word, length) == 0) return true;
        if (!p[n]) return false;
        p += n + 1;
    }
}

void merge_option_words(char **list, const char *words) {
    if (!words) return;
    // An empty list takes the new text whole, with any repeated words or stray commas in it.
    if (!*list || !**list) {
        free(*list);
        *list = checked_strdup(words);
        return;
    }
    for (const char *p = words; *p;) {
        if (*p == ',') {
            p++;
            continue;
        }
        size_t n = strcspn(p, ",");
        // The check runs against the growing list, so a word repeated in `words` is added once:
        // "ro,sync" merged with "sync,noatime,noatime" gives "ro,sync,noatime".
        if (!list_has_word(*list, p, n)) {
            char *merged = checked_asprintf("%s,%.*s", *list, static_cast<int>(n), p);
            free(*list);
            *list = merged;
        }
        p += n;
    }
}

bool match_type_list(const mount_record *record, const char *types) {
    if (!types) return true;
    bool negated = strncmp(types, "no", 2) == 0;
    if (negated) types += 2;
    const char *type = record->mnt_type ? record->mnt_type : "";
    // The comparison flips the result for a negated list: "noext4,vfat" rejects both ext4 and vfat
    // and accepts other types.
    return list_has_word(types, type, strlen(type)) != negated;
}

// The kernel keeps only the first 63 characters of the name; a longer name is matched by
// that prefix and the backing file's identity, so a long path is reused like a short one.
static bool bound_to_file(const struct loop_info64 *info, int file_fd, const char *file) {
    const char *recorded = reinterpret_cast<const char *>(info->lo_file_name);
    if (strcmp(recorded, file) == 0) return true;
    if (strlen(file) < LO_NAME_SIZE - 1 || strncmp(recorded, file, LO_NAME_SIZE - 1) != 0)
        return false;
    // Two long paths can share their first 63 characters, so inode and device number must agree as
    // well.
    struct stat st;
    return fstat(file_fd, &st) == 0 && info->lo_inode == static_cast<uint64_t>(st.st_ino) &&
           info->lo_device == static_cast<uint64_t>(st.st_dev);
}

// One candidate device: 0 attached or reused, -1 not usable (errno says why). A free
// device is taken only when `attach` is set.
static int try_loop_candidate(int device_fd, int file_fd, const char *file, uint64_t offset,
                              bool attach, bool *reused) {
    struct loop_info64 info;
    memset(&info, 0, sizeof(info));
    // ENXIO is the answer of a device with no file bound; any other failure is treated like a
    // device in use.
    if (ioctl(device_fd, LOOP_GET_STATUS64, &info) == 0 || errno != ENXIO) {
        // The offset must match too, because the same image at another offset is a different
        // filesystem.
        if (bound_to_file(&info, file_fd, file) && info.lo_offset == offset) {
            *reused = true;
            return 0;
        }
        errno = EBUSY;
        return -1;
    }
    if (!attach) return -1;
    memset(&info, 0, sizeof(info));
    // The cleared structure keeps its last name byte zero, so a cut name is still terminated.
    strncpy(reinterpret_cast<char *>(info.lo_file_name), file, LO_NAME_SIZE - 1);
    info.lo_offset = offset;
    // The file has to be bound before its status can be set. Another process may have taken the
    // device since the query; the call then fails and the scan moves on.
    if (ioctl(device_fd, LOOP_SET_FD, file_fd) != 0) return -1;
    if (ioctl(device_fd, LOOP_SET_STATUS64, &info) == 0) return 0;
    // A half-configured device is released again, and errno is kept across that call so the caller
    // sees the original failure.
    int saved = errno;
    ioctl(device_fd, LOOP_CLR_FD, 0);
    errno = saved;
    return -1;
}

// State carried across both passes. A null `given` means a search by number; `mode` can drop to
// O_RDONLY and then stays there, which later decides the read-only result.
struct LoopScan {
    const char *given;
    char name[sizeof(loop_device_format) + 10];
    int mode;
    int error;
    bool reused;
};

// Candidates in turn until one is attached or reused; -2 when the names run out.
static int scan_loop_devices(LoopScan *scan, int file_fd, const char *file, uint64_t offset,
                             bool attach) {
    int result = -1;
    for (unsigned n = 0;; n++) {
        const char *candidate = scan->given;
        if (!candidate) {
            snprintf(scan->name, sizeof(scan->name), loop_device_format, n);
            candidate = scan->name;
        }
        struct stat st;
        bool found = stat(candidate, &st) == 0;
        // Without a given device, the first number that is missing or no block device ends the
        // search, so devices after a gap are not seen.
        if (!found || !S_ISBLK(st.st_mode)) {
            // A busy earlier candidate says more than the missing one after the last.
            if (!scan->error) scan->error = found ? ENOTBLK : errno;
            return -2;
        }
        int device_fd = open(candidate, scan->mode);
        if (device_fd < 0 && errno == EROFS) {
            scan->mode = O_RDONLY;
            device_fd = open(candidate, scan->mode);
        }
        result = -1;
        if (device_fd >= 0) {
            result = try_loop_candidate(device_fd, file_fd, file, offset, attach, &scan->reused);
            close(device_fd);
        }
        // In the lookup pass a device that does not match is no error, so only the attach pass
        // records one.
        if (result != 0 && attach) scan->error = errno;
        // A device named by the caller gets a single try; numbered ones continue until success.
        if (scan->given || result == 0) return result;
    }
}

int attach_loop_device(char **device_in_out, const char *file, uint64_t offset, bool *reused) {
    LoopScan scan{*device_in_out, {}, O_RDWR, 0, false};
    int file_fd = open(file, O_RDWR);
    if (file_fd < 0) {
        scan.mode = O_RDONLY;
        file_fd = open(file, O_RDONLY);
        if (file_fd < 0) return -errno;
    }
    // A device already bound to the file is looked for first, wherever it is: a second
    // device on the same image would mount one filesystem twice and corrupt it.
    int result = -1;
    // A given device skips the lookup, but the attach pass still reuses it if it is already bound
    // to this file and offset.
    if (!scan.given) result = scan_loop_devices(&scan, file_fd, file, offset, false);
    if (result != 0) {
        scan.error = 0;
        result = scan_loop_devices(&scan, file_fd, file, offset, true);
    }
    // The loop driver holds its own reference to the file, so the binding outlives this
    // descriptor. Closing comes before errno is set, so it cannot overwrite the reason.
    close(file_fd);
    if (result != 0) {
        errno = scan.error ? scan.error : EBUSY;
        return result;
    }
    if (reused) *reused = scan.reused;
    // The name sits in the local scan state, so the caller receives a heap copy to free.
    if (!scan.given) *device_in_out = checked_strdup(scan.name);
    return scan.mode == O_RDONLY ? 1 : 0;
}

// Returns 0 when the device was released, 1 when it could not be opened and -1 when the release
// failed.
int detach_loop_device(const char *device) {
    int fd = open(device, O_RDONLY);
    if (fd < 0) return 1;
    int result = ioctl(fd, LOOP_CLR_FD, 0);
    close(fd);
    return result;
}

mount_record *find_mount_entry(const char *path, bool match_by_device) {
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;
    bool by_device = match_by_device;
    // An ordinary path is identified by the filesystem holding it, a block device by the device it
    // stands for, which also turns device matching on.
    dev_t key = st.st_dev;
    if (S_ISBLK(st.st_mode)) {
        key = st.st_rdev;
        by_device = true;
    }
    FILE *table = setmntent("/proc/mounts", "r");
    if (!table) return nullptr;
    mount_record *entry;
    while ((entry = getmntent(table))) {
        // The rootfs entry would otherwise be able to match "/" ahead of the real root filesystem.
        if (strcmp(entry->mnt_fsname, "rootfs") == 0) continue;
        // Text is compared before any stat of the entry, and the first match ends the search; at
        // the end of the table `entry` is null, which is the result for no match.
        if (strcmp(path, entry->mnt_dir) == 0 || strcmp(path, entry->mnt_fsname) == 0) break;
        if (!by_device) continue;
        struct stat other;
        if (stat(entry->mnt_fsname, &other) == 0 && other.st_rdev == key) break;
        if (stat(entry->mnt_dir, &other) == 0 && other.st_dev == key) break;
    }
    // The entry lives in the C library's static storage, which endmntent leaves alone.
    endmntent(table);
    return entry;
}
