// top: the memory and CPU summary and the busiest processes, redrawn at an interval.
// A fixed 79 by 24 screen whatever the terminal; it reads no key and ends by count or signal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/stdout_buffer.h"
#include "procps/scan.h"

namespace {

constexpr unsigned SCREEN_WIDTH = 79;
constexpr unsigned SCREEN_LINES = 24;
constexpr unsigned SUMMARY_LINES = 4;
// Lines 1 to 3 hold at most min(width, 80) - 1 characters.
constexpr unsigned SUMMARY_SIZE = (SCREEN_WIDTH < 80 ? SCREEN_WIDTH : 80);
constexpr unsigned TOP_BATCH = 0x4;  // bit of "b" in "d:n:b"
constexpr unsigned FOREVER_FROM = 2147483648u;

constexpr char memory_format[] =
    "Mem: %lluK used, %lluK free, %lluK shrd, %lluK buff, %lluK cached";
constexpr char cpu_format[] =
    "CPU:%4u%% usr%4u%% sys%4u%% nic%4u%% idle%4u%% io%4u%% irq%4u%% sirq";
constexpr char header_text[] = "  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND";
constexpr char process_format[] = "\n%5u%6u %-8.8s %s%s%4u%%%4u%% ";

struct TopEntry {
    uint32_t vsz;    // KiB
    uint32_t ticks;  // utime + stime
    uint32_t pcpu;   // ticks since the previous sample
    uint32_t pid, ppid, uid;
    char state[4];
    char comm[16];
};
static_assert(sizeof(TopEntry) == 44);

struct TickSample {
    uint32_t ticks, pid;
};

enum CpuCounter : unsigned {
    CPU_USER, CPU_NICE, CPU_SYSTEM, CPU_IDLE, CPU_IOWAIT, CPU_IRQ, CPU_SOFTIRQ, CPU_STEAL,
    CPU_COUNTERS
};
// The order of the percentages on the CPU line.
constexpr CpuCounter cpu_line_counters[] = {CPU_USER,   CPU_SYSTEM, CPU_NICE,   CPU_IDLE,
                                            CPU_IOWAIT, CPU_IRQ,    CPU_SOFTIRQ};

struct CpuTimes {
    unsigned long long counter[CPU_COUNTERS];
    unsigned long long total, busy;
};

struct MemoryFigures {
    unsigned long long total, free, shared, buffers, cached, used;
};

// The keys of the current meminfo layout; they are looked up by name because newer kernels
// put other lines (MemAvailable) between them.
struct MeminfoKey {
    char name[12];
    unsigned long long MemoryFigures::*figure;
};
constexpr MeminfoKey meminfo_keys[] = {
    {"MemTotal:", &MemoryFigures::total},  {"MemFree:", &MemoryFigures::free},
    {"MemShared:", &MemoryFigures::shared}, {"Buffers:", &MemoryFigures::buffers},
    {"Cached:", &MemoryFigures::cached},
};

// Sort keys in order of precedence, each descending.
constexpr uint32_t TopEntry::*sort_keys[] = {&TopEntry::pcpu, &TopEntry::vsz, &TopEntry::ticks};

// result = (value * scale + half) >> shift: a percentage in scaled integer arithmetic.
struct ScaledRatio {
    uint32_t scale;
    unsigned shift;
};

struct TopState {
    TopEntry *entries;
    unsigned count;
    TickSample *previous;
    unsigned previous_count;
    unsigned lookup_cursor;
    CpuTimes now, before;
    uint32_t total_pcpu;
};
TopState top;
char screen_line[SCREEN_WIDTH + 2];  // leading newline, the line, NUL

const char *without_dash(const char *text) { return text[0] == '-' ? text + 1 : text; }

void scan_processes() {
    ProcessRecord *p = nullptr;
    while ((p = scan_next_process(p, SCAN_OWNER | SCAN_STAT))) {
        top.entries = static_cast<TopEntry *>(
            grow_array(top.entries, grow_spec(6, sizeof(TopEntry)), top.count));
        TopEntry &e = top.entries[top.count++];
        e.vsz = p->vsz;
        e.ticks = p->utime + p->stime;
        e.pcpu = 0;
        e.pid = p->pid, e.ppid = p->ppid, e.uid = p->uid;
        memcpy(e.state, p->state, sizeof e.state);
        memcpy(e.comm, p->comm, sizeof e.comm);
    }
}

void discard_processes() {
    free(top.entries);
    top.entries = nullptr;
    top.count = 0;
}

// Both lists are in /proc order, so the search resumes where the last one matched.
const TickSample *previous_sample_of(uint32_t pid) {
    for (unsigned k = 0; k < top.previous_count; k++) {
        unsigned i = top.lookup_cursor + k;
        if (i >= top.previous_count) i -= top.previous_count;
        if (top.previous[i].pid == pid) {
            top.lookup_cursor = i + 1 == top.previous_count ? 0 : i + 1;
            return &top.previous[i];
        }
    }
    return nullptr;
}

void read_cpu_counters() {
    top.before = top.now;
    char line[3893];
    unsigned long long *c = top.now.counter;
    FILE *stream = fopen_read("stat");
    bool good = stream && fgets(line, sizeof line, stream) && line[0] == 'c' &&
                sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &c[0], &c[1], &c[2],
                       &c[3], &c[4], &c[5], &c[6], &c[7]) >= 4;
    if (stream) fclose(stream);
    if (!good) fatal_msg("can't read /proc/stat");
    unsigned long long total = 0;
    for (unsigned i = 0; i < CPU_COUNTERS; i++) total += c[i];
    top.now.total = total;
    top.now.busy = total - c[CPU_IDLE] - c[CPU_IOWAIT];
}

