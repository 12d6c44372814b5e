// Error texts of module operations: the kernel reuses general error numbers with
// meanings of its own when it loads or unloads a module.
#include "init/modules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

struct ModuleErrorText {
    int error;
    const char *text;
};

constexpr ModuleErrorText module_error_texts[] = {
    {-1, "no such module"},
    {ENOENT, "unknown symbol in module, or unknown parameter"},
    {ESRCH, "module has wrong symbol version"},
    {ENOEXEC, "invalid module format"},
    {ENOSYS, "kernel does not support requested operation"},
};

const char *module_error_text(int error) {
    for (const ModuleErrorText &entry : module_error_texts)
        if (entry.error == error) return entry.text;
    return strerror(abs(error));
}
