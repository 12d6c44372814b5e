// Shared file-system routines: the tree walker, mkdir with parents, permission-mode
// parsing and formatting, and the path-text helpers used throughout the file applets.
#include "core/fileutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "core/diag.h"

// One level of the walk, so a link-following walk can recognise a directory it is
// already inside of.
struct WalkAncestor {
    dev_t device;
    ino_t inode;
    const WalkAncestor *up;
};

static int walk_always_ok(const char *, struct stat *, void *, int) { return WALK_OK; }

static int walk_failed(const char *path, unsigned flags) {
    if (!(flags & WALK_QUIET)) warn_errno("%s", path);
    return WALK_FAIL;
}

static bool is_ancestor(const struct stat &st, const WalkAncestor *up) {
    for (; up; up = up->up)
        if (up->device == st.st_dev && up->inode == st.st_ino) return true;
    return false;
}

static int walk_level(const char *path, unsigned flags, walk_action file_action,
                      walk_action dir_action, void *user_data, int depth,
                      const WalkAncestor *up) {
    struct stat st;
    bool follow = (flags & WALK_FOLLOW_ALL) || (depth == 0 && (flags & WALK_FOLLOW_TOP));
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        if (!((flags & WALK_DANGLING_OK) && errno == ENOENT && lstat(path, &st) == 0))
            return walk_failed(path, flags);
        return file_action(path, &st, user_data, depth);
    }
    if (!S_ISDIR(st.st_mode)) return file_action(path, &st, user_data, depth);
    if (!(flags & WALK_RECURSE)) return dir_action(path, &st, user_data, depth);

    // Only a walk that follows links below the top can meet a directory twice on one branch.
    if ((flags & WALK_FOLLOW_ALL) && is_ancestor(st, up)) {
        if (!(flags & WALK_QUIET)) warn_msg("%s: recursive directory loop", path);
        return WALK_FAIL;
    }
    if (!(flags & WALK_DIR_AFTER)) {
        int result = dir_action(path, &st, user_data, depth);
        if (result == WALK_FAIL) return walk_failed(path, flags);
        if (result == WALK_PRUNE) return WALK_OK;
    }
    DIR *dir = opendir(path);
    if (!dir) return walk_failed(path, flags);
    WalkAncestor here{st.st_dev, st.st_ino, up};
    int status = WALK_OK;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (!entry) {
            // A failing read (EOVERFLOW from a too-narrow dirent, EIO) must not pass as an
            // empty directory.
            if (errno) status = walk_failed(path, flags);
            break;
        }
        char *child = join_child_path(path, entry->d_name);
        if (!child) continue;
        if (walk_level(child, flags, file_action, dir_action, user_data, depth + 1, &here) ==
            WALK_FAIL)
            status = WALK_FAIL;
        free(child);
    }
    closedir(dir);
    if (flags & WALK_DIR_AFTER) {
        if (dir_action(path, &st, user_data, depth) == WALK_FAIL)
            return walk_failed(path, flags);
    }
    return status;
}

int walk_tree(const char *path, unsigned flags, walk_action file_action,
              walk_action dir_action, void *user_data, int depth) {
    return walk_level(path, flags, file_action ? file_action : walk_always_ok,
                      dir_action ? dir_action : walk_always_ok, user_data, depth, nullptr);
}

int make_dir_path(char *path, mode_t mode, unsigned flags) {
    mode_t saved_umask = umask(0);
    // Parents made on the way must stay writable and searchable for the next step.
    umask(saved_umask & ~0300);
    char *cut = path;
    for (;;) {
        bool last = true;
        char cut_char = 0;
        if (flags & MKDIR_PARENTS) {
            cut = strchr(cut, '/');
            if (cut) {
                while (*cut == '/') cut++;
                if (*cut) {
                    last = false;
                    cut_char = *cut;
                    *cut = '\0';
                }
            }
        }
        if (last) umask(saved_umask);
        if (mkdir(path, 0777) != 0) {
            int error = errno;
            struct stat st;
            if (error == EEXIST && (flags & MKDIR_PARENTS) && stat(path, &st) == 0 &&
                S_ISDIR(st.st_mode)) {
                // An existing last directory keeps its permissions, like mkdir -p.
                if (last) return 0;
                *cut = cut_char;
                continue;
            }
            umask(saved_umask);
            errno = error;
            warn_errno("cannot %s directory '%s'", "create", path);
            return -1;
        }
        if (last) break;
        *cut = cut_char;
    }
    if (mode == (mode_t)-1) return 0;
    if (chmod(path, mode) != 0) {
        warn_errno("cannot %s directory '%s'", "set permissions of", path);
        return -1;
    }
    return 0;
}

