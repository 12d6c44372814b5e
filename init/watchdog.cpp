// watchdog: keeps a hardware watchdog fed from the background; any terminating signal
// writes the magic "V" first so drivers that support it disarm instead of resetting.
#include "init/watchdog.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"

constexpr uint32_t WATCHDOG_FOREGROUND = 1 << 0;
constexpr int WATCHDOG_FD = 3;

constexpr uint32_t watchdog_stop_signals =
    1u << SIGHUP | 1u << SIGINT | 1u << SIGQUIT | 1u << SIGABRT | 1u << SIGUSR1 |
    1u << SIGUSR2 | 1u << SIGPIPE | 1u << SIGALRM | 1u << SIGTERM | 1u << SIGXCPU |
    1u << SIGXFSZ | 1u << SIGVTALRM;

static int kernel_enable(int fd) {
    int options = WDIOS_ENABLECARD;
    return try_ioctl(fd, WDIOC_SETOPTIONS, &options, "WDIOC_SETOPTIONS");
}

static int kernel_set_timeout(int fd, int seconds) {
    return try_ioctl(fd, WDIOC_SETTIMEOUT, &seconds, "WDIOC_SETTIMEOUT");
}

const WatchdogOps watchdog_kernel_ops = {kernel_enable, kernel_set_timeout};

WatchdogTimes watchdog_times(const char *reset_text, const char *feed_text) {
    WatchdogTimes times;
    if (reset_text) times.reset_ms = parse_uint_sfx(reset_text, watchdog_time_suffixes);
    times.feed_ms = feed_text ? parse_uint_sfx(feed_text, watchdog_time_suffixes)
                              : times.reset_ms / 2;
    return times;
}

void watchdog_arm(int fd, const WatchdogOps &ops, uint32_t reset_ms) {
    ops.enable(fd);
    ops.set_timeout(fd, (int)(reset_ms / 1000));
}

// In 64 bits: the longest interval counted in microseconds does not fit 32.
struct timespec watchdog_pause(uint32_t milliseconds) {
    uint64_t ns = (uint64_t)(milliseconds % 1000) * 1000000;
    return {(time_t)(milliseconds / 1000), (long)ns};
}

// Until the device sits on its descriptor, that number may be anything the caller left.
static volatile sig_atomic_t device_ready;

static void write_magic_close_and_exit(int) {
    if (device_ready) {
        ssize_t ignored = write(WATCHDOG_FD, "V", 1);
        (void)ignored;
    }
    _exit(0);
}

int watchdog_main(int, char **argv) {
    char *feed_text = nullptr, *reset_text = nullptr;
    uint32_t bits = PARSE_APPLET_OPTIONS(argv, OPTS_WATCHDOG, &feed_text, &reset_text);
    // Everything that can fail is done while the caller still sees the diagnostics.
    WatchdogTimes times = watchdog_times(reset_text, feed_text);
    // Opening may already start the timer, so the disarming handler comes first.
    handle_signal_set(watchdog_stop_signals, write_magic_close_and_exit);
    checked_move_fd(checked_open(argv[optind], O_WRONLY), WATCHDOG_FD);
    device_ready = 1;
    if (!(bits & WATCHDOG_FOREGROUND)) detach_process(DETACH_CHDIR_ROOT);
    watchdog_arm(WATCHDOG_FD, watchdog_kernel_ops, times.reset_ms);
    struct timespec pause = watchdog_pause(times.feed_ms);
    for (;;) {
        ssize_t ignored = write(WATCHDOG_FD, "", 1);
        (void)ignored;
        struct timespec left = pause;
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    }
}
