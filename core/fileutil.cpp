// Shared file-system routines: the tree walker, mkdir with parents, permission-mode
// parsing and formatting, and the path-text helpers used throughout the file applets.
#include "core/fileutil.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/diag.h"

// ---- directory streams and path texts ----

bool dir_stream_start(DirStream *dir, int fd) {
    // On success the stream owns fd and closedir closes it; on failure fdopendir leaves fd open,
    // so it is closed below to keep the takeover promise in both cases.
    dir->dir = fdopendir(fd);
    if (dir->dir) return true;
    int error = errno;
    close(fd);
    errno = error;
    return false;
}

bool dir_stream_next(DirStream *dir, DirItem *item) {
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each read is what lets walk_level tell the two apart.
        errno = 0;
        struct dirent *entry = readdir(dir->dir);
        if (!entry) return false;
        const char *name = entry->d_name;
        // Returning "." or ".." would send a recursive walk back into the same directory or its
        // parent. A name such as "..." or ".x" passes the test.
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
        item->name = name;
        item->type = entry->d_type;
        return true;
    }
}

int dir_stream_finish(DirStream *dir) {
    int result = closedir(dir->dir);
    dir->dir = nullptr;
    return result;
}

void path_text_set(PathText *path, const char *start) {
    path->length = 0;
    size_t length = strlen(start);
    if (length + 1 > path->capacity) {
        // The spare 256 bytes let the first few names be pushed without another allocation: "src"
        // needs 4 bytes and gets 259.
        path->capacity = length + 256;
        path->text = static_cast<char *>(checked_realloc(path->text, path->capacity));
    }
    memcpy(path->text, start, length + 1);
    path->length = length;
}

size_t path_text_push(PathText *path, const char *name) {
    size_t before = path->length;
    while (*name == '/') name++;
    // A separator is left out only after an existing slash: "/" and "etc" give "/etc", "a" and "b"
    // give "a/b". An empty path gets one too, giving "/b".
    bool slash = !(before && path->text[before - 1] == '/');
    size_t length = strlen(name);
    // Counts the terminator: "src" plus "main" needs 3 + 1 + 4 + 1 = 9 bytes, and the new length
    // is 8.
    size_t need = before + slash + length + 1;
    if (need > path->capacity) {
        path->capacity = need * 2;
        path->text = static_cast<char *>(checked_realloc(path->text, path->capacity));
    }
    // Taken only after the possible reallocation, which may have moved the text.
    char *end = path->text + before;
    if (slash) *end++ = '/';
    memcpy(end, name, length + 1);
    path->length = need - 1;
    // The old length excludes the added slash, so cutting back to it removes separator and name
    // together.
    return before;
}

// Only shortens: length must be one that path_text_push returned for this path, or another value
// within the present text.
void path_text_cut(PathText *path, size_t length) {
    path->length = length;
    path->text[length] = '\0';
}

// ---- the tree walker ----

// One level of the walk, so a link-following walk can recognise a directory it is
// already inside of.
struct WalkAncestor {
    // An inode number is unique only within one file system, so the device is needed to identify a
    // directory.
    dev_t device;
    ino_t inode;
    // Points into the calling walk_level's stack frame, which outlives the nested call; null at
    // the starting level.
    const WalkAncestor *up;
};

struct TreeWalk {
    unsigned flags;
    walk_action file_action, dir_action;
    void *user_data;
    PathText path;
};

// Shared by all walks and overwritten before each action, so an action that starts another walk
// must copy what it needs first.
static WalkPlace current_place;

const WalkPlace &walk_place() { return current_place; }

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

// The action gets a pointer into the shared path buffer, which later pushes change or move; an
// action that wants to keep the path must copy it.
static int call_action(TreeWalk *w, walk_action action, int dir_fd, const char *name,
                       struct stat *st, int depth) {
    current_place = {dir_fd, name};
    return action(w->path.text, st, w->user_data, depth);
}

