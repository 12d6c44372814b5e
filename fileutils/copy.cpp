// The copy engine: one file-system object to a destination path, by content, as a
// recreated node or link, or as a whole directory tree.
#include "fileutils/copy.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"

// ---- path helpers ----

int classify_path(const char *path, struct stat *st,
                  int (*status_call)(const char *, struct stat *)) {
    if (status_call(path, st) != 0) {
        if (errno == ENOENT) return PATH_MISSING;
        warn_errno("cannot stat '%s'", path);
        return PATH_STAT_FAILED;
    }
    return S_ISDIR(st->st_mode) ? PATH_IS_DIR : PATH_EXISTS;
}

static bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static int ask_overwrite(const char *destination) {
    fprintf(stderr, "%s: overwrite '%s'? ", invoked_name, destination);
    return ask_yes_no();
}

int clear_destination(const char *destination, unsigned flags) {
    int saved = errno;
    if (!(flags & (COPY_FORCE | COPY_INTERACTIVE))) {
        errno = saved;
        warn_errno("cannot create '%s'", destination);
        return -1;
    }
    if ((flags & COPY_INTERACTIVE) && !ask_overwrite(destination)) return 0;
    if (unlink(destination) == 0) return 1;
    errno = saved;
    warn_errno("cannot create '%s'", destination);
    return -1;
}

// ---- file data ----

// In-kernel copies hand at most this much per call, which fits a 32-bit size_t.
constexpr size_t KERNEL_CHUNK = 0x40000000;
constexpr size_t COPY_BUFFER_SIZE = 64 * 1024;

static int copy_by_read_write(int in, int out) {
    static char *buffer;
    if (!buffer) buffer = static_cast<char *>(checked_malloc(COPY_BUFFER_SIZE));
    for (;;) {
        ssize_t n = read_retry(in, buffer, COPY_BUFFER_SIZE);
        if (n == 0) return 0;
        if (n < 0) {
            warn_errno("read error");
            return -1;
        }
        if (write_all(out, buffer, n) != n) {
            warn_errno("write error");
            return -1;
        }
    }
}

// Kernel-side copy until it reports the end; false when it refused or stopped before any
// byte, so the caller goes on by read and write (which also names the side of an error).
static bool copy_in_kernel(int in, int out, bool use_range) {
    bool moved = false;
    for (;;) {
        ssize_t n = use_range ? copy_file_range(in, nullptr, out, nullptr, KERNEL_CHUNK, 0)
                              : sendfile(out, in, nullptr, KERNEL_CHUNK);
        if (n < 0 && errno == EINTR) continue;
        // Some pseudo files report size 0 and an immediate end; only read() tells for sure.
        if (n <= 0) return n == 0 && moved;
        moved = true;
    }
}

// Offsets move with every in-kernel call, so each fallback continues where the last stopped.
static int copy_file_data(int in, int out, const struct stat &source) {
    if (S_ISREG(source.st_mode)) {
        if (copy_in_kernel(in, out, true) || copy_in_kernel(in, out, false)) return 0;
    }
    return copy_by_read_write(in, out);
}

// ---- the steps of a copy ----

static int preserve_attributes(const struct stat &source, const char *destination,
                               unsigned flags, int result) {
    if (!(flags & COPY_PRESERVE)) return result;
    // Nanosecond times, so a copy compares equal to its source in make and rsync.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (utimensat(AT_FDCWD, destination, times, 0) != 0)
        warn_errno("cannot preserve %s of '%s'", "times", destination);
    mode_t mode = source.st_mode;
    if (chown(destination, source.st_uid, source.st_gid) != 0) {
        warn_errno("cannot preserve %s of '%s'", "ownership", destination);
        mode &= ~(S_ISUID | S_ISGID);
    }
    if (chmod(destination, mode & 07777) != 0)
        warn_errno("cannot preserve %s of '%s'", "permissions", destination);
    return result;
}

static int make_link(const char *source, const char *destination, unsigned flags) {
    auto link_call = (flags & COPY_SYMLINK) ? symlink : link;
    if (link_call(source, destination) == 0) return 0;
    int cleared = clear_destination(destination, flags);
    if (cleared <= 0) return cleared;
    if (link_call(source, destination) == 0) return 0;
    warn_errno("cannot create link '%s'", destination);
    return -1;
}

static int copy_directory(const char *source, const char *destination, unsigned flags,
                          const struct stat &src, const struct stat *existing) {
    if (!(flags & COPY_RECURSE)) {
        warn_msg("omitting directory '%s'", source);
        return -1;
    }
    if (find_seen_inode(&src)) {
        warn_msg("recursion detected, omitting directory '%s'", source);
        return -1;
    }
    struct stat here;
    mode_t saved_umask = 0;
    bool created = !existing;
    if (existing) {
        if (!S_ISDIR(existing->st_mode)) {
            warn_msg("target '%s' is not a directory", destination);
            return -1;
        }
        here = *existing;
    } else {
        saved_umask = umask(0);
        mode_t mode = src.st_mode & 07777;
        if (!(flags & COPY_PRESERVE)) mode &= ~saved_umask;
        // Owner access while the entries go in; the real mode is set afterwards.
        int made = mkdir(destination, mode | 0700);
        int error = errno;
        umask(saved_umask);
        if (made != 0) {
            errno = error;
            warn_errno("cannot create directory '%s'", destination);
            return -1;
        }
        if (lstat(destination, &here) != 0) {
            warn_errno("cannot stat '%s'", destination);
            return -1;
        }
    }
    remember_inode(&here, nullptr);

    int result = 0;
    if (DIR *dir = opendir(source)) {
        for (;;) {
            errno = 0;
            struct dirent *entry = readdir(dir);
            if (!entry) {
                // A failing read must not pass for the end: the copy would be silently short.
                if (errno) {
                    warn_errno("cannot read directory '%s'", source);
                    result = -1;
                }
                break;
            }
            char *child = join_child_path(source, entry->d_name);
            if (!child) continue;
            char *target = join_path(destination, entry->d_name);
            if (copy_entry(child, target, flags) < 0) result = -1;
            free(child);
            free(target);
        }
        closedir(dir);
    } else {
        result = -1;
    }
    if (created && chmod(destination, src.st_mode & 07777 & ~saved_umask) != 0)
        warn_errno("cannot preserve %s of '%s'", "permissions", destination);
    return preserve_attributes(src, destination, flags, result);
}

