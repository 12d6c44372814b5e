// cat: copies each file, or standard input for "-" or no file at all, to standard
// output; a file that fails is reported and the rest are still copied.
#include <unistd.h>

#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"

static const char *const standard_input_only[] = {"-", nullptr};

int cat_main(int, char **argv) {
    PARSE_APPLET_OPTIONS(argv, OPTS_CAT);  // -u: output is never buffered anyway
    const char *const *files = argv + optind;
    if (!*files) files = standard_input_only;
    int status = 0;
    for (; *files; files++) {
        int fd = try_open_input(*files);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (copy_fd_all(fd, 1) < 0) status = 1;
        if (fd != 0) close(fd);
    }
    return status;
}