// Every entry is examined and opened relative to its directory's descriptor: no path is
// looked up again from the top, so a directory renamed meanwhile cannot send the walk
// elsewhere, and paths longer than the system allows are walked too.
static int walk_level(TreeWalk *w, int dir_fd, const char *name, int depth,
                      const WalkAncestor *up) {
    struct stat st;
    unsigned flags = w->flags;
    // WALK_FOLLOW_TOP looks at the depth number, so it has an effect only when walk_tree was
    // started with depth 0.
    bool follow = (flags & WALK_FOLLOW_ALL) || (depth == 0 && (flags & WALK_FOLLOW_TOP));
    if (fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // The second lookup succeeds only if the name itself exists, that is, for a link whose
        // target is gone; st then describes the link. A name that does not exist fails both
        // lookups and is reported.
        if (!((flags & WALK_DANGLING_OK) && errno == ENOENT &&
              fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0))
            return walk_failed(w->path.text, flags);
        return call_action(w, w->file_action, dir_fd, name, &st, depth);
    }
    // Without following, a link to a directory has link type in st and therefore goes to the file
    // action.
    if (!S_ISDIR(st.st_mode)) return call_action(w, w->file_action, dir_fd, name, &st, depth);
    if (!(flags & WALK_RECURSE)) return call_action(w, w->dir_action, dir_fd, name, &st, depth);

    // Only a walk that follows links below the top can meet a directory twice on one branch.
    if ((flags & WALK_FOLLOW_ALL) && is_ancestor(st, up)) {
        if (!(flags & WALK_QUIET)) warn_msg("%s: recursive directory loop", w->path.text);
        return WALK_FAIL;
    }
    if (!(flags & WALK_DIR_AFTER)) {
        // Running before the directory is opened lets the action make it readable or skip it.
        // WALK_PRUNE becomes WALK_OK, so the parent does not count a skipped directory as a
        // failure.
        int result = call_action(w, w->dir_action, dir_fd, name, &st, depth);
        if (result == WALK_FAIL) return walk_failed(w->path.text, flags);
        if (result == WALK_PRUNE) return WALK_OK;
    }
    // What was examined without following must not turn into a link on the way in.
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    DirStream dir;
    // The order matters: a negative fd never reaches dir_stream_start, and when that fails it has
    // already closed fd.
    if (fd < 0 || !dir_stream_start(&dir, fd)) return walk_failed(w->path.text, flags);
    WalkAncestor here{st.st_dev, st.st_ino, up};
    int status = WALK_OK;
    DirItem item;
    for (;;) {
        if (!dir_stream_next(&dir, &item)) {
            // A failing read (EIO) must not pass as an empty directory.
            if (errno) status = walk_failed(w->path.text, flags);
            break;
        }
        size_t back = path_text_push(&w->path, item.name);
        // A failed child marks this level as failed but its siblings are still visited. The stream
        // keeps fd open during the recursion, so a walk holds one descriptor per open level.
        if (walk_level(w, fd, item.name, depth + 1, &here) == WALK_FAIL) status = WALK_FAIL;
        path_text_cut(&w->path, back);
    }
    dir_stream_finish(&dir);
    if (flags & WALK_DIR_AFTER) {
        // Runs even if a child failed, and after the stream is closed, so it must work through
        // dir_fd and name. An earlier failure stays in status.
        if (call_action(w, w->dir_action, dir_fd, name, &st, depth) == WALK_FAIL)
            return walk_failed(w->path.text, flags);
    }
    return status;
}

int walk_tree(const char *path, unsigned flags, walk_action file_action,
              walk_action dir_action, void *user_data, int depth) {
    TreeWalk w{flags, file_action ? file_action : walk_always_ok,
               dir_action ? dir_action : walk_always_ok, user_data, {}};
    path_text_set(&w.path, path);
    // The starting path doubles as its own name relative to the current directory, and an absolute
    // path ignores the descriptor.
    int result = walk_level(&w, AT_FDCWD, path, depth, nullptr);
    free(w.path.text);
    return result;
}

// ---- mkdir with parents ----

