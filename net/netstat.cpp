// netstat: lists the kernel's tcp, udp, raw and unix sockets, optionally with their owning
// processes, or shows the IPv4 routing table. Owners are found by reading every /proc/PID/fd.
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "net/address.h"
#include "net/route_table.h"

namespace {

// Bits of the option letters "laentuwxrWp", in order.
constexpr uint32_t OPT_l = 1u << 0;
constexpr uint32_t OPT_a = 1u << 1;
constexpr uint32_t OPT_e = 1u << 2;
constexpr uint32_t OPT_n = 1u << 3;
constexpr uint32_t OPT_t = 1u << 4;
constexpr uint32_t OPT_u = 1u << 5;
constexpr uint32_t OPT_w = 1u << 6;
constexpr uint32_t OPT_x = 1u << 7;
constexpr uint32_t OPT_r = 1u << 8;
constexpr uint32_t OPT_W = 1u << 9;
constexpr uint32_t OPT_p = 1u << 10;

// The two low bits choose which sockets to list, 0x4 turns off name lookups, and bits 4 to 7
// choose the protocols. SHOW_PROTOCOLS must cover each protocol bit, because netstat_main clears
// the default choice with it.
constexpr uint32_t SHOW_CONNECTED = 0x1;
constexpr uint32_t SHOW_LISTENING = 0x2;
constexpr uint32_t SHOW_NUMERIC = 0x4;
constexpr uint32_t SHOW_TCP = 0x10;
constexpr uint32_t SHOW_UDP = 0x20;
constexpr uint32_t SHOW_RAW = 0x40;
constexpr uint32_t SHOW_UNIX = 0x80;
constexpr uint32_t SHOW_PROTOCOLS = 0xF0;

// Inodes hash by remainder: inode 1000 lands in bucket 1000 - 4 * 211 = 156.
constexpr unsigned OWNER_BUCKETS = 211;
// With its terminator this makes 20 bytes, so an owner text fits the 20-character column that both
// row printers use.
constexpr size_t OWNER_TEXT_MAX = 19;
constexpr size_t TABLE_READ_BLOCK = 64 * 1024;

// Both formats must take the same arguments in the same order, since show_inet_line passes one
// list to whichever was chosen. The address widths 23 and 51 are repeated in the heading that
// netstat_main prints.
constexpr char row_format[] = "%s   %6ld %6ld %-23s %-23s %-12s";
constexpr char wide_row_format[] = "%s   %6ld %6ld %-51s %-51s %-12s";

// Indexed by the state number of a /proc/net/tcp row, so the order matters: hex 0A is 10,
// "LISTEN".
constexpr const char *tcp_states[] = {
    "",          "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
    "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",  "CLOSING",
};

// Indexed by the socket type number; show_unix_line maps numbers of 6 and above to entry 0.
constexpr const char *unix_types[] = {"UNKNOWN", "STREAM", "DGRAM", "RAW", "RDM", "SEQPACKET"};

constexpr uint32_t UNIX_ACCEPTING = 0x10000;
constexpr uint32_t UNIX_WAIT_DATA = 0x20000;
constexpr uint32_t UNIX_NO_SPACE = 0x40000;

// Nodes are added at the head of a bucket's list and stay allocated until the program exits, so a
// text returned by owner_of remains valid.
struct OwnerNode {
    uint64_t inode;
    OwnerNode *next;
    char owner[OWNER_TEXT_MAX + 1];
};

struct NetstatState {
    const char *row_format = nullptr;
    // The default 0xF1 is the four protocol bits plus SHOW_CONNECTED: connected sockets of each
    // protocol, with names looked up.
    uint32_t show = 0xF1;
    // Stays 1 until scan_fd_entry finds a first socket link, then becomes 2. It chooses between
    // the two warnings of scan_socket_owners.
    int scan_result = 1;
    bool scan_failed = false;
    OwnerNode *owners[OWNER_BUCKETS] = {};
};

constinit NetstatState ns;

enum class InetKind : unsigned char { tcp, udp, raw };

// One decoded table row. Ports are in host byte order, while the addresses keep the byte layout of
// a real socket address.
struct InetSocketEntry {
    unsigned local_port = 0, remote_port = 0, state = 0;
    int uid = 0;
    sockaddr_storage local{}, remote{};
    unsigned long receive_queue = 0, send_queue = 0;
    unsigned long long inode = 0;
};

// --- socket owners ---------------------------------------------------------------

const char *owner_of(uint64_t inode) {
    for (OwnerNode *n = ns.owners[inode % OWNER_BUCKETS]; n; n = n->next)
        if (n->inode == inode) return n->owner;
    return nullptr;
}

void add_owner(uint64_t inode, const char *owner) {
    // The first owner found wins. A socket shared by several processes, as after a fork, shows the
    // one the walk reached first.
    if (owner_of(inode)) return;
    auto *node = static_cast<OwnerNode *>(checked_zalloc(sizeof(OwnerNode)));
    node->inode = inode;
    // Cuts the text to 19 characters: "1234/averyveryverylong" is kept as "1234/averyveryveryl".
    snprintf(node->owner, sizeof node->owner, "%s", owner);
    node->next = ns.owners[inode % OWNER_BUCKETS];
    ns.owners[inode % OWNER_BUCKETS] = node;
}

// The inode of a descriptor link "socket:[N]" or "[0000]:N"; false for anything else.
bool socket_inode_of(const char *target, uint64_t *inode) {
    char *end;
    if (strncmp(target, "socket:[", 8) == 0) {
        uint64_t n = text_to_ullong(target + 8, &end, 0);
        // Rejects a link with no digits after the bracket, or with something other than the
        // closing bracket behind them.
        if (end == target + 8 || *end != ']') return false;
        *inode = n;
        return true;
    }
    // This form has no closing bracket, so the number must run to the very end of the text.
    if (strncmp(target, "[0000]:", 7) == 0) {
        uint64_t n = text_to_ullong(target + 7, &end, 0);
        if (errno || end == target + 7 || *end) return false;
        *inode = n;
        return true;
    }
    return false;
}

// Called for the entries under one /proc/PID/fd. The owner text arrives through the walk's user
// pointer. A link that can't be read is skipped, so one closed descriptor does not stop the rest
// of the walk.
int scan_fd_entry(const char *path, struct stat *, void *owner, int) {
    char *target = read_link_text(path);
    if (!target) return WALK_OK;
    uint64_t inode;
    if (socket_inode_of(target, &inode)) {
        add_owner(inode, static_cast<const char *>(owner));
        ns.scan_result = 2;
    }
    free(target);
    return WALK_OK;
}

// Processes come and go while /proc is walked: one that ended, or closed a descriptor
// while it was listed, is a race, not a failure. Only what we may not read counts.
int note_unreadable_process() {
    if (errno != ENOENT && errno != ESRCH) ns.scan_failed = true;
    return WALK_PRUNE;
}

// Handles one entry of /proc. Depth 0 is /proc itself and must be entered; whatever lies below it
// is pruned, so the outer walk stays one level deep. The descriptors of a process are visited by a
// separate inner walk.
int scan_process_dir(const char *path, struct stat *, void *, int depth) {
    if (depth == 0) return WALK_OK;
    const char *name = last_path_part(path);
    // Process directories are named by number; entries such as /proc/sys are passed over here.
    if (*name < '0' || *name > '9') return WALK_PRUNE;
    char *cmdline_path = join_path(path, "cmdline");
    char cmdline[512];
    // One byte is held back so that the terminator below fits even when the read fills the buffer.
    ssize_t length = open_read_then_close(cmdline_path, cmdline, sizeof cmdline - 1);
    free(cmdline_path);
    // A process that ended during the scan owns nothing: only unreadable ones count.
    if (length < 0) return note_unreadable_process();
    cmdline[length] = '\0';
    // The kernel separates arguments with null bytes, so the search sees just the first one. For
    // process 812 with "/usr/sbin/sshd", the part after the last slash gives the owner "812/sshd".
    const char *slash = strrchr(cmdline, '/');
    char *owner = join_path(name, slash ? slash + 1 : cmdline);
    char *fd_path = join_path(path, "fd");
    // Listing the directory needs read permission and reaching its entries needs search
    // permission, so both are tested before the walk.
    if (access(fd_path, R_OK | X_OK) == 0)
        walk_tree(fd_path, WALK_RECURSE | WALK_QUIET, scan_fd_entry, nullptr, owner, 0);
    else
        note_unreadable_process();
    free(fd_path);
    // The text can go now: add_owner copied it into each node it made.
    free(owner);
    return WALK_PRUNE;
}

// Must finish before a table is printed, because the rows look their owners up in the hash it
// fills. A partial failure still leaves the owners that could be read.
void scan_socket_owners() {
    if (access("/proc", R_OK | X_OK) == 0)
        walk_tree("/proc", WALK_RECURSE | WALK_QUIET, nullptr, scan_process_dir, nullptr, 0);
    else
        ns.scan_failed = true;
    if (!ns.scan_failed) return;
    // A result of 1 means that not one socket link was seen; 2 means some were readable, normally
    // those of the user's own processes.
    if (ns.scan_result == 1) warn_msg("can't scan /proc - are you root?");
    else warn_msg("showing only processes with your user ID");
}

void print_owner_column(uint64_t inode) {
    const char *owner = owner_of(inode);
    // No padding is needed, because this is the last column of an inet row.
    printf("%.20s", owner ? owner : "-");
}

// --- inet sockets ----------------------------------------------------------------

// The kernel prints each 32-bit word of an address as a number of this machine's order.
bool read_kernel_address(const char *text, sockaddr_storage *address) {
    // Up to 8 digits is taken as IPv4, anything longer as IPv6.
    if (strlen(text) <= 8) {
        auto *a = reinterpret_cast<sockaddr_in *>(address);
        unsigned word;
        if (sscanf(text, "%X", &word) != 1) return false;
        a->sin_family = AF_INET;
        // Stored without a byte swap. On a little-endian machine "0100007F" becomes the number
        // 0x0100007F, whose bytes in memory are 7F 00 00 01, that is 127.0.0.1.
        a->sin_addr.s_addr = word;
        return true;
    }
    auto *a = reinterpret_cast<sockaddr_in6 *>(address);
    uint32_t words[4];
    // Each conversion takes at most 8 digits, so 32 digits split into four words; a shorter text
    // gives fewer than four and is rejected.
    if (sscanf(text, "%08X%08X%08X%08X", &words[0], &words[1], &words[2], &words[3]) != 4)
        return false;
    a->sin6_family = AF_INET6;
    memcpy(&a->sin6_addr, words, sizeof words);
    return true;
}

// Relies on the family having been set by the parser: anything other than AF_INET is read as an
// IPv6 address.
bool address_is_zero(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr == 0;
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(address);
    return IN6_IS_ADDR_UNSPECIFIED(&a.sin6_addr);
}

// Builds "host:port" in allocated memory that the caller must free. With SHOW_NUMERIC neither the
// host nor the service is looked up.
char *address_column(const sockaddr_storage &address, unsigned port, const char *protocol) {
    const auto *sa = reinterpret_cast<const sockaddr *>(&address);
    char *host = (ns.show & SHOW_NUMERIC) ? nullptr : address_to_host_name(sa);
    // Without a reachable resolver the name lookup fails outright: show the number then.
    if (!host) host = address_to_numeric_host(sa);
    // Port 0 means no port is set, as on the remote side of a listening socket, and prints as a
    // star.
    const char *port_text = "*";
    if (port != 0) {
        struct servent *service = nullptr;
        // getservbyport expects the port in network byte order, while the parsed port is in host
        // order.
        if (!(ns.show & SHOW_NUMERIC)) service = getservbyport(htons(port), protocol);
        port_text = service ? service->s_name : uint_to_text(port);
    }
    char *column = checked_asprintf("%s:%s", host ? host : "?", port_text);
    free(host);
    return column;
}

const char *inet_state_text(InetKind kind, unsigned state) {
    // Shared by calls for raw sockets, so the text must be used before the next one. A 32-bit
    // number has at most 10 digits and fits with its terminator.
    static char number[12];
    switch (kind) {
    case InetKind::tcp:
        return state < sizeof tcp_states / sizeof *tcp_states ? tcp_states[state] : "UNKNOWN";
    case InetKind::udp:
        // UDP borrows the TCP numbers: 1 is a connected socket, and 7 is the normal unconnected
        // state, shown as blank.
        return state == 1 ? "ESTABLISHED" : state == 7 ? "" : "UNKNOWN";
    case InetKind::raw:
        snprintf(number, sizeof number, "%u", state);
        return number;
    }
    return "";
}

// --- the kernel's own row layout, read without scanf --------------------------------
// Each reader takes one field and returns the position after it, or null when the text is
// not exactly what the kernel writes; such a row goes to the general parse below.

const char *skip_blanks(const char *p, bool required) {
    // Fields must be parted by at least one space; just the padding before the row number may be
    // absent.
    if (required && *p != ' ') return nullptr;
    while (*p == ' ') p++;
    return p;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // The terminator of a string also gives -1, so the digit loops stop at the end of the text.
    return -1;
}

// 1 to 8 hex digits: a value that fits 32 bits however long is read.
const char *hex_word(const char *p, uint32_t *value) {
    uint32_t v = 0;
    int digits = 0;
    // The unsigned value may lose high digits on a long run, but the digit count below then
    // rejects it. "1F" gives 1, then 1 * 16 + 15 = 31.
    for (int d; (d = hex_digit(*p)) >= 0; p++, digits++) v = v << 4 | d;
    if (digits == 0 || digits > 8) return nullptr;
    *value = v;
    return p;
}

// Decimal digits of at most 18 places, so no range can overflow.
const char *decimal(const char *p, uint64_t *value) {
    uint64_t v = 0;
    int digits = 0;
    // Eighteen digits stay below 10 to the 18th, which fits 64 bits. A longer run may wrap the
    // unsigned value, but it is refused before it is stored.
    for (; *p >= '0' && *p <= '9'; p++, digits++) v = v * 10 + (*p - '0');
    if (digits == 0 || digits > 18) return nullptr;
    *value = v;
    return p;
}

// An address as 8 or 32 hex digits and its port.
const char *kernel_endpoint(const char *p, sockaddr_storage *address, unsigned *port) {
    const char *start = p;
    while (hex_digit(*p) >= 0) p++;
    size_t digits = p - start;
    // The number of digits tells the family, so the IPv4 and IPv6 tables need no separate parser.
    // Other lengths are left to the general parse.
    if (*p != ':' || (digits != 8 && digits != 32)) return nullptr;
    uint32_t words[4];
    for (size_t i = 0; i < digits / 8; i++) {
        uint32_t w = 0;
        // The digits were already checked by the scan above, so hex_digit can't return -1 here.
        for (size_t k = 0; k < 8; k++) w = w << 4 | hex_digit(start[i * 8 + k]);
        words[i] = w;
    }
    if (digits == 8) {
        auto *a = reinterpret_cast<sockaddr_in *>(address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = words[0];
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(address);
        a->sin6_family = AF_INET6;
        memcpy(&a->sin6_addr, words, sizeof words);
    }
    uint32_t value;
    p = hex_word(p + 1, &value);
    // The port is stored only when its digits were valid: "0016" gives 22. A null from hex_word is
    // passed on to the caller.
    if (p) *port = value;
    return p;
}

// Reads the fields strictly from left to right, storing them as it goes. On false the entry may be
// half filled, so the caller must reset it before using it again.
bool parse_kernel_inet_line(const char *line, InetSocketEntry *e) {
    uint64_t number;
    uint32_t word;
    // The row number, as in "   0:", is checked for its form and then dropped.
    const char *p = decimal(skip_blanks(line, false), &number);
    if (!p || *p != ':') return false;
    if (!(p = skip_blanks(p + 1, true)) || !(p = kernel_endpoint(p, &e->local, &e->local_port)))
        return false;
    if (!(p = skip_blanks(p, true)) || !(p = kernel_endpoint(p, &e->remote, &e->remote_port)))
        return false;
    if (!(p = skip_blanks(p, true)) || !(p = hex_word(p, &word))) return false;
    e->state = word;
    if (!(p = skip_blanks(p, true)) || !(p = hex_word(p, &word)) || *p != ':') return false;
    // The row gives the send queue before the receive queue, the reverse of the printed columns.
    e->send_queue = word;
    if (!(p = hex_word(p + 1, &word))) return false;
    e->receive_queue = word;
    // Timer and its expiry, retransmits: not shown.
    if (!(p = skip_blanks(p, true)) || !(p = hex_word(p, &word)) || *p != ':') return false;
    if (!(p = hex_word(p + 1, &word))) return false;
    if (!(p = skip_blanks(p, true)) || !(p = hex_word(p, &word))) return false;
    // The limit keeps the cast to int below from changing the value.
    if (!(p = skip_blanks(p, true)) || !(p = decimal(p, &number)) || number > INT32_MAX) return false;
    e->uid = static_cast<int>(number);
    // This field is only stepped over: the next decimal call overwrites number with the inode.
    if (!(p = skip_blanks(p, true)) || !(p = decimal(p, &number))) return false;
    if (!(p = skip_blanks(p, true)) || !(p = decimal(p, &number))) return false;
    e->inode = number;
    // Fields after the inode are ignored; it must merely end at a blank or at the end of the line.
    return *p == ' ' || *p == '\0';
}

bool parse_inet_line(const char *line, InetSocketEntry *e) {
    if (parse_kernel_inet_line(line, e)) return true;
    *e = InetSocketEntry{};
    // Room for the 64 digits the format allows, plus the terminator.
    char local[65], remote[65];
    int got = sscanf(line,
                     "%*d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %lX:%lX %*X:%*X %*X %d %*d %llu ",
                     local, &e->local_port, remote, &e->remote_port, &e->state, &e->send_queue,
                     &e->receive_queue, &e->uid, &e->inode);
    // Starred conversions don't count, so 9 means that every wanted field was read. The address
    // texts are decoded only after that, since they may be unset otherwise.
    return got >= 9 && read_kernel_address(local, &e->local) &&
           read_kernel_address(remote, &e->remote);
}

// Returns false only for a row that can't be parsed, which makes show_table warn. A row filtered
// out by the options is a success.
bool show_inet_line(const char *line, InetKind kind) {
    static constexpr const char *names[] = {"tcp", "udp", "raw"};
    InetSocketEntry e;
    if (!parse_inet_line(line, &e)) return false;
    // TCP is judged by the remote port, UDP and raw by the remote address. A TCP row whose remote
    // end is 00000000:0000 therefore counts as listening.
    bool connected = kind == InetKind::tcp ? e.remote_port != 0 : !address_is_zero(e.remote);
    if (!(connected ? ns.show & SHOW_CONNECTED : ns.show & SHOW_LISTENING)) return true;
    const char *name = names[static_cast<int>(kind)];
    char *local = address_column(e.local, e.local_port, name);
    char *remote = address_column(e.remote, e.remote_port, name);
    printf(ns.row_format, name, static_cast<long>(e.receive_queue), static_cast<long>(e.send_queue),
           local, remote, inet_state_text(kind, e.state));
    if (last_option_bits & OPT_p) print_owner_column(e.inode);
    putchar('\n');
    free(local);
    free(remote);
    return true;
}

// These wrappers fix the kind, because show_table accepts a handler that takes nothing but the
// line.
bool show_tcp_line(const char *line) { return show_inet_line(line, InetKind::tcp); }
bool show_udp_line(const char *line) { return show_inet_line(line, InetKind::udp); }
bool show_raw_line(const char *line) { return show_inet_line(line, InetKind::raw); }

// --- unix sockets ----------------------------------------------------------------

// Control bytes of a path print as ^X so a hostile bind name cannot drive the terminal.
void print_visible(const char *text) {
    // Read as unsigned bytes, so that values from 0x80 up are not negative and don't pass the test
    // for control bytes.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        // Adding 0x40 gives the usual caret letter: escape, 0x1B, becomes 0x5B and prints as "^[".
        if (*p < 0x20) putchar('^'), putchar(*p + 0x40);
        else if (*p == 0x7F) putchar('^'), putchar('?');
        else if (*p == 0x9B) putchar('^'), putchar('{');
        else putchar(*p);
    }
}

const char *unix_state_text(unsigned state, unsigned long flags) {
    static constexpr const char *names[] = {"FREE", "", "CONNECTING", "CONNECTED", "DISCONNECTING"};
    // State 1 is an unconnected socket; only the accepting flag tells a listener from an idle one.
    if (state == 1) return (flags & UNIX_ACCEPTING) ? "LISTENING" : "";
    return state < 5 ? names[state] : "UNKNOWN";
}

bool show_unix_line(const char *line) {
    if (!*line) return true;
    unsigned long refs, protocol, flags;
    unsigned type, state;
    unsigned long long inode;
    // Stays -1 if the scan stops before the position is stored, and then no path is printed.
    int path_offset = -1;
    // The skipped pointer and the stored position don't count as conversions, so 6 is a complete
    // row.
    if (sscanf(line, "%*p: %lX %lX %lX %X %X %llu %n", &refs, &protocol, &flags, &type, &state,
               &inode, &path_offset) < 6)
        return false;
    // When both kinds are wanted no test is needed. Otherwise a socket that isn't listening counts
    // as connected, even an idle datagram socket.
    if ((ns.show & (SHOW_CONNECTED | SHOW_LISTENING)) != (SHOW_CONNECTED | SHOW_LISTENING)) {
        bool listening = state == 1 && (flags & UNIX_ACCEPTING);
        if (!(listening ? ns.show & SHOW_LISTENING : ns.show & SHOW_CONNECTED)) return true;
    }
    // The longest text, "[ ACC W N ]", takes 11 characters and a terminator, so the buffer can't
    // overflow.
    char flag_text[16] = "[ ";
    if (flags & UNIX_ACCEPTING) strcat(flag_text, "ACC ");
    if (flags & UNIX_WAIT_DATA) strcat(flag_text, "W ");
    if (flags & UNIX_NO_SPACE) strcat(flag_text, "N ");
    strcat(flag_text, "]");
    printf("%-5s %-6ld %-11s %-10s %-13s %6llu ", protocol == 0 ? "unix" : "??",
           static_cast<long>(refs), flag_text, unix_types[type < 6 ? type : 0],
           unix_state_text(state, flags), inode);
    if (last_option_bits & OPT_p) {
        const char *owner = owner_of(inode);
        // Padded to full width, unlike in an inet row, because the path follows.
        printf("%-20s", owner ? owner : "-");
    }
    if (path_offset >= 0) print_visible(line + path_offset);
    putchar('\n');
    return true;
}

// --- tables ----------------------------------------------------------------------

void show_table(const char *path, bool (*handler)(const char *line)) {
    FILE *table = try_fopen_input(path);
    // A table that can't be opened is passed over, so a kernel without IPv6 still gets its IPv4
    // rows listed.
    if (!table) return;
    // The kernel walks its socket hash from the start on every read: few large reads
    // keep a long table from costing time quadratic in its length. The C library sizes
    // a buffer it allocates itself by the file's block size (1024 here), whatever size
    // is asked: the buffer is given.
    static char *block;
    // Allocated once and used again for each table. That works because the previous stream is
    // closed before the next one is given the block.
    if (!block) block = static_cast<char *>(checked_malloc(TABLE_READ_BLOCK));
    // Must come before the first read, as setvbuf may only be used on a stream not yet read.
    setvbuf(table, block, _IOFBF, TABLE_READ_BLOCK);
    int line_number = 1;
    // The first line holds column headings and is dropped. In an empty file the result is null,
    // which free accepts.
    char *line = read_line_chomp(table);
    free(line);
    while ((line = read_line_chomp(table))) {
        line_number++;
        // A bad row costs one warning and the listing goes on with the next.
        if (!handler(line)) warn_msg("%s: bogus data on line %d", path, line_number);
        free(line);
    }
    fclose(table);
}

const char *mode_text() {
    uint32_t both = SHOW_CONNECTED | SHOW_LISTENING;
    if ((ns.show & both) == both) return "(servers and established)";
    if ((ns.show & both) == SHOW_LISTENING) return "(only servers)";
    return "(w/o servers)";
}

}  // namespace