void take_cpu_sample() {
    read_cpu_counters();
    auto *samples =
        static_cast<TickSample *>(checked_malloc((top.count + 1) * sizeof(TickSample)));
    top.total_pcpu = 0;
    for (unsigned i = 0; i < top.count; i++) {
        TopEntry &e = top.entries[i];
        samples[i] = {e.ticks, e.pid};
        const TickSample *then = previous_sample_of(e.pid);
        // Fewer ticks than before means the pid was reused by a new process.
        if (then && e.ticks >= then->ticks) {
            e.pcpu = e.ticks - then->ticks;
            top.total_pcpu += e.pcpu;
        }
    }
    free(top.previous);
    top.previous = samples;
    top.previous_count = top.count;
    // The position belonged to the old table, which may have been longer.
    top.lookup_cursor = 0;
}

int compare_entries(const void *a, const void *b) {
    auto *x = static_cast<const TopEntry *>(a), *y = static_cast<const TopEntry *>(b);
    for (auto key : sort_keys)
        if (x->*key != y->*key) return x->*key < y->*key ? 1 : -1;
    return 0;
}

bool starts_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

MemoryFigures read_memory_figures() {
    MemoryFigures m{};
    FILE *stream = checked_fopen_read("meminfo");
    char line[128];
    if (!fgets(line, sizeof line, stream)) line[0] = '\0';
    if (starts_with(line, "MemTotal:")) {
        bool at_line_start = true;
        do {
            // Only the start of a line names a figure; the rest of a long line is skipped.
            bool named = at_line_start;
            at_line_start = strchr(line, '\n') != nullptr;
            if (!named) continue;
            for (const MeminfoKey &key : meminfo_keys)
                if (starts_with(line, key.name))
                    sscanf(line + strlen(key.name), "%llu", &(m.*key.figure));
        } while (fgets(line, sizeof line, stream));
        m.used = m.total - m.free;
    } else {
        // The old layout: a title line, then the figures in bytes.
        if (fgets(line, sizeof line, stream))
            sscanf(line, "Mem: %llu %llu %llu %llu %llu %llu", &m.total, &m.used, &m.free,
                   &m.shared, &m.buffers, &m.cached);
        for (auto figure : {&MemoryFigures::total, &MemoryFigures::used, &MemoryFigures::free,
                            &MemoryFigures::shared, &MemoryFigures::buffers,
                            &MemoryFigures::cached})
            m.*figure /= 1024;
    }
    fclose(stream);
    return m;
}

ScaledRatio memory_ratio(unsigned long long mem_total) {
    // No total known: every process shows 0 rather than a division by zero.
    ScaledRatio r{mem_total ? static_cast<uint32_t>(209715200 / mem_total) : 0, 21};
    while (r.scale > 511) r.scale /= 4, r.shift -= 2;
    return r;
}

// share * busy * 100 / (total_pcpu * ticks), with ticks and busy the interval's differences.
ScaledRatio cpu_ratio(uint32_t busy, uint32_t ticks, uint32_t total_pcpu, unsigned *share_shift) {
    if (total_pcpu < busy) total_pcpu = busy;
    // Long intervals on many processors pass 16 bits of ticks; halving both sides of each
    // ratio keeps the scaled arithmetic below in range instead of cutting the counts.
    while (ticks > 0xFFFF || busy > 0xFFFF) ticks >>= 1, busy >>= 1;
    if (!ticks) ticks = 1;
    *share_shift = 0;
    while (total_pcpu > 0xFFFF) total_pcpu >>= 1, ++*share_shift;
    uint32_t numerator = busy * 6400;
    if (!numerator) numerator = 1;
    ScaledRatio r{0, 6};
    do numerator *= 4, r.shift += 2;
    while (numerator <= 0x3FFFFFFF);
    uint32_t divisor = total_pcpu * ticks;
    r.scale = numerator / (divisor ? divisor : 1);
    while (r.scale > 1023 && r.shift > 2) r.scale /= 4, r.shift -= 2;
    return r;
}

// 64-bit: on an idle interval the shift passes 32.
unsigned scaled_percent(uint32_t value, ScaledRatio r) {
    return static_cast<unsigned>(
        (uint64_t(value) * r.scale + (uint64_t(1) << (r.shift - 1))) >> r.shift);
}

