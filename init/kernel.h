// The kernel calls that change the machine: reboot, module loading and the kernel log.
// One constant table, chosen when the program is built, so nothing at run time can redirect them.
#pragma once
#include <cstddef>

constexpr unsigned REBOOT_CMD_CAD_OFF = 0;
constexpr unsigned REBOOT_CMD_CAD_ON = 0x89ABCDEF;
constexpr unsigned REBOOT_CMD_HALT = 0xCDEF0123;
constexpr unsigned REBOOT_CMD_POWER_OFF = 0x4321FEDC;
constexpr unsigned REBOOT_CMD_RESTART = 0x01234567;

// Each returns 0 (klogctl: its count) on success, -1 with errno on failure.
struct KernelOps {
    int (*reboot)(unsigned command);
    int (*init_module)(void *image, size_t size, const char *parameters);
    int (*delete_module)(const char *name, unsigned flags);
    int (*klogctl)(int action, char *buffer, int size);
};

extern const KernelOps kernel_ops;
