// chmod: change permission modes, with -R through whole trees. A mode that starts
// with '-' ("-w", "-rwx") is a mode, not options; links inside a tree are left alone.
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"

constexpr uint32_t OPT_R = 0x1;

static int change_mode(const char *path, struct stat *st, void *mode_text, int depth) {
    struct stat target;
    const WalkPlace &place = walk_place();
    if (depth == 0) {
        // A link named on the command line stands for its target.
        if (fstatat(place.dir_fd, place.name, &target, 0) != 0) {
            warn_errno("%s", path);
            return WALK_FAIL;
        }
        st = &target;
    } else if (S_ISLNK(st->st_mode)) {
        return WALK_OK;
    }
    const char *text = static_cast<const char *>(mode_text);
    // The new mode depends only on the old one (the text and umask stay the same), and a
    // tree's entries share a few modes: the last answer is kept, which also spares the
    // umask look-ups of a mode such as "+x" on every entry.
    static mode_t last_old, last_new;
    static const char *last_text;
    mode_t mode = st->st_mode;
    if (last_text == text && last_old == mode) {
        mode = last_new;
    } else {
        if (!parse_file_mode(text, &mode)) fatal_msg("invalid mode: %s", text);
        last_text = text, last_old = st->st_mode, last_new = mode;
    }
    if (fchmodat(place.dir_fd, place.name, mode & 07777, 0) != 0) {
        warn_errno("%s", path);
        return WALK_FAIL;
    }
    return WALK_OK;
}

// The first argument that looks like options but is a mode ("-w"), or null.
static char *find_dash_mode(char **argv) {
    for (char **arg = argv + 1; *arg && (*arg)[0] == '-'; arg++) {
        const char *a = *arg;
        if (a[1] == '\0' || a[1] == '-' || a[1] == 'R') continue;
        return *arg;
    }
    return nullptr;
}

int chmod_main(int, char **argv) {
    char *dash_mode = find_dash_mode(argv);
    if (dash_mode) *dash_mode = 'a';
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_CHMOD);
    if (dash_mode) *dash_mode = '-';
    char **args = argv + optind;
    unsigned walk_flags = (opts & OPT_R) ? WALK_RECURSE : 0;
    int status = 0;
    for (char **path = args + 1; *path; path++)
        if (walk_tree(*path, walk_flags, change_mode, change_mode, args[0], 0) == WALK_FAIL)
            status = 1;
    return status;
}
