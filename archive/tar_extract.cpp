// Extraction of one tar member, resolved beneath the extraction directory so that no
// name, link or earlier member can make it write elsewhere; data moves in the kernel.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "archive/tar.h"
#include "core/diag.h"
#include "core/fileutil.h"

constexpr unsigned LINKS_FOLLOWED_MAX = 40;

// The same walk by hand, for kernels without openat2: links are expanded one
// component at a time, and a '..' or an absolute target that would leave the root
// fails with EXDEV, as it does there.
static int walk_beneath(int root, const char *path) {
    int *dirs = nullptr;  // the directories walked, the last one current
    size_t depth = 0, room = 0;
    auto push = [&](int fd) {
        if (depth == room) {
            room = room ? room * 2 : 16;
            dirs = static_cast<int *>(checked_realloc(dirs, room * sizeof *dirs));
        }
        dirs[depth++] = fd;
    };
    push(fcntl(root, F_DUPFD_CLOEXEC, 0));
    char *rest = checked_strdup(path);
    char *at = rest;  // what is still to walk
    unsigned links = 0;
    int error = dirs[0] < 0 ? errno : 0;
    while (!error && *at) {
        char *part = at;
        char *slash = strchr(at, '/');
        if (slash) {
            *slash = '\0';
            at = slash + 1;
        } else {
            at += strlen(at);
        }
        if (!*part || strcmp(part, ".") == 0) continue;
        if (strcmp(part, "..") == 0) {
            if (depth == 1) error = EXDEV;
            else close(dirs[--depth]);
            continue;
        }
        int child = openat(dirs[depth - 1], part, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (child < 0 || fstat(child, &st) != 0) {
            error = errno;
        } else if (S_ISDIR(st.st_mode)) {
            push(child);
            child = -1;
        } else if (!S_ISLNK(st.st_mode)) {
            error = ENOTDIR;
        } else if (++links > LINKS_FOLLOWED_MAX) {
            error = ELOOP;
        } else {
            char target[4096];
            ssize_t n = readlinkat(child, "", target, sizeof target);
            if (n < 0 || n == (ssize_t)sizeof target) {
                error = n < 0 ? errno : ENAMETOOLONG;
            } else if (n == 0 || target[0] == '/') {
                error = n ? EXDEV : ENOENT;
            } else {
                // The target takes the link's place in front of the rest.
                size_t left = strlen(at);
                char *next = static_cast<char *>(checked_malloc(n + left + 2));
                memcpy(next, target, n);
                size_t len = n;
                if (left) {
                    next[len++] = '/';
                    memcpy(next + len, at, left);
                    len += left;
                }
                next[len] = '\0';
                free(rest);
                rest = at = next;
            }
        }
        if (child >= 0) close(child);
    }
    int fd = error ? -1 : dirs[depth - 1];
    for (size_t i = 0; i < depth; i++)
        if (dirs[i] != fd && dirs[i] >= 0) close(dirs[i]);
    free(dirs);
    free(rest);
    errno = error;
    return fd;
}

// openat2 with RESOLVE_BENEATH follows links that stay inside and fails with EXDEV
// for any that lead out.
static int open_dir_beneath(TarReader *reader, const char *path) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (!reader->no_openat2) {
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        int fd;
        do fd = (int)syscall(SYS_openat2, reader->root_fd, path, &how, sizeof how);
        while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0 || errno != ENOSYS) return fd;
        reader->no_openat2 = true;
    }
#endif
    return walk_beneath(reader->root_fd, path);
}

[[noreturn]] static void refuse_outside(const char *name) {
    fatal_msg("refusing to extract '%s' through a symbolic link leading outside", name);
}

static void forget_parent(TarReader *reader) {
    if (reader->parent_fd >= 0) close(reader->parent_fd);
    reader->parent_fd = -1;
    free(reader->parent_path);
    reader->parent_path = nullptr;
}

// The directory that holds a member, opened beneath the root.
struct ParentDir {
    int fd = -1;        // -1 with `error` set when it cannot be reached
    int error = 0;
    bool owned = false; // the caller closes it
    const char *leaf = nullptr;
    gid_t file_gid = 0; // the group a new file in it gets
};

