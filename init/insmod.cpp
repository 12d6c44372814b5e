// insmod: load one module file into the kernel, with the remaining arguments as its
// parameters. No dependencies are resolved; the exit status is the error number.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/diag.h"
#include "core/registry.h"
#include "init/kernel.h"
#include "init/modules.h"

// Each argument followed by a blank; one holding a blank is quoted so the kernel
// keeps it as one value.
static char *join_parameters(char **args) {
    size_t length = 1;
    for (char **arg = args; *arg; arg++) length += strlen(*arg) + 3;
    char *text = static_cast<char *>(checked_malloc(length));
    char *p = text;
    for (; *args; args++) {
        bool quote = strpbrk(*args, " \t") != nullptr;
        if (quote) *p++ = '"';
        size_t n = strlen(*args);
        memcpy(p, *args, n), p += n;
        if (quote) *p++ = '"';
        *p++ = ' ';
    }
    *p = '\0';
    return text;
}

int insmod_main(int, char **argv) {
    const char *file = argv[1];
    if (!file) print_usage_and_exit();
    char *parameters = join_parameters(argv + 2);
    errno = ENOMEM;
    size_t size = 0x7FFFF000;
    char *image = read_file_alloc(file, &size);
    int result;
    if (!image) {
        result = -errno;
    } else {
        errno = 0;
        kernel_ops.init_module(image, size, parameters);
        result = errno;
        free(image);
    }
    if (result) warn_msg("can't insert '%s': %s", file, module_error_text(result));
    free(parameters);
    return result;
}
