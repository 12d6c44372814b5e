// du: disk use of files and trees in 1024-byte units, deepest entries first; hard-linked
// files and directories met twice count once (unless -l); symbolic links followed on request.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "fileutils/inodes.h"

constexpr uint32_t OPT_A = 1u << 0;
constexpr uint32_t OPT_H = 1u << 1;
constexpr uint32_t OPT_L = 1u << 3;
constexpr uint32_t OPT_S = 1u << 4;
constexpr uint32_t OPT_X = 1u << 5;
constexpr uint32_t OPT_D = 1u << 6;
constexpr uint32_t OPT_COUNT_LINKS = 1u << 7;
constexpr uint32_t OPT_C = 1u << 8;

constexpr unsigned DU_UNLIMITED = INT_MAX;

struct DuSettings {
    uint32_t opts = 0;
    unsigned max_print_depth = DU_UNLIMITED;
    int status = 0;
    unsigned follow_depth = 0;
    unsigned depth = 0;
    dev_t device = 0;
    PathText path;
};

static DuSettings du;

static void print_usage_line(uint64_t blocks, const char *path) {
    printf("%llu\t%s\n", static_cast<unsigned long long>((blocks + 1) / 2), path);
}

// Size of the entry in 512-byte blocks; prints the lines of the tree as it goes. The
// entry is named relative to its directory's descriptor, its full path is du.path.
static uint64_t du_tree(int dir_fd, const char *name) {
    const char *path = du.path.text;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        warn_errno("%s", path);
        du.status = 1;
        return 0;
    }
    if (du.opts & OPT_X) {
        if (du.depth == 0)
            du.device = st.st_dev;
        else if (st.st_dev != du.device)
            return 0;
    }
    bool followed = false;
    if (S_ISLNK(st.st_mode) && du.depth < du.follow_depth) {
        if (fstatat(dir_fd, name, &st, 0) != 0) {
            warn_errno("%s", path);
            du.status = 1;
            return 0;
        }
        followed = true;
        if (du.follow_depth == 1) du.follow_depth = DU_UNLIMITED;
    }
    uint64_t size = static_cast<uint64_t>(st.st_blocks);
    bool is_dir = S_ISDIR(st.st_mode);
    // Directories are always remembered, whatever their link count says, so that no
    // cycle of followed links is entered twice, with -l too.
    if (is_dir || (st.st_nlink > 1 && !(du.opts & OPT_COUNT_LINKS))) {
        if (find_seen_inode(&st)) return 0;
        remember_inode(&st, nullptr);
    }
    if (is_dir) {
        // What was examined without following must not turn into a link on the way in.
        int fd = openat(dir_fd, name,
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followed ? 0 : O_NOFOLLOW));
        DirStream dir;
        if (fd < 0 || !dir_stream_start(&dir, fd)) {
            warn_errno("can't open '%s'", path);
            du.status = 1;
            return size;
        }
        DirItem item;
        while (dir_stream_next(&dir, &item)) {
            size_t back = path_text_push(&du.path, item.name);
            du.depth++;
            size += du_tree(fd, item.name);
            du.depth--;
            path_text_cut(&du.path, back);
        }
        dir_stream_finish(&dir);
        path = du.path.text;
    } else if (!(du.opts & OPT_A) && du.depth > 0) {
        return size;
    }
    if (du.depth <= du.max_print_depth) print_usage_line(size, path);
    return size;
}

int du_main(int argc, char **argv) {
    (void)argc;
    unsigned depth_limit = 0;
    du.opts = PARSE_APPLET_OPTIONS(argv, OPTS_DU, &depth_limit);
    if (du.opts & OPT_H) du.follow_depth = 1;
    if (du.opts & OPT_L) du.follow_depth = DU_UNLIMITED;
    if (du.opts & OPT_S) du.max_print_depth = 0;
    if (du.opts & OPT_D) du.max_print_depth = depth_limit;
    char **args = argv + optind;
    static char dot[] = ".";
    static char *dot_only[] = {dot, nullptr};
    if (!*args) {
        args = dot_only;
        if (du.follow_depth == 1) du.follow_depth = 0;
    }
    uint64_t total = 0;
    for (; *args; args++) {
        unsigned follow = du.follow_depth;
        path_text_set(&du.path, *args);
        total += du_tree(AT_FDCWD, *args);
        forget_inodes();
        du.follow_depth = follow;
    }
    if (du.opts & OPT_C) print_usage_line(total, "total");
    flush_out_then_exit(du.status);
}