static gid_t new_file_gid(int dir) {
    struct stat st;
    if (fstat(dir, &st) == 0 && (st.st_mode & S_ISGID)) return st.st_gid;
    return getegid();
}

static void close_parent(ParentDir *parent) {
    if (parent->owned) close(parent->fd);
    parent->fd = -1;
    parent->owned = false;
}

// With `cached`, the last parent is kept for the next member: members of one
// directory tend to follow each other.
static ParentDir open_parent(TarReader *reader, const char *name, bool create, bool cached) {
    ParentDir parent;
    const char *slash = strrchr(name, '/');
    parent.leaf = slash ? slash + 1 : name;
    if (!slash) {
        if (!reader->root_gid_known) reader->root_file_gid = new_file_gid(reader->root_fd);
        reader->root_gid_known = true;
        parent.fd = reader->root_fd;
        parent.file_gid = reader->root_file_gid;
        return parent;
    }
    char *dir = checked_strndup(name, slash - name);
    if (cached && reader->parent_path && strcmp(reader->parent_path, dir) == 0) {
        free(dir);
        parent.fd = reader->parent_fd;
        parent.file_gid = reader->parent_file_gid;
        return parent;
    }
    int fd = open_dir_beneath(reader, dir);
    // ENOENT comes only after everything that exists resolved inside, so the missing
    // directories are made inside too.
    if (fd < 0 && errno == ENOENT && create) {
        make_dir_path(dir, (mode_t)-1, MKDIR_PARENTS);
        fd = open_dir_beneath(reader, dir);
    }
    if (fd < 0) {
        parent.error = errno;
        free(dir);
        if (parent.error == EXDEV) refuse_outside(name);
        return parent;
    }
    parent.fd = fd;
    parent.file_gid = new_file_gid(fd);
    if (cached) {
        forget_parent(reader);
        reader->parent_path = dir;
        reader->parent_fd = fd;
        reader->parent_file_gid = parent.file_gid;
    } else {
        free(dir);
        parent.owned = true;
    }
    return parent;
}

static bool remove_old(const char *name, const ParentDir &parent) {
    int rc = parent.fd >= 0 ? unlinkat(parent.fd, parent.leaf, 0) : (errno = parent.error, -1);
    if (rc != 0 && errno != ENOENT) fatal_errno("cannot remove old file %s", name);
    return rc == 0;
}

static void set_times_of(int fd, const char *leaf, uint32_t mtime) {
    struct timespec times[2] = {{(time_t)mtime, 0}, {(time_t)mtime, 0}};
    if (leaf) utimensat(fd, leaf, times, AT_SYMLINK_NOFOLLOW);
    else futimens(fd, times);
}

static void extract_regular(TarReader *reader) {
    const TarEntry *entry = &reader->entry;
    ParentDir parent = open_parent(reader, entry->name, reader->extract_flags & TAR_MAKE_PARENTS, true);
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Set-id bits come with the final owner: while the data is written the file is
    // still root's, and anyone could run it.
    mode_t mode = entry->mode & 07777;
    mode_t open_mode = (reader->extract_flags & TAR_KEEP_PERMS) ? mode : mode & 0777;
    // An unreachable parent fails at the removal of the old file, as for other kinds.
    if (parent.fd < 0 && (reader->extract_flags & TAR_REPLACE_OLD)) remove_old(entry->name, parent);
    int fd = parent.fd >= 0 ? openat(parent.fd, parent.leaf, flags, open_mode)
                            : (errno = parent.error, -1);
    // Creating first and removing only on a clash saves a call per new file.
    bool removed = false;
    if (fd < 0 && errno == EEXIST && (reader->extract_flags & TAR_REPLACE_OLD)) {
        removed = remove_old(entry->name, parent);
        fd = openat(parent.fd, parent.leaf, flags, open_mode);
    }
    if (fd < 0) fatal_errno("can't open '%s'", entry->name);
    tar_copy_data(reader, fd, entry->size);
    // A new file that already has the wanted owner and mode is left alone: two calls
    // less per member. A replaced file always gets both.
    bool owner_right = !removed && entry->uid == geteuid() && entry->gid == parent.file_gid;
    if (!owner_right && fchown(fd, entry->uid, entry->gid) != 0) {
        // only root may give files away; the result is ignored
    }
    bool mode_right = owner_right && open_mode == mode && (mode & reader->umask_bits) == 0;
    if (!(reader->extract_flags & TAR_KEEP_PERMS) && !mode_right) fchmod(fd, mode);
    if (reader->extract_flags & TAR_SET_TIMES) set_times_of(fd, nullptr, entry->mtime);
    close(fd);
    // What was removed may have been a link on the way to the kept directory.
    if (removed) forget_parent(reader);
}

