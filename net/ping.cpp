// ping, ping6: send ICMP or ICMPv6 echo requests once a second, print each reply with its
// round-trip time, end with statistics. Signals only record; the main loop does the work.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/config.h"
#include "core/confine.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "net/address.h"

namespace {

// Bits of the option letters "qvc:s:w:W:I:46", in order.
constexpr uint32_t OPT_q = 1u << 0;
constexpr uint32_t OPT_v = 1u << 1;
constexpr uint32_t OPT_c = 1u << 2;
// Bits 3, 5 and 6 belong to s, W and I. They need no constants, as their values are taken from the
// variables given to the option parser.
constexpr uint32_t OPT_w = 1u << 4;
constexpr uint32_t OPT_4 = 1u << 7;
constexpr uint32_t OPT_6 = 1u << 8;

constexpr unsigned DEFAULT_DATA_LENGTH = 56;
constexpr unsigned DEFAULT_REPLY_WAIT = 10;
constexpr unsigned ICMP_HEADER_BYTES = 8;
constexpr unsigned TIMESTAMP_BYTES = 4;
constexpr unsigned RECEIVE_SLACK = 136;  // room for the largest IPv4 header and more
constexpr unsigned CONTROL_BYTES = 48;
// A power of two that divides 65536, so a slot computed from the full counter and one from its
// 16-bit sequence agree. Request 65537 carries sequence 1, and both give slot 1.
constexpr unsigned DUPLICATE_SLOTS = 1024;
// The largest 32-bit value, so the first measured time replaces it as the minimum. While it is in
// place, no round-trip line is printed.
constexpr uint32_t NO_RTT_YET = 4294967295u;
constexpr int RAW_CHECKSUM_OPTION = 7;  // IPV6_CHECKSUM at the raw level
constexpr int IPV6_HOP_LIMIT_ITEM = 8;  // IPV6_2292HOPLIMIT, option and ancillary type

struct IcmpName {
    int type;
    const char *name;
};

constexpr IcmpName icmp_type_names[] = {
    {0, "Echo Reply"},          {3, "Destination Unreachable"}, {4, "Source Quench"},
    {5, "Redirect (change route)"}, {8, "Echo Request"},       {11, "Time Exceeded"},
    {12, "Parameter Problem"},  {13, "Timestamp Request"},      {14, "Timestamp Reply"},
    {15, "Information Request"}, {16, "Information Reply"},     {17, "Address Mask Request"},
    {18, "Address Mask Reply"},
};

// A separate table is needed because the same numbers differ by protocol: 3 is "Destination
// Unreachable" in ICMP but "Time Exceeded" in ICMPv6.
constexpr IcmpName icmpv6_type_names[] = {
    {1, "Destination Unreachable"}, {2, "Packet too big"},    {3, "Time Exceeded"},
    {4, "Parameter Problem"},       {128, "Echo Request"},    {129, "Echo Reply"},
    {130, "Listener Query"},        {131, "Listener Report"}, {132, "Listener Reduction"},
};

// What the next SIGALRM means to run_pending_signals: send another request, or print the
// statistics and end.
enum class AlarmAction : unsigned char { send, finish };

struct PingState {
    int socket = -1;
    unsigned interface_index = 0;
    const char *interface_name = nullptr;
    host_address *source = nullptr;
    unsigned data_length = DEFAULT_DATA_LENGTH;
    unsigned count = 0;
    // A repeated reply goes into duplicates and not into received, so repeats can't hide losses.
    uint32_t transmitted = 0, received = 0, duplicates = 0;
    uint16_t identifier = 0;
    // Round-trip times are in microseconds.
    uint32_t min_rtt = NO_RTT_YET, max_rtt = 0;
    uint64_t rtt_sum = 0;
    unsigned deadline = 0;
    unsigned reply_wait = DEFAULT_REPLY_WAIT;
    // Counts requests sent under a deadline; at one a second it serves as the clock.
    uint32_t seconds_sent = 0;
    bool quiet = false;
    bool ipv6 = false;
    const char *host_name = nullptr;
    char *numeric_address = nullptr;
    sockaddr_storage target{};
    socklen_t target_length = 0;
    unsigned char *request = nullptr;
    AlarmAction alarm_action = AlarmAction::send;
    uint32_t duplicate_table[DUPLICATE_SLOTS / 32] = {};
};

constinit PingState ps;
// Flags set by the handler and read by the main loop. They don't count: several signals before the
// next check act as one.
volatile sig_atomic_t pending_alarm = 0;
volatile sig_atomic_t pending_interrupt = 0;

// Just stores a flag, since printing or sending from a signal handler could break into the same
// library call in the main loop.
void record_signal(int sig) {
    if (sig == SIGALRM) pending_alarm = 1;
    else pending_interrupt = 1;
}

const char *icmp_name(int type) {
    const IcmpName *begin = ps.ipv6 ? icmpv6_type_names : icmp_type_names;
    size_t n = ps.ipv6 ? sizeof icmpv6_type_names / sizeof *begin
                       : sizeof icmp_type_names / sizeof *begin;
    for (size_t i = 0; i < n; i++)
        if (begin[i].type == type) return begin[i].name;
    return "unknown ICMP type";
}

// The table holds one bit per slot: slot 70 is bit 6 of word 2.
bool duplicate_bit(uint32_t slot) { return ps.duplicate_table[slot / 32] & (1u << (slot % 32)); }
void set_duplicate_bit(uint32_t slot) { ps.duplicate_table[slot / 32] |= 1u << (slot % 32); }
void clear_duplicate_bit(uint32_t slot) { ps.duplicate_table[slot / 32] &= ~(1u << (slot % 32)); }

// RFC 1071: one's-complement sum of 16-bit words, an odd last byte as a high byte.
uint16_t internet_checksum(const unsigned char *data, size_t length) {
    // The length comes from a 16-bit option plus the header, so there are fewer than 32773 words,
    // and their sum fits 32 bits without folding on the way.
    uint32_t sum = 0;
    for (; length > 1; data += 2, length -= 2) sum += (data[0] << 8) | data[1];
    if (length) sum += data[0] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Put in network order so that the caller can copy the bytes straight into the packet. For the
    // bytes 08 00 00 01 the sum is 0x0801 and the result 0xF7FE.
    return htons(static_cast<uint16_t>(~sum));
}

[[noreturn]] void print_statistics() {
    // From here on an interrupt is ignored, so it can't cut the statistics short.
    signal(SIGINT, SIG_IGN);
    printf("\n--- %s ping statistics ---\n", ps.host_name);
    printf("%lu packets transmitted, ", static_cast<unsigned long>(ps.transmitted));
    printf("%lu packets received, ", static_cast<unsigned long>(ps.received));
    if (ps.duplicates) printf("%lu duplicates, ", static_cast<unsigned long>(ps.duplicates));
    // 64-bit: a long run's counter times 100 does not fit 32 bits.
    uint64_t lost = ps.transmitted > ps.received ? ps.transmitted - ps.received : 0;
    // Rounded down: 3 sent and 2 received give 1 * 100 / 3 = 33. The test for zero sent avoids a
    // division by zero.
    printf("%lu%% packet loss\n",
           static_cast<unsigned long>(ps.transmitted ? lost * 100 / ps.transmitted : 0));
    if (ps.min_rtt != NO_RTT_YET) {
        // The sum includes the times of duplicates, so the divisor must count them too. It can't
        // be zero, as a recorded time means at least one reply was counted.
        uint32_t average = static_cast<uint32_t>(ps.rtt_sum / (ps.received + ps.duplicates));
        printf("round-trip min/avg/max = %u.%03u/%u.%03u/%u.%03u ms\n", ps.min_rtt / 1000,
               ps.min_rtt % 1000, average / 1000, average % 1000, ps.max_rtt / 1000,
               ps.max_rtt % 1000);
    }
    // Without any reply the exit status is 1. Under a deadline it is also 1 when fewer than the
    // requested number arrived; with no count given that second test can't hold.
    bool failed = ps.received == 0 || (ps.deadline && ps.received < ps.count);
    flush_out_then_exit(failed ? 1 : 0);
}

// Sends one request, then sets up what the next alarm does. Each request arms the alarm for its
// successor, so this chain is what keeps the one-second rhythm.
void send_request() {
    // The slot still holds the bit of the request 1024 earlier; left set, it would mark the first
    // reply to this one as a duplicate.
    clear_duplicate_bit(ps.transmitted % DUPLICATE_SLOTS);
    size_t length = ps.data_length + ICMP_HEADER_BYTES;
    unsigned char *p = ps.request;
    // Also zeroes the checksum field, which must be 0 while the sum is computed.
    memset(p, 0, length);
    p[0] = ps.ipv6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    // The counter is used before it is raised, so numbering starts at 0. Only its low 16 bits fit
    // the field.
    uint16_t identifier = htons(ps.identifier), sequence = htons(static_cast<uint16_t>(ps.transmitted));
    memcpy(p + 4, &identifier, 2);
    memcpy(p + 6, &sequence, 2);
    // With less than 4 bytes of data there is no room for the time, and the replies are then
    // listed without one. The value keeps this machine's byte order, because only this program
    // reads it back.
    if (ps.data_length >= TIMESTAMP_BYTES) {
        uint32_t now = static_cast<uint32_t>(monotonic_microseconds());
        memcpy(p + ICMP_HEADER_BYTES, &now, TIMESTAMP_BYTES);
    }
    // For IPv6 the kernel fills in the checksum, as requested in open_ipv6_socket.
    if (!ps.ipv6) {
        uint16_t sum = internet_checksum(p, length);
        memcpy(p + 2, &sum, 2);
    }
    ps.transmitted++;
    ssize_t sent = checked_sendto(ps.socket, p, length, reinterpret_cast<sockaddr *>(&ps.target),
                                  ps.target_length);
    if (static_cast<size_t>(sent) != length) fatal_msg("write error");

    // With a deadline, sending goes on even after the requested count is reached; the loop in
    // run_ping then ends on replies received.
    if (!ps.count || ps.deadline || ps.transmitted < ps.count) {
        // With a deadline of 3, requests leave at about 0, 1 and 2 seconds. The third one switches
        // the action, and the alarm at 3 seconds ends the run.
        if (ps.deadline && ++ps.seconds_sent >= ps.deadline) ps.alarm_action = AlarmAction::finish;
        alarm(1);
        return;
    }
    // This was the last request. If nothing has been answered yet, the full reply wait applies.
    unsigned wait = ps.reply_wait;
    if (ps.received) {
        // The shift divides microseconds by 524288: a longest trip of 3000000 gives 5 seconds.
        // Shorter ones come out as 0 and are raised to 1 below.
        wait = ps.max_rtt >> 19;  // about twice the longest round trip, in seconds
        if (wait < 1) wait = 1;
    }
    ps.alarm_action = AlarmAction::finish;
    // A wait of 0 seconds ends at once; alarm(0) would instead wait for ever.
    if (wait == 0) print_statistics();
    alarm(wait);
}

void run_pending_signals() {
    // The interrupt comes first, so no further request is sent once the user has asked to stop.
    if (pending_interrupt) print_statistics();
    if (!pending_alarm) return;
    // Cleared before acting, so the alarm that send_request arms is seen as a new one.
    pending_alarm = 0;
    if (ps.alarm_action == AlarmAction::finish) print_statistics();
    send_request();
}

// A reply counts only for a sequence number we sent and still track; anything else is a
// stray or forged packet that must not move the counters.
bool sequence_was_sent(uint16_t sequence) {
    if (ps.transmitted == 0) return false;
    // Distance back from the newest sequence, cut to 16 bits so that it survives the wrap. After
    // 65538 requests the newest is 1, and sequence 65535 lies 2 back.
    uint16_t back = static_cast<uint16_t>(static_cast<uint16_t>(ps.transmitted - 1) - sequence);
    // After 3 requests the window is 3: sequence 0 lies 2 back and passes, while 5 gives 65533 and
    // is refused.
    uint32_t window = ps.transmitted < DUPLICATE_SLOTS ? ps.transmitted : DUPLICATE_SLOTS;
    return back < window;
}

void print_reply(unsigned length, const unsigned char *timestamp, const char *from,
                 uint16_t sequence, int ttl) {
    // Counted as a fresh reply first and taken back below if its slot is already marked.
    ps.received++;
    uint32_t rtt = 0;
    if (timestamp) {
        uint32_t sent;
        memcpy(&sent, timestamp, TIMESTAMP_BYTES);
        // Unsigned subtraction stays right when the 32-bit clock wraps between sending and
        // receiving: sent at 0xFFFFFF00 and back at 0x00000100 gives 512 microseconds.
        rtt = static_cast<uint32_t>(monotonic_microseconds()) - sent;
        ps.rtt_sum += rtt;
        if (rtt < ps.min_rtt) ps.min_rtt = rtt;
        if (rtt > ps.max_rtt) ps.max_rtt = rtt;
    }
    const char *suffix = "";
    if (duplicate_bit(sequence % DUPLICATE_SLOTS)) {
        ps.duplicates++;
        ps.received--;
        suffix = " (DUP!)";
    } else {
        set_duplicate_bit(sequence % DUPLICATE_SLOTS);
    }
    // Quiet mode drops only the line; the counters and times above are already updated for the
    // statistics.
    if (ps.quiet) return;
    printf("%d bytes from %s: seq=%u ttl=%d", static_cast<int>(length), from, sequence, ttl);
    if (timestamp) printf(" time=%u.%03u ms", rtt / 1000, rtt % 1000);
    printf("%s\n", suffix);
    // Shows each reply at once even when the output is a pipe, where it would otherwise wait for a
    // full buffer.
    fflush(stdout);
}

// Identifier and sequence of an ICMP message of at least ICMP_HEADER_BYTES.
uint16_t icmp_field(const unsigned char *icmp, unsigned offset) {
    uint16_t v;
    // Copied rather than read through a pointer, because the field may not be aligned in the
    // buffer.
    memcpy(&v, icmp + offset, 2);
    return ntohs(v);
}

// Common end of both receive paths. The caller has removed any IP header, made sure that a whole
// ICMP header is present, and passes the type numbers of its protocol.
void handle_icmp(const unsigned char *icmp, unsigned icmp_length, const char *from, int ttl,
                 int reply_type, int request_type) {
    // A raw socket also gets messages meant for other programs, including other pings; the
    // identifier tells ours apart.
    if (icmp_field(icmp, 4) != ps.identifier) return;
    int type = icmp[0];
    if (type == reply_type) {
        uint16_t sequence = icmp_field(icmp, 6);
        if (!sequence_was_sent(sequence)) return;
        // Null when the message is too short to hold a time: with 2 data bytes its length is 10,
        // less than the 12 needed.
        const unsigned char *timestamp =
            icmp_length >= ICMP_HEADER_BYTES + TIMESTAMP_BYTES ? icmp + ICMP_HEADER_BYTES : nullptr;
        print_reply(icmp_length, timestamp, from, sequence, ttl);
    } else if (type != request_type) {
        // Echo requests don't get here: pinging this very host delivers our own requests as well,
        // and those are passed over silently.
        warn_msg("warning: got ICMP %d (%s)", type, icmp_name(type));
    }
}

// Waits for a packet with SIGALRM and SIGINT open only inside the wait, so a signal
// can neither be lost just before it nor interrupt the printing of a reply.
ssize_t receive_next(msghdr *message, const sigset_t *wait_mask) {
    // Runs while both signals are blocked, so what arrives from here on stays pending until ppoll
    // opens the mask.
    run_pending_signals();
    pollfd p{ps.socket, POLLIN, 0};
    // The mask change and the wait are one atomic step. A signal makes this fail, the caller
    // returns, and the next round acts on the flag.
    if (ppoll(&p, 1, nullptr, wait_mask) < 0) return -1;
    // Must not block: readiness can prove false, and a wait here would have SIGALRM and SIGINT
    // blocked, leaving the program stuck.
    ssize_t n = recvmsg(ps.socket, message, MSG_DONTWAIT);
    if (n < 0 && errno != EINTR && errno != EAGAIN) warn_errno("recvfrom");
    return n;
}

void receive_ipv4(unsigned char *buffer, size_t size, const sigset_t *wait_mask) {
    sockaddr_in from{};
    iovec io{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    ssize_t n = receive_next(&message, wait_mask);
    if (n < 0) return;
    unsigned length = static_cast<unsigned>(n);
    if (length < sizeof(iphdr)) return;
    // The low four bits of the first byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    unsigned header = (buffer[0] & 0x0F) * 4u;
    // The header length comes from the packet: it must leave a whole ICMP header.
    if (header < sizeof(iphdr) || length < header + ICMP_HEADER_BYTES) return;
    if (length < ps.data_length + ICMP_HEADER_BYTES) return;
    // Raw IPv4 sockets deliver the IP header too, so the ICMP part starts after it, and byte 8 of
    // that header is the time to live.
    handle_icmp(buffer + header, length - header, inet_ntoa(from.sin_addr), buffer[8], ICMP_ECHOREPLY,
                ICMP_ECHO);
}

void receive_ipv6(unsigned char *buffer, size_t size, const sigset_t *wait_mask,
                  const char *target_text) {
    sockaddr_in6 from{};
    alignas(cmsghdr) unsigned char control[CONTROL_BYTES];
    iovec io{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = receive_next(&message, wait_mask);
    if (n < 0) return;
    unsigned length = static_cast<unsigned>(n);
    // A raw ICMPv6 socket delivers no IP header, so the message starts at the first byte of the
    // buffer.
    if (length < ICMP_HEADER_BYTES || length < ps.data_length + ICMP_HEADER_BYTES) return;
    // Stays -1, and is printed so, if the kernel attached no hop limit.
    int hop_limit = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOP_LIMIT_ITEM &&
            c->cmsg_len >= CMSG_LEN(sizeof(int)))
            memcpy(&hop_limit, CMSG_DATA(c), sizeof(int));
    handle_icmp(buffer, length, target_text, hop_limit, ICMP6_ECHO_REPLY, ICMP6_ECHO_REQUEST);
}

void set_receive_buffer() {
    enable_broadcast(ps.socket);
    // Grows with the packet size so that several replies can queue: 56 data bytes ask for 7280.
    // The result is not checked, as a smaller buffer still works.
    int size = static_cast<int>(ps.data_length * 2 + 7168);
    setsockopt(ps.socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

const sockaddr *source_sockaddr() { return &ps.source->address.sa; }

void open_ipv4_socket() {
    ps.socket = open_icmp_raw_socket();
    if (ps.source) {
        if (setsockopt(ps.socket, IPPROTO_IP, IP_MULTICAST_IF, source_sockaddr(),
                       ps.source->length) != 0)
            fatal_msg("can't set multicast source interface");
        checked_bind(ps.socket, source_sockaddr(), ps.source->length);
    }
    if (ps.interface_name) bind_socket_to_interface(ps.socket, ps.interface_name);
    set_receive_buffer();
}

// Fills the same role as open_ipv4_socket, but lets the kernel filter messages by type, compute
// checksums and report hop limits.
void open_ipv6_socket(bool all_types) {
    ps.socket = open_icmpv6_raw_socket();
    if (ps.source) checked_bind(ps.socket, source_sockaddr(), ps.source->length);
    if (ps.interface_name) bind_socket_to_interface(ps.socket, ps.interface_name);
    icmp6_filter filter;
    if (all_types) {
        ICMP6_FILTER_SETPASSALL(&filter);
    } else {
        // Block first, then open the one type wanted; the kernel then drops neighbour discovery
        // and other traffic before it reaches the program.
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    }
    if (setsockopt(ps.socket, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0)
        fatal_msg("setsockopt(ICMP6_FILTER)");
    set_receive_buffer();
    // 2 is the byte offset of the checksum within the ICMPv6 header.
    int offset = 2, on = 1;
    setsockopt(ps.socket, SOL_RAW, RAW_CHECKSUM_OPTION, &offset, sizeof offset);
    // Without the IP header the hop limit is out of sight, so it is requested as the control item
    // that receive_ipv6 looks for.
    setsockopt(ps.socket, IPPROTO_IPV6, IPV6_HOP_LIMIT_ITEM, &on, sizeof on);
    // A link-local address is ambiguous without its interface, so the index goes into the target
    // itself.
    if (ps.interface_index)
        reinterpret_cast<sockaddr_in6 *>(&ps.target)->sin6_scope_id = ps.interface_index;
}

[[noreturn]] void run_ping(bool all_ipv6_types) {
    if (ps.ipv6) open_ipv6_socket(all_ipv6_types);
    else open_ipv4_socket();
    size_t size = ps.data_length + RECEIVE_SLACK;
    auto *buffer = static_cast<unsigned char *>(checked_malloc(size));
    // Used again for each request, so it must be in place before the first send_request.
    ps.request = static_cast<unsigned char *>(checked_malloc(ps.data_length + ICMP_HEADER_BYTES));
    char target_text[INET6_ADDRSTRLEN] = "";
    if (ps.ipv6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ps.target)->sin6_addr, target_text,
                  sizeof target_text);

    sigset_t blocked, wait_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigaddset(&blocked, SIGINT);
    // Saves the former mask as the base for the waiting mask. Removing both signals from it below
    // lets ppoll receive them even if they were blocked when the program started.
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
    sigdelset(&wait_mask, SIGALRM);
    sigdelset(&wait_mask, SIGINT);
    // The set has one bit per signal number. The handlers don't restart calls, so a signal ends
    // the wait.
    handle_signal_set_norestart((1u << SIGALRM) | (1u << SIGINT), record_signal);

    // Placed after the sockets are opened and set up, and before the first packet is received.
    confine_process(ConfineProfile::ping);
    // The first request is sent directly; it arms the alarm that drives the later ones.
    send_request();
    // With no count the loop runs until an alarm or an interrupt ends the program through
    // run_pending_signals. Duplicates don't bring the end nearer.
    while (!ps.count || ps.received < ps.count) {
        if (ps.ipv6) receive_ipv6(buffer, size, &wait_mask, target_text);
        else receive_ipv4(buffer, size, &wait_mask);
    }
    print_statistics();
}

}  // namespace

int ping_main(int, char **argv) {
    char *size_text = nullptr, *interface = nullptr;
    unsigned count = 0, deadline = 0, reply_wait = DEFAULT_REPLY_WAIT;
    uint32_t bits =
        PARSE_APPLET_OPTIONS(argv, OPTS_PING, &count, &size_text, &deadline, &reply_wait, &interface);
    ps.quiet = bits & OPT_q;
    ps.count = (bits & OPT_c) ? count : 0;
    ps.deadline = (bits & OPT_w) ? deadline : 0;
    ps.reply_wait = reply_wait;
    if (size_text) ps.data_length = parse_uint16(size_text);
    // Only the low 16 bits fit the field: process 70000 uses 4464.
    ps.identifier = static_cast<uint16_t>(getpid());
    // The text is tried as an interface name first and otherwise taken as a source address, so
    // interface_name and source are not both set.
    if (interface) {
        ps.interface_index = if_nametoindex(interface);
        if (ps.interface_index) ps.interface_name = interface;
        else ps.source = resolve_numeric_host(interface, 0);
    }
    // With both options given, -6 wins. With neither, the resolver's answer decides the family.
    int family = (bits & OPT_6) ? AF_INET6 : (bits & OPT_4) ? AF_INET : AF_UNSPEC;
    ps.host_name = argv[optind];
    host_address *target = resolve_host_of_family(ps.host_name, 0, family);
    ps.target_length = target->length;
    // The address is copied into the state, so the resolved record can be freed before the run
    // starts.
    memcpy(&ps.target, &target->address.sa, ps.target_length);
    ps.ipv6 = ps.target.ss_family == AF_INET6;
    // A source of the other family couldn't be bound to the socket, so it is dropped and the
    // kernel picks one.
    if (ps.source && ps.source->address.sa.sa_family != ps.target.ss_family) {
        free(ps.source);
        ps.source = nullptr;
    }
    ps.numeric_address = address_to_numeric_host(&target->address.sa);
    printf("PING %s (%s)", ps.host_name, ps.numeric_address ? ps.numeric_address : "?");
    if (ps.source) {
        char *source_text = address_to_numeric_host(source_sockaddr());
        printf(" from %s", source_text ? source_text : "?");
        free(source_text);
    }
    printf(": %d data bytes\n", static_cast<int>(ps.data_length));
    fflush(stdout);
    free(target);
    run_ping(bits & OPT_v);
}

// Runs ping with "-6" inserted after the program name: "ping6 host" becomes "ping6 -6 host".
int ping6_main(int argc, char **argv) {
    auto **with_six = static_cast<char **>(checked_malloc((argc + 2) * sizeof(char *)));
    with_six[0] = argv[0];
    with_six[1] = const_cast<char *>("-6");
    // Copying argc pointers from argv + 1 includes the closing null. With the two set above, that
    // fills exactly argc + 2 places.
    memcpy(with_six + 2, argv + 1, argc * sizeof(char *));
    return ping_main(argc + 1, with_six);
}
