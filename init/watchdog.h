// The pieces of watchdog that do not need a real watchdog device, for its tests.
#pragma once
#include <cstdint>
#include <ctime>

// The device requests, kept apart so the feeding can be driven on any descriptor.
struct WatchdogOps {
    int (*enable)(int fd);
    int (*set_timeout)(int fd, int seconds);
};
extern const WatchdogOps watchdog_kernel_ops;

struct WatchdogTimes {
    uint32_t reset_ms = 60000;
    uint32_t feed_ms = 30000;
};

// Option texts in seconds or with "ms"; a null text keeps the default.
WatchdogTimes watchdog_times(const char *reset_text, const char *feed_text);
// Enables the card and programs the reset interval in whole seconds.
void watchdog_arm(int fd, const WatchdogOps &ops, uint32_t reset_ms);
struct timespec watchdog_pause(uint32_t milliseconds);