int netstat_main(int, char **argv) {
    uint32_t bits = PARSE_APPLET_OPTIONS(argv, OPTS_NETSTAT);
    // The order of these tests, not that of the command line, decides: -l turns 0xF1 into 0xF2,
    // then -a sets both low bits for 0xF3, so -a wins when both are given.
    if (bits & OPT_l) ns.show = (ns.show & ~SHOW_CONNECTED) | SHOW_LISTENING;
    if (bits & OPT_a) ns.show |= SHOW_CONNECTED | SHOW_LISTENING;
    if (bits & OPT_n) ns.show |= SHOW_NUMERIC;
    uint32_t protocols = 0;
    if (bits & OPT_t) protocols |= SHOW_TCP;
    if (bits & OPT_u) protocols |= SHOW_UDP;
    if (bits & OPT_w) protocols |= SHOW_RAW;
    if (bits & OPT_x) protocols |= SHOW_UNIX;
    // Naming protocols replaces the default set: -t and -u turn 0xF1 into 0x31. With none named,
    // the four defaults stay.
    if (protocols) ns.show = (ns.show & ~SHOW_PROTOCOLS) | protocols;
    // The routing table replaces the socket listing; only the numeric and -e options affect it.
    if (bits & OPT_r) {
        show_ipv4_routes((bits & OPT_n) ? ADDR_NUMERIC : 0, !(bits & OPT_e));
        flush_out_then_exit(0);
    }
    // Must be set before a row is printed, since it starts out null.
    ns.row_format = (bits & OPT_W) ? wide_row_format : row_format;
    if (bits & OPT_p) scan_socket_owners();
    if (ns.show & (SHOW_TCP | SHOW_UDP | SHOW_RAW)) {
        printf("Active Internet connections %s", mode_text());
        printf((bits & OPT_W) ? "\nProto Recv-Q Send-Q %-51s %-51s State       "
                              : "\nProto Recv-Q Send-Q %-23s %-23s State       ",
               "Local Address", "Foreign Address");
        if (bits & OPT_p) fputs("PID/Program name    ", stdout);
        putchar('\n');
        // One handler serves both tables, because each address shows its family by its length.
        if (ns.show & SHOW_TCP) show_table("/proc/net/tcp", show_tcp_line), show_table("/proc/net/tcp6", show_tcp_line);
        if (ns.show & SHOW_UDP) show_table("/proc/net/udp", show_udp_line), show_table("/proc/net/udp6", show_udp_line);
        if (ns.show & SHOW_RAW) show_table("/proc/net/raw", show_raw_line), show_table("/proc/net/raw6", show_raw_line);
    }
    if (ns.show & SHOW_UNIX) {
        printf("Active UNIX domain sockets %s", mode_text());
        fputs("\nProto RefCnt Flags       Type       State         I-Node ", stdout);
        if (bits & OPT_p) fputs("PID/Program name    ", stdout);
        puts("Path");
        show_table("/proc/net/unix", show_unix_line);
    }
    flush_out_then_exit(0);
}
