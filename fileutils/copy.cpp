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

// One copy under way: both sides are reached relative to their directories' descriptors
// (no path looked up again from the top, so a directory renamed meanwhile cannot send the
// copy elsewhere), while the full paths are kept for messages.
struct CopyWalk {
    unsigned flags;
    PathText source, destination;
};

// Where one side of a copy is: the directory's descriptor and the entry's name there.
struct CopySide {
    int dir_fd;
    const char *name;
};

static int ask_overwrite(const char *destination) {
    fprintf(stderr, "%s: overwrite '%s'? ", invoked_name, destination);
    return ask_yes_no();
}

static int clear_destination_at(CopySide to, const char *destination, unsigned flags) {
    int saved = errno;
    if (!(flags & (COPY_FORCE | COPY_INTERACTIVE))) {
        errno = saved;
        warn_errno("cannot create '%s'", destination);
        return -1;
    }
    if ((flags & COPY_INTERACTIVE) && !ask_overwrite(destination)) return 0;
    if (unlinkat(to.dir_fd, to.name, 0) == 0) return 1;
    errno = saved;
    warn_errno("cannot create '%s'", destination);
    return -1;
}

int clear_destination(const char *destination, unsigned flags) {
    return clear_destination_at({AT_FDCWD, destination}, destination, flags);
}

static int open_warn(CopySide side, const char *path, int flags, mode_t mode) {
    int fd = openat(side.dir_fd, side.name, flags | O_CLOEXEC, mode);
    if (fd < 0) warn_errno("can't open '%s'", path);
    return fd;
}