static void set_attributes(TarReader *reader, const ParentDir &parent) {
    const TarEntry *entry = &reader->entry;
    if (parent.fd < 0) return;
    if (fchownat(parent.fd, parent.leaf, entry->uid, entry->gid, AT_SYMLINK_NOFOLLOW) != 0) {
        // only root may give files away; the result is ignored
    }
    if (S_ISLNK(entry->mode)) return;
    mode_t mode = entry->mode & 07777;
    if (!(reader->extract_flags & TAR_KEEP_PERMS) &&
        fchmodat(parent.fd, parent.leaf, mode, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOTSUP) {
        // A C library without the no-follow form: still never change a link's target.
        struct stat st;
        if (fstatat(parent.fd, parent.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
            fchmodat(parent.fd, parent.leaf, mode, 0);
    }
    if (reader->extract_flags & TAR_SET_TIMES) set_times_of(parent.fd, parent.leaf, entry->mtime);
}

static bool quiet(const TarReader *reader) { return reader->extract_flags & TAR_QUIET; }

static bool make_hard_link(TarReader *reader, const ParentDir &parent) {
    const TarEntry *entry = &reader->entry;
    ParentDir target = open_parent(reader, entry->link_target, false, false);
    bool made = parent.fd >= 0 && target.fd >= 0 &&
                linkat(target.fd, target.leaf, parent.fd, parent.leaf, 0) == 0;
    if (!made && !quiet(reader))
        warn_errno("cannot create %slink from %s to %s", "hard", entry->name, entry->link_target);
    close_parent(&target);
    return made;
}

// An existing directory counts as made; anything else in the way is not the member's.
static bool make_directory(TarReader *reader, const ParentDir &parent) {
    const TarEntry *entry = &reader->entry;
    if (parent.fd < 0) return false;
    if (mkdirat(parent.fd, parent.leaf, entry->mode & 07777) == 0) return true;
    struct stat st;
    if ((errno == EEXIST || errno == EISDIR) &&
        fstatat(parent.fd, parent.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return true;
    if (!quiet(reader)) warn_errno("cannot make dir %s", entry->name);
    return false;
}

void tar_extract_entry(TarReader *reader) {
    const TarEntry *entry = &reader->entry;
    mode_t type = entry->mode & S_IFMT;
    if (type == S_IFREG && !(entry->link_target && entry->size == 0)) {
        extract_regular(reader);
        return;
    }
    // Anything else may change how later names resolve: start afresh after it.
    forget_parent(reader);
    ParentDir parent = open_parent(reader, entry->name, reader->extract_flags & TAR_MAKE_PARENTS, false);
    if ((reader->extract_flags & TAR_REPLACE_OLD) && type != S_IFDIR) remove_old(entry->name, parent);
    const char *target = entry->link_target ? entry->link_target : "";
    bool made = false;
    switch (type) {
    case S_IFREG:
        made = make_hard_link(reader, parent);
        break;
    case S_IFDIR:
        made = make_directory(reader, parent);
        break;
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
        made = parent.fd >= 0 && mknodat(parent.fd, parent.leaf, entry->mode, entry->device) == 0;
        if (!made && !quiet(reader)) warn_errno("cannot create node %s", entry->name);
        break;
    case S_IFLNK:
        made = parent.fd >= 0 && symlinkat(target, parent.fd, parent.leaf) == 0;
        if (!made && !quiet(reader))
            warn_errno("cannot create %slink from %s to %s", "sym", entry->name, target);
        break;
    default:
        fatal_msg("unrecognized file type");
    }
    // What failed to be made leaves whatever is at the name (kept by -k) as it was.
    if (made) set_attributes(reader, parent);
    close_parent(&parent);
}
