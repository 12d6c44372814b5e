// cp: copy files and directory trees. A plain cp follows symbolic links; -R, -a, -d
// and -P copy them as links unless -L or -H is given (both follow everywhere).
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "fileutils/copy.h"

// Option bits in letter order of "pdRfilsLarPHv"; p, R, f, i, l, s share the copy flags' values.
constexpr uint32_t OPT_D = 0x2;
constexpr uint32_t OPT_L = 0x80;
constexpr uint32_t OPTS_AS_COPY_FLAGS = 0x7f;

static int copy_into_directory(char **sources, int count, const char *target, unsigned flags) {
    int status = 0;
    for (int i = 0; i < count; i++) {
        char *destination = join_path(target, last_path_part_stripped(sources[i]));
        if (copy_entry(sources[i], destination, flags) < 0) status = 1;
        free(destination);
    }
    return status;
}

int cp_main(int argc, char **argv) {
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_CP);
    // The -d bit is where COPY_FOLLOW lives, inverted: following is the default.
    unsigned flags = (opts & OPTS_AS_COPY_FLAGS) ^ OPT_D;
    if (opts & OPT_L) flags |= COPY_FOLLOW;
    char **args = argv + optind;
    int count = argc - optind;
    const char *target = args[count - 1];
    if (count == 2) {
        struct stat st;
        int source_class = classify_path(args[0], &st, (flags & COPY_FOLLOW) ? stat : lstat);
        if (source_class == PATH_STAT_FAILED) return 1;
        int target_class = classify_path(target, &st, stat);
        if (target_class == PATH_STAT_FAILED) return 1;
        bool to_target_path = !((source_class | target_class) & 2) ||
                           ((flags & COPY_RECURSE) && source_class == PATH_IS_DIR &&
                            target_class == PATH_MISSING);
        if (to_target_path) return copy_entry(args[0], target, flags) < 0 ? 1 : 0;
    }
    return copy_into_directory(args, count - 1, target, flags);
}
