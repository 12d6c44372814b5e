// times, ulimit and umask: the shell's process times, its resource limits (inherited by
// every command it starts) and its file creation mask.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include "core/fileutil.h"
#include "shell/shell.h"

// Each builtin here reads its flags through next_builtin_flag, takes operands from
// builtin_arg_cursor and then asks the kernel directly, so the process itself holds the limits and
// the mask and no copy is kept. One table drives ulimit: a flag letter picks a row, whose shift
// converts between the user's units and the kernel's in both printing and parsing. umask reads the
// present mask first, since a symbolic mode is applied to it. Bad input is reported through
// fail_with_message before a limit or the mask is changed.
struct LimitResource {
    char letter;
    unsigned char shift;  // the unit: shown and given in 2^shift bytes
    int resource;
    const char *name;
};

// Row order matters: ulimit -a prints in this order, and builtin_ulimit takes index 1, the 'f'
// row, as its default.
static constexpr LimitResource limit_resources[] = {
    {'t', 0, RLIMIT_CPU, "time(seconds)"},      {'f', 9, RLIMIT_FSIZE, "file(blocks)"},
    {'d', 10, RLIMIT_DATA, "data(kb)"},         {'s', 10, RLIMIT_STACK, "stack(kb)"},
    {'c', 9, RLIMIT_CORE, "coredump(blocks)"},  {'m', 10, RLIMIT_RSS, "memory(kb)"},
    {'l', 10, RLIMIT_MEMLOCK, "locked memory(kb)"}, {'p', 0, RLIMIT_NPROC, "process"},
    {'n', 0, RLIMIT_NOFILE, "nofiles"},         {'v', 10, RLIMIT_AS, "vmemory(kb)"},
    {'w', 0, RLIMIT_LOCKS, "locks"},
};

// Bits, so -H and -S can be combined; zero means neither flag was given.
constexpr unsigned LIMIT_HARD = 1, LIMIT_SOFT = 2;

// ---------------------------------------------------------------------------
// times

static void print_ticks(clock_t t, long ticks, char after) {
    // With 100 ticks a second, 12345 ticks give 123 whole seconds and 45 left over, printed as
    // 2m3.450s.
    int64_t v = (int64_t)t, seconds = v / ticks;
    print_out_fmt("%lldm%lld.%.3llds%c", (long long)(seconds / 60), (long long)(seconds % 60),
                  (long long)((v % ticks) * 1000 / ticks), after);
}

int builtin_times(int, char **) {
    struct tms t;
    times(&t);
    long ticks = sysconf(_SC_CLK_TCK);
    // Keeps print_ticks from dividing by zero or by the -1 sysconf returns on failure.
    if (ticks <= 0) ticks = 100;
    print_ticks(t.tms_utime, ticks, ' ');
    print_ticks(t.tms_stime, ticks, '\n');
    print_ticks(t.tms_cutime, ticks, ' ');
    print_ticks(t.tms_cstime, ticks, '\n');
    return 0;
}

// ---------------------------------------------------------------------------
// ulimit

static void print_limit(const LimitResource &r, unsigned which) {
    struct rlimit lim;
    getrlimit(r.resource, &lim);
    rlim_t v = which == LIMIT_HARD ? lim.rlim_max : lim.rlim_cur;
    // Infinity is tested before the shift, which would turn it into an ordinary large number.
    if (v == RLIM_INFINITY) print_out_text("unlimited\n");
    else print_out_fmt("%lld\n", (long long)((uint64_t)v >> r.shift));
}

// Digits only; a value whose bytes do not fit the limit type is refused rather than
// wrapped into a different limit.
static rlim_t parse_limit(const char *text, unsigned shift) {
    if (strcmp(text, "unlimited") == 0) return RLIM_INFINITY;
    uint64_t value = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = (unsigned)(*p - '0');
        // Tested before multiplying, because the wrapped result could look valid.
        if (value > (UINT64_MAX - digit) / 10) fail_with_message("bad number");
        value = value * 10 + digit;
    }
    // Rejects trailing characters, an empty operand and a value too large to shift: with shift 10,
    // "8" passes and becomes 8192 bytes.
    if (*p || p == text || value > ((uint64_t)(rlim_t)RLIM_INFINITY >> shift))
        fail_with_message("bad number");
    return (rlim_t)(value << shift);
}

