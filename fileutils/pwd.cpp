// pwd: prints the current directory as the kernel knows it; arguments are ignored.
// A directory removed under the caller has no name, which is an error.
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/registry.h"

int pwd_main(int, char **) {
    char *dir = current_dir_text(nullptr);
    if (!dir) return 1;
    puts(dir);
    free(dir);
    return fflush(stdout);
}