// Each component is made relative to the descriptor of the one before, so the work grows
// with the depth, not with its square. Parents are held as O_PATH descriptors: that needs
// no read permission, only the search permission every step needs anyway.
int make_dir_path(char *path, mode_t mode, unsigned flags) {
    // The mask can be read only by setting it, so it is replaced briefly and then set again on the
    // next step.
    mode_t saved_umask = umask(0);
    // Parents made on the way must stay writable and searchable for the next step.
    umask(saved_umask & ~0300);
    char *cut = path;
    char *component = path;
    int parent = AT_FDCWD;
    // Captures parent by reference, so it closes whichever descriptor is current. AT_FDCWD is a
    // marker and not an open descriptor.
    auto release = [&parent] {
        if (parent != AT_FDCWD) close(parent);
    };
    for (;;) {
        bool last = true;
        char cut_char = 0;
        if (flags & MKDIR_PARENTS) {
            // Cuts after the slashes: "a//b/c" is handled as "a//", "b/" and "c". With a trailing
            // slash, as in "a/b/", nothing follows the slashes, so "b/" counts as the last
            // component. A leading "/" is a component of its own that already exists.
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
        // The last directory gets the caller's ordinary mask; the later success paths rely on it
        // being restored here.
        if (last) umask(saved_umask);
        if (mkdirat(parent, component, 0777) != 0) {
            int error = errno;
            struct stat st;
            if (error == EEXIST && (flags & MKDIR_PARENTS) &&
                fstatat(parent, component, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
                // An existing last directory keeps its permissions, like mkdir -p.
                if (last) {
                    release();
                    return 0;
                }
            } else {
                umask(saved_umask);
                release();
                errno = error;
                // The text is still cut at this point, so the message names the path up to the
                // failing component, and the caller's buffer stays cut.
                warn_errno("cannot %s directory '%s'", "create", path);
                return -1;
            }
        }
        if (last) break;
        int next = openat(parent, component, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            umask(saved_umask);
            int error = errno;
            release();
            errno = error;
            warn_errno("cannot %s directory '%s'", "create", path);
            return -1;
        }
        // The old parent can go only now, since the open above was relative to it.
        release();
        parent = next;
        *cut = cut_char;
        component = cut;
    }
    // mkdirat's mode is reduced by the umask, so an exact mode has to be set in a second step,
    // through the parent still held.
    if (mode != (mode_t)-1 && fchmodat(parent, component, mode, 0) != 0) {
        int error = errno;
        release();
        errno = error;
        warn_errno("cannot %s directory '%s'", "set permissions of", path);
        return -1;
    }
    release();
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
// Each letter carries its bits for all classes, and the who mask picks from them: u+s gives 06000
// & 04700 = 04000.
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
        // Testing after each digit also prevents overflow on long input: "7777" gives 4095 and
        // passes, "10000" reaches 4096 and fails.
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

// An octal text replaces the whole value; a symbolic one edits the value passed in, whose file
// type bits matter for X. The result is stored only on success, and an empty text succeeds without
// a change.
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
        // Several operations may share one who part: u+r-w applies both to the owner.
        do {
            char op = *p++;
            if (op != '+' && op != '-' && op != '=') return false;
            // Clears permission bits only, so the file type survives even when no who letter was
            // given.
            if (op == '=') mode &= ~(who ? who : 07777);
            mode_t bits = 0;
            const WhoLetter *copy = *p != 'a' ? find_who_letter(*p) : nullptr;
            if (*p && copy) {
                // For o=g on 0640, the group's 0040 spreads to 0444, and the mask for o keeps
                // 0004, giving 0644.
                bits = spread_copy(mode, copy->mask);
                p++;
            } else {
                // An unknown letter ends this loop and is then rejected as an operator by the next
                // round.
                for (const PermLetter *perm; *p && (perm = find_perm_letter(*p)); p++) {
                    // X counts only for a directory or when some execute bit is already set in the
                    // mode as edited so far.
                    if (perm->letter == 'X' && !S_ISDIR(mode) && !(mode & 0111)) continue;
                    bits |= perm->bits;
                }
            }
            if (bits) {
                // Without a who part the umask limits the change: +w under umask 022 adds 0222 &
                // ~022 = 0200, the owner's bit alone.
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
    // Holds the type, nine permission letters and the terminator. Each call overwrites it, so a
    // result must be used or copied before the next.
    static char text[11];
    // The four type bits index the text: a directory, 040000, gives 4 and 'd'; a regular file,
    // 0100000, gives 8 and '-'.
    text[0] = "?pc?d?b?-?l?s???"[(mode >> 12) & 15];
    for (int group = 0; group < 3; group++) {
        int shift = 6 - 3 * group;
        char *out = text + 1 + 3 * group;
        out[0] = (mode & (4u << shift)) ? 'r' : '-';
        out[1] = (mode & (2u << shift)) ? 'w' : '-';
        bool exec = mode & (1u << shift);
        // Shifting by group selects 04000, 02000 and 01000 in turn. The special letter is a
        // capital when execute is missing, so a regular file with 04644 shows "-rwSr--r--".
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
    // The caller owns the new string. A null or empty dir gives "/name", because ends_with_char
    // finds no slash in it.
    return checked_asprintf("%s%s%s", dir, ends_with_char(dir, '/') ? "" : "/", name);
}

char *join_child_path(const char *dir, const char *name) {
    // Null means the entry is to be skipped, so callers must test for it.
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) return nullptr;
    return join_path(dir, name);
}

char *ends_with_char(const char *text, char ch) {
    // The empty test keeps the position of the last character from falling before the text.
    if (!text || !*text) return nullptr;
    const char *last = text + strlen(text) - 1;
    return *last == ch ? const_cast<char *>(last) : nullptr;
}

char *last_path_part(const char *path) {
    const char *slash = strrchr(path, '/');
    // A lone "/" is returned whole, while "dir/" gives an empty name. The result points into path
    // and is not a separate allocation.
    if (!slash || (slash == path && !path[1])) return const_cast<char *>(path);
    return const_cast<char *>(slash + 1);
}

char *last_path_part_stripped(char *path) {
    // Trailing slashes are removed in the caller's buffer, so "a/b//" gives "b"; one character is
    // kept, so "///" becomes "/".
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    return last_path_part(path);
}
