// lsmod: show the loaded kernel modules as the kernel lists them in /proc/modules,
// after one empty line. Arguments are ignored.
#include <cstdio>

#include "core/diag.h"

int lsmod_main(int, char **) {
    put_char_stdout('\n');
    copy_stream_to_stdout(checked_fopen_read("/proc/modules"));
    return 0;
}
