// tftp's packet handling on arbitrary server packets, for a get and for a put: packets
// out of turn change nothing; a get writes each new block once, in order, and answers
// with its ACK; a put answers each ACK with the file's next block.
// The applet's file is compiled into this harness: its packet handler is its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "fuzz/fuzz_support.h"
#include "net/address.h"

#define tftp_main fuzz_tftp_main
#include "net/tftp.cpp"
#undef tftp_main

static int sockets[2] = {-1, -1};
static int file_fd = -1;
static uint8_t put_file[8 * BLOCK_SIZE + 100];

static void drain() {
    uint8_t scratch[PACKET_SIZE + 16];
    while (recv(sockets[1], scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
}

static off_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) abort();
    return st.st_size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (sockets[0] < 0) {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets) != 0) abort();
        file_fd = memfd_create("tftp_fuzz", MFD_CLOEXEC);
        for (size_t i = 0; i < sizeof put_file; i++) put_file[i] = static_cast<uint8_t>(i * 7 + 3);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
    }
    if (size < 2) return 0;
    static TftpTransfer t;
    t = TftpTransfer{};
    t.sock = sockets[0];
    t.peer_length = 0;  // the socket is connected: sending needs no address
    t.is_get = data[0] & 1;
    size_t put_length = (data[1] % 9) * BLOCK_SIZE + (data[0] >> 1) % 3;  // whole blocks too
    if (ftruncate(file_fd, 0) != 0) abort();
    if (!t.is_get) {
        if (pwrite(file_fd, put_file, put_length, 0) != static_cast<ssize_t>(put_length)) abort();
    }
    if (lseek(file_fd, 0, SEEK_SET) != 0) abort();
    t.local_fd = file_fd;

    // Packets: a two-byte length (as the datagram's real length), then its bytes.
    size_t at = 2;
    bool over = false;
    while (!over && at + 2 <= size) {
        size_t length = (data[at] << 8 | data[at + 1]) % 1024;
        at += 2;
        size_t stored = length;
        if (stored > size - at) stored = size - at;
        if (stored > PACKET_SIZE) stored = PACKET_SIZE;
        memset(t.receive, 0xAA, sizeof t.receive);
        memcpy(t.receive, data + at, stored);
        at += stored;
        if (length < 4) continue;  // too short to be read at all
        uint16_t block_before = t.block;
        off_t size_before = file_size(file_fd);
        static int outcome;
        if (!fuzz_guarded([&] { outcome = handle_packet(t, length); })) break;
        drain();
        if (outcome < 0) break;
        over = outcome > 0;
        if (t.block != block_before) {
            if (t.block != static_cast<uint16_t>(block_before + 1)) __builtin_trap();
            uint16_t sent_block = get16(t.send + 2);
            if (sent_block != t.block) __builtin_trap();
            if (t.is_get) {
                if (get16(t.send) != OP_ACK || t.send_length != 4) __builtin_trap();
                off_t grown = file_size(file_fd) - size_before;
                if (grown != static_cast<off_t>(length - 4) || grown > static_cast<off_t>(BLOCK_SIZE))
                    __builtin_trap();
                static uint8_t written[BLOCK_SIZE];
                if (pread(file_fd, written, grown, size_before) != grown ||
                    memcmp(written, t.receive + 4, grown) != 0)
                    __builtin_trap();
                if (t.finished != (grown < static_cast<off_t>(BLOCK_SIZE))) __builtin_trap();
            } else {
                size_t offset = static_cast<size_t>(block_before) * BLOCK_SIZE;
                size_t want = offset >= put_length ? 0 : put_length - offset;
                if (want > BLOCK_SIZE) want = BLOCK_SIZE;
                if (get16(t.send) != OP_DATA || t.send_length != 4 + want ||
                    memcmp(t.send + 4, put_file + offset, want) != 0)
                    __builtin_trap();
                if (t.finished != (want < BLOCK_SIZE)) __builtin_trap();
            }
        } else if (file_size(file_fd) != size_before) {
            __builtin_trap();  // a packet out of turn wrote to the file
        }
        // A get's file holds its whole blocks, and a short last one once finished.
        off_t whole = static_cast<off_t>(t.block) * static_cast<off_t>(BLOCK_SIZE);
        off_t now = file_size(file_fd);
        if (t.is_get && (t.finished ? now >= whole || now < whole - static_cast<off_t>(BLOCK_SIZE)
                                    : now != whole))
            __builtin_trap();
    }
    return 0;
}