// The target of a symbolic link, or null after the warning.
static char *read_link_at(CopySide from, const char *path) {
    char *buffer = nullptr;
    for (size_t size = 80;; size += 80) {
        buffer = static_cast<char *>(checked_realloc(buffer, size));
        ssize_t length = readlinkat(from.dir_fd, from.name, buffer, size);
        if (length < 0) {
            warn_msg("%s: cannot read link: %s", path,
                     errno == EINVAL ? "not a symlink" : strerror(errno));
            free(buffer);
            return nullptr;
        }
        if (static_cast<size_t>(length) < size) {
            buffer[length] = '\0';
            return buffer;
        }
    }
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

// Times, owner and mode of the copy, through its open descriptor when there is one (fd),
// else by name. now, when known, is the copy's current state: an owner or a mode it
// already has is not set again, which leaves the result the same.
static int preserve_attributes(const struct stat &source, CopySide to, int fd,
                               const struct stat *now, const char *destination,
                               unsigned flags, int result) {
    if (!(flags & COPY_PRESERVE)) return result;
    // Nanosecond times, so a copy compares equal to its source in make and rsync.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if ((fd >= 0 ? futimens(fd, times) : utimensat(to.dir_fd, to.name, times, 0)) != 0)
        warn_errno("cannot preserve %s of '%s'", "times", destination);
    mode_t mode = source.st_mode;
    bool owner_right = now && now->st_uid == source.st_uid && now->st_gid == source.st_gid;
    if (!owner_right) {
        // A change of owner may clear set-id bits: the mode is then always set again.
        now = nullptr;
        if ((fd >= 0 ? fchown(fd, source.st_uid, source.st_gid)
                     : fchownat(to.dir_fd, to.name, source.st_uid, source.st_gid, 0)) != 0) {
            warn_errno("cannot preserve %s of '%s'", "ownership", destination);
            mode &= ~(S_ISUID | S_ISGID);
        }
    }
    if (now && (now->st_mode & 07777) == (mode & 07777)) return result;
    if ((fd >= 0 ? fchmod(fd, mode & 07777) : fchmodat(to.dir_fd, to.name, mode & 07777, 0)) != 0)
        warn_errno("cannot preserve %s of '%s'", "permissions", destination);
    return result;
}

static int make_link(CopyWalk *w, CopySide from, CopySide to) {
    const char *destination = w->destination.text;
    unsigned flags = w->flags;
    // A symbolic link holds the source's path as given; a hard link names the same file.
    auto make = [&] {
        return (flags & COPY_SYMLINK) ? symlinkat(w->source.text, to.dir_fd, to.name)
                                      : linkat(from.dir_fd, from.name, to.dir_fd, to.name, 0);
    };
    if (make() == 0) return 0;
    int cleared = clear_destination_at(to, destination, flags);
    if (cleared <= 0) return cleared;
    if (make() == 0) return 0;
    warn_errno("cannot create link '%s'", destination);
    return -1;
}

static int copy_at(CopyWalk *w, CopySide from, CopySide to);

static int copy_directory(CopyWalk *w, CopySide from, CopySide to, const struct stat &src,
                          const struct stat *existing) {
    const char *source = w->source.text;
    const char *destination = w->destination.text;
    unsigned flags = w->flags;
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
    } else {
        saved_umask = umask(0);
        mode_t mode = src.st_mode & 07777;
        if (!(flags & COPY_PRESERVE)) mode &= ~saved_umask;
        // Owner access while the entries go in; the real mode is set afterwards.
        int made = mkdirat(to.dir_fd, to.name, mode | 0700);
        int error = errno;
        umask(saved_umask);
        if (made != 0) {
            errno = error;
            warn_errno("cannot create directory '%s'", destination);
            return -1;
        }
    }
    // O_PATH needs no read permission on the destination, only what its entries need.
    int to_fd = openat(to.dir_fd, to.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (to_fd < 0 || fstat(to_fd, &here) != 0) {
        warn_errno("cannot stat '%s'", destination);
        if (to_fd >= 0) close(to_fd);
        return -1;
    }
    remember_inode(&here, nullptr);

    int result = 0;
    // What was examined without following must not turn into a link on the way in.
    int from_fd = openat(from.dir_fd, from.name,
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC | ((flags & COPY_FOLLOW) ? 0 : O_NOFOLLOW));
    DirStream dir;
    if (from_fd >= 0 && dir_stream_start(&dir, from_fd)) {
        DirItem item;
        for (;;) {
            if (!dir_stream_next(&dir, &item)) {
                // A failing read must not pass for the end: the copy would be silently short.
                if (errno) {
                    warn_errno("cannot read directory '%s'", w->source.text);
                    result = -1;
                }
                break;
            }
            size_t source_back = path_text_push(&w->source, item.name);
            size_t destination_back = path_text_push(&w->destination, item.name);
            if (copy_at(w, {from_fd, item.name}, {to_fd, item.name}) < 0) result = -1;
            path_text_cut(&w->source, source_back);
            path_text_cut(&w->destination, destination_back);
        }
        dir_stream_finish(&dir);
    } else {
        result = -1;
    }
    close(to_fd);
    destination = w->destination.text;
    if (created && fchmodat(to.dir_fd, to.name, src.st_mode & 07777 & ~saved_umask, 0) != 0)
        warn_errno("cannot preserve %s of '%s'", "permissions", destination);
    return preserve_attributes(src, to, -1, nullptr, destination, flags, result);
}

static int recreate_node(CopyWalk *w, CopySide from, CopySide to, const struct stat &src,
                         bool destination_exists) {
    const char *destination = w->destination.text;
    unsigned flags = w->flags;
    if (destination_exists) {
        errno = EEXIST;
        int cleared = clear_destination_at(to, destination, flags);
        if (cleared <= 0) return cleared;
    }
    if (S_ISLNK(src.st_mode)) {
        char *target = read_link_at(from, w->source.text);
        // The link was not copied; that is a failure, not a success.
        if (!target) return -1;
        int result = 0;
        if (symlinkat(target, to.dir_fd, to.name) != 0) {
            warn_errno("cannot create symlink '%s'", destination);
            result = -1;
        } else if ((flags & COPY_PRESERVE) &&
                   fchownat(to.dir_fd, to.name, src.st_uid, src.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            warn_errno("cannot preserve %s of '%s'", "ownership", destination);
        }
        free(target);
        return result;
    }
    if (S_ISBLK(src.st_mode) || S_ISCHR(src.st_mode) || S_ISSOCK(src.st_mode) ||
        S_ISFIFO(src.st_mode)) {
        if (mknodat(to.dir_fd, to.name, src.st_mode, src.st_rdev) != 0) {
            warn_errno("cannot create '%s'", destination);
            return -1;
        }
        return preserve_attributes(src, to, -1, nullptr, destination, flags, 0);
    }
    warn_msg("unrecognized file '%s' with mode %x", w->source.text, (unsigned)src.st_mode);
    return -1;
}

// A destination that opens for writing is overwritten in place, even under -i: the
// question is only asked when it is in the way (see clear_destination).
static int copy_contents(CopyWalk *w, CopySide from, CopySide to, const struct stat &src) {
    const char *source = w->source.text;
    const char *destination = w->destination.text;
    unsigned flags = w->flags;
    int in = open_warn(from, source, O_RDONLY, 0);
    if (in < 0) return -1;
    // Set-id bits come back only through the preserve step, after the owner is right:
    // a plain copy by root must not turn someone's set-id file into a set-id-root one.
    mode_t mode = S_ISREG(src.st_mode) ? (src.st_mode & 01777) : 0666;
    // No O_TRUNC yet: the destination may turn out to be the source reached by a link.
    int out = openat(to.dir_fd, to.name, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    if (out < 0) {
        int cleared = clear_destination_at(to, destination, flags);
        if (cleared <= 0) {
            close(in);
            return cleared;
        }
        out = open_warn(to, destination, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (out < 0) {
            close(in);
            return -1;
        }
    }
    int result = 0;
    struct stat in_st = src, out_st;
    bool known = fstat(in, &in_st) == 0 && fstat(out, &out_st) == 0;
    if (known) {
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
    // Through the open descriptor: no second look-up of the name, and the times are set
    // after the last write.
    if (S_ISREG(src.st_mode))
        result = preserve_attributes(src, to, out, known ? &out_st : nullptr, destination,
                                     flags, result);
    if (close(out) != 0) {
        warn_errno("cannot close '%s'", destination);
        result = -1;
    }
    close(in);
    return result;
}

static int copy_at(CopyWalk *w, CopySide from, CopySide to) {
    const char *source = w->source.text;
    const char *destination = w->destination.text;
    unsigned flags = w->flags;
    struct stat src, dst;
    bool linking = flags & (COPY_HARDLINK | COPY_SYMLINK);
    if (fstatat(from.dir_fd, from.name, &src, (flags & COPY_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // A link to a missing source can still be made.
        if (linking) return make_link(w, from, to);
        warn_errno("cannot stat '%s'", source);
        return -1;
    }
    bool destination_exists = fstatat(to.dir_fd, to.name, &dst, AT_SYMLINK_NOFOLLOW) == 0;
    if (!destination_exists && errno != ENOENT) {
        warn_errno("cannot stat '%s'", destination);
        return -1;
    }
    if (destination_exists && same_inode(src, dst)) {
        warn_msg("'%s' and '%s' are the same file", source, destination);
        return -1;
    }
    if (S_ISDIR(src.st_mode))
        return copy_directory(w, from, to, src, destination_exists ? &dst : nullptr);
    if (linking) return make_link(w, from, to);
    if (((flags & COPY_RECURSE) && !S_ISREG(src.st_mode)) ||
        (!(flags & COPY_FOLLOW) && S_ISLNK(src.st_mode)))
        return recreate_node(w, from, to, src, destination_exists);
    return copy_contents(w, from, to, src);
}

int copy_entry(const char *source, const char *destination, unsigned flags) {
    CopyWalk w{flags, {}, {}};
    path_text_set(&w.source, source);
    path_text_set(&w.destination, destination);
    int result = copy_at(&w, {AT_FDCWD, source}, {AT_FDCWD, destination});
    free(w.source.text);
    free(w.destination.text);
    return result;
}
