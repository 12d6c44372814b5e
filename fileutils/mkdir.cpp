// mkdir: make directories, with -p their missing parents too; -m sets the exact
// mode of the last directory whatever the umask.
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"

constexpr uint32_t OPT_M = 0x1;
constexpr uint32_t OPT_P = 0x2;

int mkdir_main(int argc, char **argv) {
    char *mode_text = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_MKDIR, &mode_text);
    mode_t mode = (mode_t)-1;
    if (opts & OPT_M) {
        mode = 0777;
        if (!parse_file_mode(mode_text, &mode)) fatal_msg("invalid mode '%s'", mode_text);
    }
    unsigned flags = (opts & OPT_P) ? MKDIR_PARENTS : 0;
    if (optind == argc) print_usage_and_exit();
    int status = 0;
    for (char **arg = argv + optind; *arg; arg++)
        if (make_dir_path(*arg, mode, flags) != 0) status = 1;
    return status;
}