static int recreate_node(const char *source, const char *destination, unsigned flags,
                         const struct stat &src, bool destination_exists) {
    if (destination_exists) {
        errno = EEXIST;
        int cleared = clear_destination(destination, flags);
        if (cleared <= 0) return cleared;
    }
    if (S_ISLNK(src.st_mode)) {
        char *target = try_read_link_text(source);
        // The link was not copied; that is a failure, not a success.
        if (!target) return -1;
        int result = 0;
        if (symlink(target, destination) != 0) {
            warn_errno("cannot create symlink '%s'", destination);
            result = -1;
        } else if ((flags & COPY_PRESERVE) && lchown(destination, src.st_uid, src.st_gid) != 0) {
            warn_errno("cannot preserve %s of '%s'", "ownership", destination);
        }
        free(target);
        return result;
    }
    if (S_ISBLK(src.st_mode) || S_ISCHR(src.st_mode) || S_ISSOCK(src.st_mode) ||
        S_ISFIFO(src.st_mode)) {
        if (mknod(destination, src.st_mode, src.st_rdev) != 0) {
            warn_errno("cannot create '%s'", destination);
            return -1;
        }
        return preserve_attributes(src, destination, flags, 0);
    }
    warn_msg("unrecognized file '%s' with mode %x", source, (unsigned)src.st_mode);
    return -1;
}

// A destination that opens for writing is overwritten in place, even under -i: the
// question is only asked when it is in the way (see clear_destination).
static int copy_contents(const char *source, const char *destination, unsigned flags,
                         const struct stat &src) {
    int in = try_open(source, O_RDONLY);
    if (in < 0) return -1;
    // Set-id bits come back only through the preserve step, after the owner is right:
    // a plain copy by root must not turn someone's set-id file into a set-id-root one.
    mode_t mode = S_ISREG(src.st_mode) ? (src.st_mode & 01777) : 0666;
    // No O_TRUNC yet: the destination may turn out to be the source reached by a link.
    int out = open(destination, O_WRONLY | O_CREAT, mode);
    if (out < 0) {
        int cleared = clear_destination(destination, flags);
        if (cleared <= 0) {
            close(in);
            return cleared;
        }
        out = try_open_mode(destination, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (out < 0) {
            close(in);
            return -1;
        }
    }
    int result = 0;
    struct stat in_st = src, out_st;
    if (fstat(in, &in_st) == 0 && fstat(out, &out_st) == 0) {
        if (same_inode(in_st, out_st)) {
            warn_msg("'%s' and '%s' are the same file", source, destination);
            close(out);
            close(in);
            return -1;
        }
        if (S_ISREG(out_st.st_mode) && out_st.st_size != 0 && ftruncate(out, 0) != 0) {
            warn_errno("cannot create '%s'", destination);
            result = -1;
        }
    }
    if (result == 0) result = copy_file_data(in, out, in_st);
    if (close(out) != 0) {
        warn_errno("cannot close '%s'", destination);
        result = -1;
    }
    close(in);
    if (S_ISREG(src.st_mode)) return preserve_attributes(src, destination, flags, result);
    return result;
}

int copy_entry(const char *source, const char *destination, unsigned flags) {
    struct stat src, dst;
    bool linking = flags & (COPY_HARDLINK | COPY_SYMLINK);
    if (((flags & COPY_FOLLOW) ? stat : lstat)(source, &src) != 0) {
        // A link to a missing source can still be made.
        if (linking) return make_link(source, destination, flags);
        warn_errno("cannot stat '%s'", source);
        return -1;
    }
    bool destination_exists = lstat(destination, &dst) == 0;
    if (!destination_exists && errno != ENOENT) {
        warn_errno("cannot stat '%s'", destination);
        return -1;
    }
    if (destination_exists && same_inode(src, dst)) {
        warn_msg("'%s' and '%s' are the same file", source, destination);
        return -1;
    }
    if (S_ISDIR(src.st_mode))
        return copy_directory(source, destination, flags, src, destination_exists ? &dst : nullptr);
    if (linking) return make_link(source, destination, flags);
    if (((flags & COPY_RECURSE) && !S_ISREG(src.st_mode)) ||
        (!(flags & COPY_FOLLOW) && S_ISLNK(src.st_mode)))
        return recreate_node(source, destination, flags, src, destination_exists);
    return copy_contents(source, destination, flags, src);
}
