// Entries of applets that are not built yet. Weak, so the real entry of an applet
// replaces its line here as soon as its file is linked in.
#include <unistd.h>

#include "core/diag.h"
#include "core/registry.h"

[[maybe_unused]] static int applet_not_built() {
    warn_msg("this applet is not built yet");
    return 1;
}

#define NOT_BUILT(entry) \
    __attribute__((weak)) int entry(int, char **) { return applet_not_built(); }