void print_summary_line(const char *prefix) { printf("%s%s\n", prefix, screen_line); }

void draw_screen(unsigned lines, bool batch) {
    MemoryFigures mem = read_memory_figures();
    snprintf(screen_line, SUMMARY_SIZE, memory_format, mem.used, mem.free, mem.shared,
             mem.buffers, mem.cached);
    print_summary_line(batch ? "" : "\033[H\033[J");

    // Differences on the low 32 bits, so wrapped kernel counters still subtract right.
    uint32_t ticks = static_cast<uint32_t>(top.now.total) - static_cast<uint32_t>(top.before.total);
    if (!ticks) ticks = 1;
    unsigned percent[sizeof cpu_line_counters / sizeof *cpu_line_counters];
    for (unsigned i = 0; i < sizeof percent / sizeof *percent; i++) {
        CpuCounter n = cpu_line_counters[i];
        uint32_t used = static_cast<uint32_t>(top.now.counter[n]) -
                        static_cast<uint32_t>(top.before.counter[n]);
        percent[i] = static_cast<unsigned>(uint64_t(used) * 100 / ticks);
    }
    snprintf(screen_line, SUMMARY_SIZE, cpu_format, percent[0], percent[1], percent[2],
             percent[3], percent[4], percent[5], percent[6]);
    print_summary_line("");

    char load[SCREEN_WIDTH + 1];
    ssize_t length = open_read_then_close("loadavg", load, SCREEN_WIDTH);
    load[length > 0 ? length : 0] = '\0';
    load[strcspn(load, "\n")] = '\0';
    constexpr char load_prefix[] = "Load average: ";
    constexpr int load_room = SUMMARY_SIZE - sizeof load_prefix;
    snprintf(screen_line, SUMMARY_SIZE, "%s%.*s", load_prefix, load_room, load);
    print_summary_line("");

    printf(batch ? "%.*s" : "\033[7m%.*s\033[0m", static_cast<int>(SCREEN_WIDTH), header_text);

    uint32_t busy = static_cast<uint32_t>(top.now.busy) - static_cast<uint32_t>(top.before.busy);
    unsigned share_shift;
    ScaledRatio cpu = cpu_ratio(busy, ticks, top.total_pcpu, &share_shift);
    ScaledRatio memory = memory_ratio(mem.total);
    unsigned shown = lines - SUMMARY_LINES < top.count ? lines - SUMMARY_LINES : top.count;
    for (unsigned i = 0; i < shown; i++) {
        const TopEntry &e = top.entries[i];
        char vsz[sizeof "4294967295"];
        if (e.vsz < 100000)
            snprintf(vsz, sizeof vsz, "%7u", e.vsz);
        else
            snprintf(vsz, sizeof vsz, "%6um", e.vsz / 1024);
        int used = snprintf(screen_line, SCREEN_WIDTH + 2, process_format, e.pid, e.ppid,
                            cached_user_name(e.uid), e.state, vsz, scaled_percent(e.vsz, memory),
                            scaled_percent(e.pcpu >> share_shift, cpu));
        unsigned filled = used < 0 ? 0 : static_cast<unsigned>(used);
        if (filled < SCREEN_WIDTH + 1)
            process_command_text(screen_line + filled, SCREEN_WIDTH + 1 - filled, e.pid, e.comm);
        fputs(screen_line, stdout);
    }
    putchar(batch ? '\n' : '\r');
    fflush(stdout);
    check_stdout_written();
}

}  // namespace

int top_main(int, char **argv) {
    char *interval_text = nullptr, *count_text = nullptr;
    uint32_t options = PARSE_APPLET_OPTIONS(argv, OPTS_TOP, &interval_text, &count_text);
    // The "-" rule put a dash in front of separate arguments too.
    unsigned interval = interval_text ? parse_uint_range(without_dash(interval_text), 0, 65535) : 5;
    uint32_t count = count_text ? parse_uint_range(without_dash(count_text), 0, 4294967295u) : 0;
    bool forever = count == 0 || count >= FOREVER_FROM;
    bool batch = options & TOP_BATCH;
    // A whole screen goes out in one write, so a terminal never shows half of one.
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    checked_chdir("/proc");
    for (;;) {
        scan_processes();
        if (!top.count) {
            warn_msg("no process info in /proc");
            break;
        }
        if (!top.previous_count) {
            // A first screen needs an interval: take a short one.
            take_cpu_sample();
            usleep(100000);
            discard_processes();
            scan_processes();
        }
        take_cpu_sample();
        qsort(top.entries, top.count, sizeof *top.entries, compare_entries);
        draw_screen(batch ? ~0u : SCREEN_LINES, batch);
        discard_processes();
        clear_user_cache();
        if (!forever && --count == 0) break;
        sleep(interval);
    }
    putchar('\n');
    fflush(stdout);
    check_stdout_written();
    return 0;
}
