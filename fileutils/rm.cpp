// rm: remove files and, with -r, directory trees. It refuses "." and ".." and,
// when recursing, the root directory itself under any name.
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "fileutils/remove.h"

// Option bits in letter order of "fiRrv".
constexpr uint32_t OPT_F = 0x1;
constexpr uint32_t OPT_I = 0x2;
constexpr uint32_t OPT_R_UPPER = 0x4;
constexpr uint32_t OPT_R_LOWER = 0x8;

static bool is_dot_or_dotdot(const char *name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// "//", "/usr/.." and the like all reach here as the root's device and inode.
static bool is_root_directory(const char *path) {
    struct stat st, root;
    return lstat(path, &st) == 0 && lstat("/", &root) == 0 && st.st_dev == root.st_dev &&
           st.st_ino == root.st_ino;
}

int rm_main(int argc, char **argv) {
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_RM);
    unsigned flags = 0;
    if (opts & OPT_F) flags |= REMOVE_FORCE;
    if (opts & OPT_I) flags |= REMOVE_INTERACTIVE;
    if (opts & (OPT_R_UPPER | OPT_R_LOWER)) flags |= REMOVE_RECURSE;
    if (optind == argc) {
        if (opts & OPT_F) return 0;
        print_usage_and_exit();
    }
    int status = 0;
    for (char **arg = argv + optind; *arg; arg++) {
        if (is_dot_or_dotdot(last_path_part_stripped(*arg))) {
            warn_msg("cannot remove '.' or '..'");
            status = 1;
        } else if ((flags & REMOVE_RECURSE) && is_root_directory(*arg)) {
            warn_msg("cannot remove root directory '%s'", *arg);
            status = 1;
        } else if (remove_entry(*arg, flags) < 0) {
            status = 1;
        }
    }
    return status;
}
