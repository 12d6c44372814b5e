// rmmod: unload kernel modules by name or by file name (snd-foo.ko names snd_foo),
// or every unused module with -a. Stops at the first module that will not go.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "init/kernel.h"
#include "init/modules.h"

constexpr uint32_t RMMOD_WAIT = 1, RMMOD_FORCE = 2, RMMOD_ALL = 4;
constexpr size_t MODULE_NAME_MAX = 255;

// The kernel knows a module by its file's base name up to the first dot, with "_"
// where the file name has "-".
static void module_name_of(const char *path, char *name) {
    const char *p = last_path_part(path);
    size_t n = 0;
    for (; p[n] && p[n] != '.' && n < MODULE_NAME_MAX; n++) name[n] = p[n] == '-' ? '_' : p[n];
    name[n] = '\0';
}

int rmmod_main(int, char **argv) {
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_RMMOD);
    unsigned flags = (opts & RMMOD_WAIT) ? O_EXCL : O_NONBLOCK | O_EXCL;
    if (opts & RMMOD_FORCE) flags |= O_TRUNC;
    if (opts & RMMOD_ALL) {
        // Without a name the kernel drops every unused module; EFAULT means none was left.
        if (kernel_ops.delete_module(nullptr, flags) != 0 && errno != EFAULT) fatal_errno("rmmod");
        return 0;
    }
    char **names = argv + optind;
    if (!*names) print_usage_and_exit();
    for (; *names; names++) {
        char name[MODULE_NAME_MAX + 1];
        module_name_of(*names, name);
        if (kernel_ops.delete_module(name, flags) != 0)
            fatal_msg("can't unload '%s': %s", name, module_error_text(errno));
    }
    return 0;
}
