// ln: make hard or (-s) symbolic links, replacing (-f) or backing up (-b) what is in
// the way. It refuses to replace a name by a link to that very name.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"

// Option bits in letter order of "sfnbS:".
constexpr uint32_t OPT_S = 0x1;
constexpr uint32_t OPT_F = 0x2;
constexpr uint32_t OPT_N = 0x4;
constexpr uint32_t OPT_B = 0x8;

static bool path_is_directory(const char *path, bool follow, struct stat *st_out) {
    struct stat st;
    if (!st_out) st_out = &st;
    return ((follow ? stat : lstat)(path, st_out) == 0) && S_ISDIR(st_out->st_mode);
}

// The last component of a copy of path, trailing slashes removed; the caller frees *copy.
static const char *base_name(const char *path, char **copy) {
    *copy = checked_strdup(path);
    return last_path_part_stripped(*copy);
}

// Parent directory of path (same rules as dirname), as new text.
static char *parent_of(const char *path) {
    char *copy = checked_strdup(path);
    last_path_part_stripped(copy);
    char *slash = strrchr(copy, '/');
    if (!slash) {
        free(copy);
        return checked_strdup(".");
    }
    while (slash > copy && slash[-1] == '/') slash--;
    slash[slash == copy ? 1 : 0] = '\0';
    return copy;
}

// True when the new link would replace the very directory entry it is to point at,
// so removing the link name first would destroy the target.
static bool is_same_entry(const char *target, const char *link_name, bool symbolic) {
    char *resolved = nullptr;
    if (symbolic && *target != '/') {
        char *dir = parent_of(link_name);
        resolved = join_path(dir, target);
        free(dir);
        target = resolved;
    }
    char *target_copy, *link_copy;
    bool same = strcmp(base_name(target, &target_copy), base_name(link_name, &link_copy)) == 0;
    if (same) {
        char *target_dir = parent_of(target), *link_dir = parent_of(link_name);
        struct stat a, b;
        same = stat(target_dir, &a) == 0 && stat(link_dir, &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
        free(target_dir);
        free(link_dir);
    }
    free(target_copy);
    free(link_copy);
    free(resolved);
    return same;
}

static int link_one(const char *target, const char *link_name, uint32_t opts, const char *suffix) {
    struct stat st;
    if (!(opts & OPT_S) && stat(target, &st) != 0 && lstat(target, &st) != 0) {
        warn_errno("%s", target);
        return 1;
    }
    if ((opts & (OPT_F | OPT_B)) && is_same_entry(target, link_name, opts & OPT_S)) {
        warn_msg("'%s' and '%s' are the same file", target, link_name);
        return 1;
    }
    if (opts & OPT_B) {
        char *backup = checked_asprintf("%s%s", link_name, suffix);
        int renamed = rename(link_name, backup);
        free(backup);
        if (renamed != 0 && errno != ENOENT) {
            warn_errno("%s", link_name);
            return 1;
        }
        unlink(link_name);
    } else if (opts & OPT_F) {
        unlink(link_name);
    }
    if (((opts & OPT_S) ? symlink : link)(target, link_name) != 0) {
        warn_errno("%s", link_name);
        return 1;
    }
    return 0;
}

int ln_main(int argc, char **argv) {
    const char *suffix = "~";
    char *suffix_text = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_LN, &suffix_text);
    if (suffix_text) suffix = suffix_text;
    char **args = argv + optind;
    int count = argc - optind;
    if (count == 0) print_usage_and_exit();
    if (count == 1) {
        char *copy;
        int status = link_one(args[0], base_name(args[0], &copy), opts, suffix);
        free(copy);
        return status;
    }
    const char *destination = args[count - 1];
    bool into_directory = path_is_directory(destination, !(opts & OPT_N), nullptr);
    int status = 0;
    for (int i = 0; i < count - 1; i++) {
        if (!into_directory) {
            status |= link_one(args[i], destination, opts, suffix);
            continue;
        }
        char *copy;
        char *link_name = join_path(destination, base_name(args[i], &copy));
        status |= link_one(args[i], link_name, opts, suffix);
        free(link_name);
        free(copy);
    }
    return status;
}
