// wget's HTTP response reading on arbitrary server bytes: the status line, header lines,
// lengths and chunked bodies must end in a body or a diagnostic, never in a fault; a head
// that is accepted must have ended in its empty line, and a redirection must name a
// printable Location of a redirecting status.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "net/wget.h"

// True when the bytes read so far end in an empty line ("\r*\n" right after a line end).
static bool ends_in_empty_line(const uint8_t *bytes, long consumed) {
    if (consumed < 2 || bytes[consumed - 1] != '\n') return false;
    long k = consumed - 2;
    while (k >= 0 && bytes[k] == '\r') k--;
    return k >= 0 && bytes[k] == '\n';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int null_fd = open("/dev/null", O_WRONLY);
    if (size < 2) return 0;
    // The first byte chooses whether a download is being resumed (206 is then accepted).
    uint64_t resume_offset = data[0] & 1 ? 100 : 0;
    const uint8_t *reply = data + 1;
    FILE *stream = fmemopen(const_cast<uint8_t *>(reply), size - 1, "r");
    if (!stream) return 0;
    fuzz_guarded([&] {
        WgetTransfer transfer;
        read_http_head(stream, resume_offset, &transfer);
        if (!ends_in_empty_line(reply, ftell(stream))) __builtin_trap();
        if (transfer.location) {
            if (transfer.status < 300 || transfer.status > 303) __builtin_trap();
            for (const char *p = transfer.location; *p; p++)
                if (static_cast<unsigned char>(*p) < ' ' || *p == 0x7f) __builtin_trap();
            free(transfer.location);
        } else {
            copy_body(stream, null_fd, &transfer);
            if (transfer.length_known && !transfer.chunked && transfer.content_length != 0)
                __builtin_trap();  // a known length ends only when it has all arrived
        }
    });
    fclose(stream);
    return 0;
}
