// The remove engine: unlinks files and, depth first, whole directory trees, asking
// first where the flags or a write-protected entry on a terminal call for it.
#include "fileutils/remove.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"

static int ask(const char *question, const char *path) {
    fprintf(stderr, question, invoked_name, path);
    return ask_yes_no();
}

// Write-protected entries are confirmed only when someone at a terminal can answer.
static bool should_ask(const char *path, unsigned flags) {
    if (flags & REMOVE_INTERACTIVE) return true;
    return !(flags & REMOVE_FORCE) && access(path, W_OK) != 0 && isatty(0);
}

static int remove_directory(const char *path, unsigned flags) {
    if (!(flags & REMOVE_RECURSE)) {
        warn_msg("%s: is a directory", path);
        return -1;
    }
    if (should_ask(path, flags) && !ask("%s: descend into directory '%s'? ", path)) return 0;
    DIR *dir = opendir(path);
    if (!dir) return -1;
    int result = 0;
    while (struct dirent *entry = readdir(dir)) {
        char *child = join_child_path(path, entry->d_name);
        if (!child) continue;
        if (remove_entry(child, flags) < 0) result = -1;
        free(child);
    }
    if (closedir(dir) != 0) {
        warn_errno("cannot close '%s'", path);
        return -1;
    }
    if ((flags & REMOVE_INTERACTIVE) && !ask("%s: remove directory '%s'? ", path)) return result;
    if (rmdir(path) != 0) {
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    return result;
}

int remove_entry(const char *path, unsigned flags) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            warn_errno("cannot stat '%s'", path);
            return -1;
        }
        if (flags & REMOVE_FORCE) return 0;
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return remove_directory(path, flags);
    bool ask_first = (flags & REMOVE_INTERACTIVE) ||
                     (!S_ISLNK(st.st_mode) && should_ask(path, flags));
    if (ask_first && !ask("%s: remove '%s'? ", path)) return 0;
    if (unlink(path) != 0) {
        warn_errno("cannot remove '%s'", path);
        return -1;
    }
    return 0;
}
