// The device side of watchdog without a device: what is programmed for which times,
// and pauses that stay right where microseconds would overflow 32 bits.
#include <gtest/gtest.h>

#include "init/watchdog.h"

namespace {

// Swaps the two device operations for recorders, so the tests can see which descriptor was enabled
// and how many seconds were programmed. The option texts of a row go through watchdog_times, its
// reset time goes on to watchdog_arm, and the recorders leave their arguments in these globals for
// the checks. The conversion to a pause is tested separately.
int enabled_fd = -1, programmed_seconds = -1;

int record_enable(int fd) {
    enabled_fd = fd;
    return 0;
}

int record_timeout(int, int seconds) {
    programmed_seconds = seconds;
    return 0;
}

constexpr WatchdogOps recording_ops = {record_enable, record_timeout};

struct TimesCase {
    const char *reset, *feed;
    uint32_t reset_ms, feed_ms;
    int programmed;
};

// A bare number is seconds. Without a feed time, half the reset time is used, rounded down:
// 4294967 gives 2147483. Programmed seconds are cut off, so 1500 ms becomes 1 and 999 ms becomes
// 0.
constexpr TimesCase times_cases[] = {
    {nullptr, nullptr, 60000, 30000, 60},
    {"10", "2500ms", 10000, 2500, 10},
    {"10", nullptr, 10000, 5000, 10},
    {"1500ms", nullptr, 1500, 750, 1},
    {"999ms", "0", 999, 0, 0},
    {nullptr, "7", 60000, 7000, 60},
    {"4294967ms", nullptr, 4294967, 2147483, 4294},
};

TEST(Watchdog, programs_whole_seconds_and_feeds_at_half_by_default) {
    for (const TimesCase &c : times_cases) {
        WatchdogTimes t = watchdog_times(c.reset, c.feed);
        EXPECT_EQ(t.reset_ms, c.reset_ms) << (c.reset ? c.reset : "-");
        EXPECT_EQ(t.feed_ms, c.feed_ms) << (c.feed ? c.feed : "-");
        watchdog_arm(3, recording_ops, t.reset_ms);
        EXPECT_EQ(enabled_fd, 3);
        EXPECT_EQ(programmed_seconds, c.programmed) << (c.reset ? c.reset : "-");
    }
}

struct PauseCase {
    uint32_t ms;
    time_t seconds;
    long nanoseconds;
};

// The last row splits into 4294967 whole seconds and 295 ms, or 295000000 ns.
constexpr PauseCase pause_cases[] = {
    {0, 0, 0},
    {2500, 2, 500000000},
    {999, 0, 999000000},
    {4295000, 4295, 0},  // 4295000 ms in microseconds is past 2^32
    {4294967295u, 4294967, 295000000},
};

TEST(Watchdog, pause_keeps_long_intervals) {
    for (const PauseCase &c : pause_cases) {
        struct timespec p = watchdog_pause(c.ms);
        EXPECT_EQ(p.tv_sec, c.seconds) << c.ms;
        EXPECT_EQ(p.tv_nsec, c.nanoseconds) << c.ms;
    }
}

}  // namespace
