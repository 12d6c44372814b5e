// ping's and ping6's reply reading on arbitrary packets as the raw socket hands them
// over (IPv4 with its header, ICMPv6 without). A packet counts as a reply, once, only
// when it is a whole echo reply of our identifier to a sequence number we sent and
// still track; a second one of the same number is a duplicate; nothing else moves the
// counters. The applet's file is compiled into this harness: its reader is its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "fuzz/fuzz_support.h"
#include "net/address.h"

#define ping_main fuzz_ping_main
#define ping6_main fuzz_ping6_main
#include "net/ping.cpp"
#undef ping_main
#undef ping6_main

constexpr uint16_t OUR_IDENTIFIER = 0x4d2f;

static bool sent_and_tracked(uint16_t sequence) {
    uint32_t window = ps.transmitted < DUPLICATE_SLOTS ? ps.transmitted : DUPLICATE_SLOTS;
    for (uint32_t back = 0; back < window; back++)
        if (static_cast<uint16_t>(ps.transmitted - 1 - back) == sequence) return true;
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int sockets[2] = {-1, -1};
    if (sockets[0] < 0) {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets) != 0) abort();
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    if (size < 4) return 0;
    ps = PingState{};
    ps.socket = sockets[0];
    ps.ipv6 = data[0] & 1;
    ps.quiet = data[0] & 2;
    ps.identifier = OUR_IDENTIFIER;
    ps.transmitted = 1 + ((data[1] << 8 | data[2]) % 2100);
    ps.data_length = data[3] % 80;
    sigset_t open_mask;
    sigemptyset(&open_mask);
    // The rest: packets, each with a one-byte length, received one after another.
    static uint32_t counted_before[DUPLICATE_SLOTS / 32];
    for (size_t at = 4; at < size;) {
        size_t length = data[at++];
        if (length > size - at) length = size - at;
        const uint8_t *packet = data + at;
        at += length;
        if (send(sockets[1], packet, length, 0) != static_cast<ssize_t>(length)) abort();
        uint32_t received = ps.received, duplicates = ps.duplicates;
        memcpy(counted_before, ps.duplicate_table, sizeof counted_before);
        static unsigned char buffer[512];
        fuzz_guarded([&] {
            if (ps.ipv6) receive_ipv6(buffer, sizeof buffer, &open_mask, "::1");
            else receive_ipv4(buffer, sizeof buffer, &open_mask);
        });

        // What the packet is, read here on its own.
        const uint8_t *icmp = packet;
        size_t icmp_length = length;
        bool whole = length >= ICMP_HEADER_BYTES && length >= ps.data_length + ICMP_HEADER_BYTES;
        if (!ps.ipv6) {
            size_t header = length ? (packet[0] & 0x0F) * 4u : 0;
            whole = length >= 20 && header >= 20 && length >= header + ICMP_HEADER_BYTES &&
                    length >= ps.data_length + ICMP_HEADER_BYTES;
            icmp = packet + header;
            icmp_length = whole ? length - header : 0;
        }
        bool reply = whole && icmp_length >= ICMP_HEADER_BYTES &&
                     icmp[0] == (ps.ipv6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY) &&
                     (icmp[4] << 8 | icmp[5]) == OUR_IDENTIFIER &&
                     sent_and_tracked(static_cast<uint16_t>(icmp[6] << 8 | icmp[7]));
        uint32_t moved = (ps.received - received) + (ps.duplicates - duplicates);
        if (moved != (reply ? 1u : 0u)) __builtin_trap();
        if (reply) {
            uint16_t slot = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]) % DUPLICATE_SLOTS;
            bool seen = counted_before[slot / 32] & (1u << (slot % 32));
            if (seen != (ps.duplicates != duplicates)) __builtin_trap();
        }
        if (ps.received > ps.transmitted) __builtin_trap();
    }
    return 0;
}
