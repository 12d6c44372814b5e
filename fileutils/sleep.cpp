// sleep: waits the given number of whole seconds (up to 4294967295); a signal that
// interrupts the wait ends it early. Arguments after the first are ignored.
#include <cstdint>
#include <ctime>

#include "core/convert.h"
#include "core/registry.h"

// time_t may be 32 bits wide on the target, so a long wait goes in pieces that fit.
static void sleep_seconds(uint32_t seconds) {
    constexpr uint32_t longest_piece = 0x7FFFFFFF;
    while (seconds) {
        uint32_t piece = seconds < longest_piece ? seconds : longest_piece;
        struct timespec wait{(time_t)piece, 0};
        if (nanosleep(&wait, nullptr) != 0) return;
        seconds -= piece;
    }
}

int sleep_main(int, char **argv) {
    if (!argv[1]) print_usage_and_exit();
    sleep_seconds(parse_uint(argv[1]));
    return 0;
}
