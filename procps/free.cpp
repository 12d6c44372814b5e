// free: the kernel's memory and swap totals in KiB, with a line for both together.
// The figures come from sysinfo, so they are the kernel's own and need no /proc.
#include <cstdint>
#include <cstdio>
#include <sys/sysinfo.h>

#include "core/diag.h"
#include "core/registry.h"

constexpr char header_format[] = "%6s%13s%13s%13s%13s%13s\n";
constexpr char memory_format[] = "%6s%13llu%13llu%13llu%13llu%13llu\n";
constexpr char swap_format[] = "%6s%13llu%13llu%13llu\n";

// Figures are 64-bit before scaling, so a 32-bit kernel field times the unit cannot wrap.
static unsigned long long to_kib(unsigned long figure, unsigned unit) {
    return static_cast<uint64_t>(figure) * unit / 1024;
}

int free_main(int argc, char **argv) {
    if (argc > 1 && argv[1][0] == '-') print_usage_and_exit();
    struct sysinfo info;
    sysinfo(&info);
    unsigned unit = info.mem_unit ? info.mem_unit : 1;
    unsigned long long ram = to_kib(info.totalram, unit), free_ram = to_kib(info.freeram, unit);
    unsigned long long swap = to_kib(info.totalswap, unit);
    unsigned long long free_swap = to_kib(info.freeswap, unit);

    printf(header_format, "", "total", "used", "free", "shared", "buffers");
    printf(memory_format, "Mem:", ram, ram - free_ram, free_ram, to_kib(info.sharedram, unit),
           to_kib(info.bufferram, unit));
    printf(swap_format, "Swap:", swap, swap - free_swap, free_swap);
    printf(swap_format, "Total:", ram + swap, ram + swap - free_swap - free_ram,
           free_swap + free_ram);
    flush_out_then_exit(0);
}
