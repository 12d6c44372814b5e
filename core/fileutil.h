// Shared file-system routines: tree walker, mkdir with parents, permission modes
// and path texts.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

constexpr unsigned WALK_RECURSE = 0x01;
constexpr unsigned WALK_FOLLOW_ALL = 0x02;
constexpr unsigned WALK_FOLLOW_TOP = 0x04;
constexpr unsigned WALK_DIR_AFTER = 0x08;
constexpr unsigned WALK_QUIET = 0x20;
constexpr unsigned WALK_DANGLING_OK = 0x40;

constexpr int WALK_FAIL = 0;
constexpr int WALK_OK = 1;
constexpr int WALK_PRUNE = 2;

using walk_action = int (*)(const char *path, struct stat *st, void *user_data, int depth);

int walk_tree(const char *path, unsigned flags, walk_action file_action,
              walk_action dir_action, void *user_data, int depth);

// Where the entry handed to a walk action lives: the descriptor of its directory
// (AT_FDCWD for the starting path) and its name there. Valid only during the action;
// working through it reaches the entry the walker examined, whatever its path length.
struct WalkPlace {
    int dir_fd;
    const char *name;
};
const WalkPlace &walk_place();

// A directory read through its descriptor in the order the kernel yields the entries.
struct DirStream {
    DIR *dir = nullptr;
};
struct DirItem {
    const char *name;   // valid until the next dir_stream_next
    unsigned char type; // DT_* from the directory, DT_UNKNOWN when it does not say
};
// Takes over fd (an open directory); false (fd closed, errno set) when no stream can be made.
bool dir_stream_start(DirStream *dir, int fd);
// The next entry other than "." and ".."; false at the end (errno 0) or after a failed
// read (errno set).
bool dir_stream_next(DirStream *dir, DirItem *item);
// The result of close().
int dir_stream_finish(DirStream *dir);

// The full path of the entry being worked on, grown and cut as a walk goes down and up,
// so messages name whole paths without an allocation per entry.
struct PathText {
    char *text = nullptr;
    size_t length = 0, capacity = 0;
};
void path_text_set(PathText *path, const char *start);
// Appends name as join_path does; returns the length to cut back to.
size_t path_text_push(PathText *path, const char *name);
void path_text_cut(PathText *path, size_t length);

constexpr unsigned MKDIR_PARENTS = 0x04;
// mode (mode_t)-1 leaves the permissions alone.
int make_dir_path(char *path, mode_t mode, unsigned flags);

bool parse_file_mode(const char *text, mode_t *mode);
const char *format_perm_string(mode_t mode);

char *join_path(const char *dir, const char *name);
char *join_child_path(const char *dir, const char *name);
char *ends_with_char(const char *text, char ch);
char *last_path_part(const char *path);
char *last_path_part_stripped(char *path);
