// The remove engine: unlinks files and, depth first, whole directory trees, asking
// first where the flags or a write-protected entry on a terminal call for it.
#include "fileutils/remove.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"

static int ask(const char *question, const char *path) {
    fprintf(stderr, question, invoked_name, path);
    return ask_yes_no();
}

struct RemoveWalk {
    unsigned flags;
    bool terminal;   // standard input is a terminal
    bool never_asks; // no question can come up, whatever the entries' permissions
    PathText path;
};

// Write-protected entries are confirmed only when someone at a terminal can answer.
static bool should_ask(const RemoveWalk *w, int dir_fd, const char *name) {
    if (w->flags & REMOVE_INTERACTIVE) return true;
    return !(w->flags & REMOVE_FORCE) && w->terminal && faccessat(dir_fd, name, W_OK, 0) != 0;
}

static int remove_at(RemoveWalk *w, int dir_fd, const char *name, unsigned char type);

// The entries are removed relative to the directory's descriptor: a directory renamed
// meanwhile cannot send the removal elsewhere, and no path is looked up from the top.
static int remove_directory(RemoveWalk *w, int dir_fd, const char *name) {
    const char *path = w->path.text;
    if (!(w->flags & REMOVE_RECURSE)) {
        warn_msg("%s: is a directory", path);
        return -1;
    }
    if (should_ask(w, dir_fd, name) && !ask("%s: descend into directory '%s'? ", path)) return 0;
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DirStream dir;
    if (fd < 0 || !dir_stream_start(&dir, fd)) return -1;
    int result = 0;
    DirItem item;
    while (dir_stream_next(&dir, &item)) {
        size_t back = path_text_push(&w->path, item.name);
        if (remove_at(w, fd, item.name, item.type) < 0) result = -1;
        path_text_cut(&w->path, back);
    }
    path = w->path.text;
    if (dir_stream_finish(&dir) != 0) {
        warn_errno("cannot close '%s'", path);
        return -1;
    }
    if ((w->flags & REMOVE_INTERACTIVE) && !ask("%s: remove directory '%s'? ", path)) return result;
    if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) {
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    return result;
}

static int remove_at(RemoveWalk *w, int dir_fd, const char *name, unsigned char type) {
    // The directory says this is no directory and nothing can be asked: unlink at once.
    // Should that fail, the full steps below run and report as usual.
    if (w->never_asks && type != DT_UNKNOWN && type != DT_DIR && unlinkat(dir_fd, name, 0) == 0)
        return 0;
    const char *path = w->path.text;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            warn_errno("cannot stat '%s'", path);
            return -1;
        }
        if (w->flags & REMOVE_FORCE) return 0;
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return remove_directory(w, dir_fd, name);
    bool ask_first = (w->flags & REMOVE_INTERACTIVE) ||
                     (!S_ISLNK(st.st_mode) && should_ask(w, dir_fd, name));
    if (ask_first && !ask("%s: remove '%s'? ", path)) return 0;
    if (unlinkat(dir_fd, name, 0) != 0) {
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    return 0;
}

int remove_entry(const char *path, unsigned flags) {
    RemoveWalk w{flags, false, false, {}};
    w.terminal = !(flags & (REMOVE_INTERACTIVE | REMOVE_FORCE)) && isatty(0);
    w.never_asks = !(flags & REMOVE_INTERACTIVE) && !w.terminal;
    path_text_set(&w.path, path);
    int result = remove_at(&w, AT_FDCWD, path, DT_UNKNOWN);
    free(w.path.text);
    return result;
}
