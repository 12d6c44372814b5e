// Shared file-system routines: tree walker, mkdir with parents, permission modes
// and path texts.
#pragma once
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
