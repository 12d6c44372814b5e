// cd and pwd: the logical current directory the shell keeps (symbolic links as the user
// walked through them), CDPATH, OLDPWD and PWD, and the physical one from getcwd.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell.h"

static bool dir_known(const char *dir) { return dir && *dir; }

static bool is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Names that never go through CDPATH: absolute, ".", "..", "./..." and "../...".
static bool used_directly(const char *dir) {
    if (dir[0] == '/') return true;
    if (dir[0] != '.') return false;
    const char *p = dir + 1;
    if (*p == '.') p++;
    return !*p || *p == '/';
}

// Length of the root prefix: "//" stays two slashes, any other run is one.
static size_t root_length(const char *path) {
    return path[0] == '/' && path[1] == '/' && path[2] != '/' ? 2 : 1;
}

// The new logical path: components of the target applied to the current directory,
// "." dropped and ".." taking off the last component, never the root.
static char *logical_path(const char *target) {
    const char *base = target[0] == '/' ? "" : shell->current_dir;
    char *path = static_cast<char *>(arena_take(strlen(base) + strlen(target) + 4));
    char *p = path;
    const char *rooted = target[0] == '/' ? target : base;
    size_t root = root_length(rooted);
    memset(p, '/', root);
    p += root;
    char *root_end = p;
    for (const char *part = target[0] == '/' ? "" : base; *part;) {
        // Copy the current directory below its root as it stands.
        while (*part == '/') part++;
        const char *end = strchrnul(part, '/');
        if (end > part) {
            memcpy(p, part, (size_t)(end - part));
            p += end - part;
            *p++ = '/';
        }
        part = end;
    }
    for (const char *part = target; *part;) {
        while (*part == '/') part++;
        const char *end = strchrnul(part, '/');
        size_t n = (size_t)(end - part);
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            if (p > root_end) {
                p--;
                while (p > root_end && p[-1] != '/') p--;
            }
        } else if (n && !(n == 1 && part[0] == '.')) {
            memcpy(p, part, n);
            p += n;
            *p++ = '/';
        }
        part = end;
    }
    if (p > root_end) p--;
    *p = '\0';
    return path;
}

static void change_recorded_dir(const char *logical) {
    hold_interrupts();
    char *previous = shell->current_dir;
    char *now = nullptr;
    if (logical) now = shell_strdup(logical);
    else if (!(now = getcwd(nullptr, 0))) now = shell->empty;
    shell->current_dir = now;
    if (shell->physical_dir && shell->physical_dir != shell->empty) free(shell->physical_dir);
    shell->physical_dir = nullptr;
    char *old_copy = arena_strdup(previous ? previous : "");
    if (previous && previous != shell->empty) free(previous);
    release_interrupts();
    var_assign("OLDPWD", old_copy, VAR_EXPORTED);
    var_assign("PWD", now, VAR_EXPORTED);
    cmdtable_forget_programs_after_cd();
}

int builtin_cd(int, char **) {
    bool physical = false;
    while (int c = next_builtin_flag("LP")) physical = c == 'P';
    const char *given = *builtin_arg_cursor;
    const char *dir = given;
    bool print = false;
    if (!dir) {
        dir = var_value_for_builtin("HOME");
    } else if (dir[0] == '-' && !dir[1]) {
        dir = var_value_for_builtin("OLDPWD");
        print = true;
    }
    if (!dir || !*dir) dir = ".";
    if (!given) given = dir;
    const char *cdpath = var_value_for_builtin("CDPATH");
    if (cdpath && !used_directly(dir)) {
        const char *cursor = cdpath, *found = nullptr;
        while (char *candidate = next_search_path(&cursor, dir)) {
            if (is_directory(candidate)) {
                // An entry that named a directory makes the result worth showing.
                if (strlen(candidate) != strlen(dir)) print = true;
                found = candidate;
                break;
            }
            arena_give_back(candidate);
        }
        // A directory no entry leads to is still taken relative to the current one.
        if (found) dir = found;
    }
    const char *logical = nullptr;
    if (!physical && (dir[0] == '/' || dir_known(shell->current_dir))) logical = logical_path(dir);
    if (chdir(logical ? logical : dir) < 0) fail_with_message("can't cd to %s", given);
    change_recorded_dir(logical);
    if (print) print_out_fmt("%s\n", shell->current_dir);
    return 0;
}

int builtin_pwd(int, char **) {
    bool physical = false;
    while (int c = next_builtin_flag("LP")) physical = c == 'P';
    // An unknown logical directory (removed, or never established) falls back to getcwd.
    if (!physical && dir_known(shell->current_dir)) {
        print_out_fmt("%s\n", shell->current_dir);
        return 0;
    }
    if (!dir_known(shell->physical_dir)) {
        char *cwd = getcwd(nullptr, 0);
        if (!cwd) fail_with_message("getcwd: %s", strerror(errno));
        hold_interrupts();
        if (shell->physical_dir && shell->physical_dir != shell->empty) free(shell->physical_dir);
        shell->physical_dir = cwd;
        release_interrupts();
    }
    print_out_fmt("%s\n", shell->physical_dir);
    return 0;
}