int builtin_ulimit(int, char **) {
    unsigned which = 0;
    bool all = false;
    const LimitResource *selected = &limit_resources[1];
    while (int c = next_builtin_flag("HSatfdscmlpnvw")) {
        if (c == 'H') which |= LIMIT_HARD;
        else if (c == 'S') which |= LIMIT_SOFT;
        else if (c == 'a') all = true;
        else
            for (const LimitResource &r : limit_resources)
                if (r.letter == c) selected = &r;
    }
    char **operands = builtin_arg_cursor;
    if ((operands[0] && operands[1]) || (all && operands[0])) fail_with_message("too many arguments");
    // With both flags or neither, the soft limit is shown.
    unsigned shown = which == LIMIT_HARD ? LIMIT_HARD : LIMIT_SOFT;
    if (all) {
        for (const LimitResource &r : limit_resources) {
            print_out_fmt("%-20s ", r.name);
            print_limit(r, shown);
        }
        return 0;
    }
    if (!operands[0]) {
        print_limit(*selected, shown);
        return 0;
    }
    rlim_t value = parse_limit(operands[0], selected->shift);
    struct rlimit lim;
    // setrlimit writes both halves, so the current pair is read first to preserve the one not
    // selected.
    getrlimit(selected->resource, &lim);
    // Setting without -H or -S changes both limits, unlike showing, which picks the soft one.
    if (!which) which = LIMIT_HARD | LIMIT_SOFT;
    if (which & LIMIT_HARD) lim.rlim_max = value;
    if (which & LIMIT_SOFT) lim.rlim_cur = value;
    if (setrlimit(selected->resource, &lim) < 0)
        fail_with_message("error setting limit (%s)", strerror(errno));
    return 0;
}

// ---------------------------------------------------------------------------
// umask

static mode_t current_mask() {
    // The mask can only be read by replacing it, so it is briefly 0; an interrupt taken between
    // the two calls could leave it that way.
    hold_interrupts();
    mode_t mask = umask(0);
    umask(mask);
    release_interrupts();
    return mask;
}

int builtin_umask(int, char **) {
    bool symbolic = false;
    while (next_builtin_flag("S")) symbolic = true;
    mode_t mask = current_mask();
    const char *arg = *builtin_arg_cursor;
    if (!arg) {
        if (!symbolic) {
            print_out_fmt("%.4o\n", (unsigned)mask);
            return 0;
        }
        // The longest text, "u=rwx,g=rwx,o=rwx", needs 18 bytes with its terminator.
        char text[20], *p = text;
        for (int who = 0; who < 3; who++) {
            int shift = 6 - 3 * who;
            if (who) *p++ = ',';
            *p++ = "ugo"[who];
            *p++ = '=';
            // A clear mask bit means the permission is allowed, so 022 prints u=rwx,g=rx,o=rx.
            for (int bit = 0; bit < 3; bit++)
                if (!(mask & ((4u >> bit) << shift))) *p++ = "rwx"[bit];
        }
        *p = '\0';
        print_out_fmt("%s\n", text);
        return 0;
    }
    if (*arg >= '0' && *arg <= '9') {
        mode_t value = 0;
        for (const char *p = arg; *p; p++) {
            if (*p < '0' || *p > '7') fail_with_message("Illegal number: %s", arg);
            value = ((value << 3) | (mode_t)(*p - '0')) & 07777;  // only the low digits count
        }
        umask(value & 0777);
        return 0;
    }
    // Symbolic modes describe permissions granted, the complement of the mask: 022 becomes 0755,
    // and a result of 0775 is stored as 002.
    mode_t permitted = ~mask & 0777;
    if (!parse_file_mode(arg, &permitted)) fail_with_message("illegal mode: %s", arg);
    umask(~permitted & 0777);
    return 0;
}
