// tftp: get or put one file over TFTP (octet mode, 512-byte blocks, no options).
// Replies count only from the server's host, and after the first one only from its port.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/confine.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "net/address.h"

namespace {

// Bits of the option letters "gpl:r:", in order.
constexpr uint32_t OPT_g = 1u << 0;

constexpr uint16_t OP_RRQ = 1;
constexpr uint16_t OP_WRQ = 2;
constexpr uint16_t OP_DATA = 3;
constexpr uint16_t OP_ACK = 4;
constexpr uint16_t OP_ERROR = 5;

constexpr size_t BLOCK_SIZE = 512;
constexpr size_t PACKET_SIZE = 4 + BLOCK_SIZE;
constexpr size_t MAX_REMOTE_NAME = 506;  // keeps a request within 515 bytes
constexpr unsigned RETRIES = 12;
constexpr int FIRST_TIMEOUT_MS = 50;
constexpr int MAX_TIMEOUT_MS = 2000;
constexpr uint16_t ERROR_NOT_DEFINED = 0;
constexpr uint16_t ERROR_DISK_FULL = 3;

constexpr const char *tftp_error_texts[] = {
    "", "file not found", "access violation", "disk full", "bad operation",
    "unknown transfer id", "file already exists", "no such user", "bad option",
};

struct TftpTransfer {
    int sock = -1;
    int local_fd = -1;
    bool is_get = false;
    struct sockaddr_storage peer {};  // the server, then its transfer address
    socklen_t peer_length = 0;
    bool peer_learned = false;
    uint8_t send[PACKET_SIZE];
    size_t send_length = 0;
    uint8_t receive[PACKET_SIZE + 1];  // room for a terminator after an ERROR text
    uint16_t block = 0;
    bool finished = false;
    unsigned retries = 0;
    int timeout_ms = 0;
};

// The ERROR packet of the client itself.
uint8_t local_error_packet[PACKET_SIZE];

uint16_t get16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return ntohs(v);
}

void put16(uint8_t *p, uint16_t value) {
    uint16_t v = htons(value);
    memcpy(p, &v, 2);
}

void transmit(TftpTransfer &t, const void *packet, size_t length) {
    checked_sendto(t.sock, packet, length, reinterpret_cast<const sockaddr *>(&t.peer),
                   t.peer_length);
}

void send_new_packet(TftpTransfer &t) {
    t.retries = RETRIES;
    t.timeout_ms = FIRST_TIMEOUT_MS;
    transmit(t, t.send, t.send_length);
}

void build_block_packet(TftpTransfer &t, uint16_t opcode, size_t data_length) {
    put16(t.send, opcode);
    put16(t.send + 2, t.block);
    t.send_length = 4 + data_length;
}

// Tells the user and the server; the transfer has failed.
int local_error(TftpTransfer &t, uint16_t code, const char *message) {
    warn_msg("%s", message);
    put16(local_error_packet, OP_ERROR);
    put16(local_error_packet + 2, code);
    size_t length = strlen(message) + 1;
    memcpy(local_error_packet + 4, message, length);
    // Only a courtesy to the server: its failure must not skip removing a failed get's file.
    sendto(t.sock, local_error_packet, 4 + length, 0, reinterpret_cast<const sockaddr *>(&t.peer),
           t.peer_length);
    return -1;
}

bool same_host(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
    return memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                  &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, 16) == 0;
}

// Both families keep the port at the same offset.
bool same_port(const sockaddr_storage &a, const sockaddr_storage &b) {
    return reinterpret_cast<const sockaddr_in &>(a).sin_port ==
           reinterpret_cast<const sockaddr_in &>(b).sin_port;
}

// A datagram from anyone but the server (or, once known, its transfer port) is stray:
// reading every packet with its sender keeps queued strays out even after connect.
// Returns the length, 0 for a packet to ignore, -1 on a read error.
ssize_t receive_packet(TftpTransfer &t) {
    struct sockaddr_storage from {};
    socklen_t from_length = sizeof from;
    ssize_t n;
    // MSG_TRUNC gives the datagram's real length: a DATA packet larger than a block is
    // not taken for a full block with its tail lost.
    do n = recvfrom(t.sock, t.receive, PACKET_SIZE, MSG_TRUNC,
                    reinterpret_cast<sockaddr *>(&from), &from_length);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (!same_host(from, t.peer) || (t.peer_learned && !same_port(from, t.peer))) return 0;
    if (n < 4) return 0;
    if (!t.peer_learned) {
        t.peer = from;
        t.peer_length = from_length;
        t.peer_learned = true;
        connect_or_die(t.sock, reinterpret_cast<sockaddr *>(&t.peer), t.peer_length);
    }
    return n;
}

void report_server_error(TftpTransfer &t, size_t length) {
    uint16_t code = get16(t.receive + 2);
    if (length > PACKET_SIZE - 1) length = PACKET_SIZE - 1;  // at most 511 text characters
    t.receive[length] = '\0';
    char *text = reinterpret_cast<char *>(t.receive + 4);
    // The server's text goes to a terminal: stop at its first control character.
    for (char *p = text; *p; p++) {
        if (static_cast<unsigned char>(*p) < ' ' || *p == 0x7f) {
            *p = '\0';
            break;
        }
    }
    const char *message = text;
    if (length <= 4 || !*text) message = code < 9 ? tftp_error_texts[code] : "";
    warn_msg("server error: (%u) %s", code, message);
}