struct WhoLetter {
    char letter;
    mode_t mask;
};
// Only 'a' covers the sticky bit; 'o' covers no special bit.
constexpr WhoLetter who_letters[] = {{'a', 07777}, {'u', 04700}, {'g', 02070}, {'o', 00007}};

struct PermLetter {
    char letter;
    mode_t bits;
};
constexpr PermLetter perm_letters[] = {{'r', 0444}, {'w', 0222}, {'x', 0111},
                                       {'X', 0111}, {'s', 06000}, {'t', 01000}};

static const WhoLetter *find_who_letter(char c) {
    for (const WhoLetter &who : who_letters)
        if (who.letter == c) return &who;
    return nullptr;
}

static const PermLetter *find_perm_letter(char c) {
    for (const PermLetter &perm : perm_letters)
        if (perm.letter == c) return &perm;
    return nullptr;
}

static bool parse_octal_mode(const char *text, mode_t *mode) {
    unsigned value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '7') return false;
        value = value * 8 + (*p - '0');
        if (value > 07777) return false;
    }
    *mode = value;
    return true;
}

// Spread the copied permission class over all three classes: any read bit gives all read bits.
static mode_t spread_copy(mode_t mode, mode_t who_mask) {
    mode_t source = mode & 0777 & who_mask, bits = 0;
    if (source & 0444) bits |= 0444;
    if (source & 0222) bits |= 0222;
    if (source & 0111) bits |= 0111;
    return bits;
}

static mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool parse_file_mode(const char *text, mode_t *mode_in_out) {
    if (*text >= '0' && *text <= '7') return parse_octal_mode(text, mode_in_out);
    mode_t mode = *mode_in_out;
    const char *p = text;
    for (;;) {
        if (!*p) break;
        if (*p == ',') {
            p++;
            continue;
        }
        mode_t who = 0;
        for (const WhoLetter *letter; (letter = find_who_letter(*p)); p++) who |= letter->mask;
        if (!*p) return false;
        do {
            char op = *p++;
            if (op != '+' && op != '-' && op != '=') return false;
            if (op == '=') mode &= ~(who ? who : 07777);
            mode_t bits = 0;
            const WhoLetter *copy = *p != 'a' ? find_who_letter(*p) : nullptr;
            if (*p && copy) {
                bits = spread_copy(mode, copy->mask);
                p++;
            } else {
                for (const PermLetter *perm; *p && (perm = find_perm_letter(*p)); p++) {
                    if (perm->letter == 'X' && !S_ISDIR(mode) && !(mode & 0111)) continue;
                    bits |= perm->bits;
                }
            }
            if (bits) {
                mode_t effective = who ? who : ~current_umask();
                if (op == '-')
                    mode &= ~(bits & effective);
                else
                    mode |= bits & effective;
            }
        } while (*p && *p != ',');
    }
    *mode_in_out = mode;
    return true;
}

const char *format_perm_string(mode_t mode) {
    static char text[11];
    text[0] = "?pc?d?b?-?l?s???"[(mode >> 12) & 15];
    for (int group = 0; group < 3; group++) {
        int shift = 6 - 3 * group;
        char *out = text + 1 + 3 * group;
        out[0] = (mode & (4u << shift)) ? 'r' : '-';
        out[1] = (mode & (2u << shift)) ? 'w' : '-';
        bool exec = mode & (1u << shift);
        if (mode & (04000u >> group)) {
            char special = group == 2 ? 't' : 's';
            out[2] = exec ? special : special - 'a' + 'A';
        } else {
            out[2] = exec ? 'x' : '-';
        }
    }
    text[10] = '\0';
    return text;
}

char *join_path(const char *dir, const char *name) {
    if (!dir) dir = "";
    while (*name == '/') name++;
    return checked_asprintf("%s%s%s", dir, ends_with_char(dir, '/') ? "" : "/", name);
}

char *join_child_path(const char *dir, const char *name) {
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) return nullptr;
    return join_path(dir, name);
}

char *ends_with_char(const char *text, char ch) {
    if (!text || !*text) return nullptr;
    const char *last = text + strlen(text) - 1;
    return *last == ch ? const_cast<char *>(last) : nullptr;
}

char *last_path_part(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash || (slash == path && !path[1])) return const_cast<char *>(path);
    return const_cast<char *>(slash + 1);
}

char *last_path_part_stripped(char *path) {
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    return last_path_part(path);
}