// One received packet of the block exchange: 1 completed, 0 go on, -1 failed.
int handle_packet(TftpTransfer &t, size_t length) {
    uint16_t opcode = get16(t.receive);
    uint16_t number = get16(t.receive + 2);
    if (opcode == OP_ERROR) {
        report_server_error(t, length);
        return -1;
    }
    if (t.is_get) {
        if (opcode != OP_DATA || number != static_cast<uint16_t>(t.block + 1) ||
            length > PACKET_SIZE)
            return 0;
        size_t data = length - 4;
        if (data && write_all(t.local_fd, t.receive + 4, data) != static_cast<ssize_t>(data))
            return local_error(t, ERROR_DISK_FULL, "write error");
        if (data < BLOCK_SIZE) t.finished = true;
        t.block++;
        build_block_packet(t, OP_ACK, 0);
        send_new_packet(t);
        return t.finished ? 1 : 0;
    }
    if (opcode != OP_ACK || number != t.block) return 0;
    if (t.finished) return 1;
    ssize_t n = read_all(t.local_fd, t.send + 4, BLOCK_SIZE);
    if (n < 0) return local_error(t, ERROR_NOT_DEFINED, "read error");
    if (static_cast<size_t>(n) < BLOCK_SIZE) t.finished = true;
    t.block++;
    build_block_packet(t, OP_DATA, n);
    send_new_packet(t);
    return 0;
}

// The retransmission loop. A packet that is ignored does not restart the wait, so a
// peer cannot keep the client alive for ever with stray datagrams.
bool run_transfer(TftpTransfer &t) {
    send_new_packet(t);
    uint64_t deadline = monotonic_microseconds() + t.timeout_ms * 1000ull;
    for (;;) {
        uint64_t now = monotonic_microseconds();
        int wait_ms = now >= deadline ? 0 : static_cast<int>((deadline - now + 999) / 1000);
        struct pollfd watch = {t.sock, POLLIN, 0};
        int ready = poll_retry(&watch, 1, wait_ms);
        if (ready < 0) return false;
        if (ready == 0) {
            if (--t.retries == 0) {
                warn_msg("timeout");
                return false;
            }
            t.timeout_ms += t.timeout_ms / 2;
            if (t.timeout_ms > MAX_TIMEOUT_MS) t.timeout_ms = MAX_TIMEOUT_MS;
            transmit(t, t.send, t.send_length);
            deadline = monotonic_microseconds() + t.timeout_ms * 1000ull;
            continue;
        }
        ssize_t n = receive_packet(t);
        if (n < 0) {
            local_error(t, ERROR_NOT_DEFINED, "read error");
            return false;
        }
        if (n == 0) continue;
        uint16_t sent_block = t.block;
        int outcome = handle_packet(t, n);
        if (outcome != 0) return outcome > 0;
        // A new packet went out: its own wait starts now.
        if (t.block != sent_block)
            deadline = monotonic_microseconds() + t.timeout_ms * 1000ull;
    }
}

bool build_request(TftpTransfer &t, const char *remote) {
    size_t length = strlen(remote);
    if (length > MAX_REMOTE_NAME) {
        warn_msg("remote filename is too long");
        return false;
    }
    put16(t.send, t.is_get ? OP_RRQ : OP_WRQ);
    memcpy(t.send + 2, remote, length + 1);
    memcpy(t.send + 3 + length, "octet", 6);
    t.send_length = 2 + length + 1 + 6;
    return true;
}

}  // namespace

int tftp_main(int, char **argv) {
    char *local = nullptr, *remote = nullptr;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_TFTP, &local, &remote);
    argv += optind;
    if ((!local && !remote) || !argv[0] || (argv[1] && argv[2])) print_usage_and_exit();
    if (!remote) remote = local;
    if (!local) local = last_path_part(remote);

    TftpTransfer t;
    t.is_get = opts & OPT_g;
    // Resolve first: a bad host must not leave a truncated local file behind.
    host_address *server = resolve_any_host(argv[0], port_from_text(argv[1], "udp", 69));
    memcpy(&t.peer, &server->address, server->length);
    t.peer_length = server->length;
    free(server);
    bool to_stdio = strcmp(local, "-") == 0;
    if (to_stdio)
        t.local_fd = t.is_get ? 1 : 0;
    else
        t.local_fd = t.is_get ? checked_open(local, O_WRONLY | O_CREAT | O_TRUNC)
                              : checked_open(local, O_RDONLY);
    // Only a file is removed: "-l /dev/something" must survive a failed get. The removal
    // is left to a helper, so that the confined transfer can remove nothing else.
    struct stat st;
    FileHelper remover;
    if (t.is_get && !to_stdio && fstat(t.local_fd, &st) == 0 && S_ISREG(st.st_mode))
        remover = start_file_helper(local, FILE_HELPER_REMOVE);
    t.sock = checked_socket(t.peer.ss_family, SOCK_DGRAM, 0);
    enable_reuse_address(t.sock);
    confine_process(ConfineProfile::tftp);

    bool done = build_request(t, remote) && run_transfer(t);
    if (!done && remover.channel >= 0) ask_file_helper(&remover);
    return done ? 0 : 1;
}
