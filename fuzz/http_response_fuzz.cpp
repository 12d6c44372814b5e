// wget's HTTP response reading on arbitrary server bytes: the status line, header lines,
// lengths and chunked bodies must end in a body or a diagnostic, never in a fault.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "net/wget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int null_fd = open("/dev/null", O_WRONLY);
    if (size < 2) return 0;
    // The first byte chooses whether a download is being resumed (206 is then accepted).
    uint64_t resume_offset = data[0] & 1 ? 100 : 0;
    FILE *stream = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    if (!stream) return 0;
    fuzz_guarded([&] {
        WgetTransfer transfer;
        read_http_head(stream, resume_offset, &transfer);
        if (!transfer.location) copy_body(stream, null_fd, &transfer);
        if (transfer.length_known && !transfer.chunked && transfer.content_length != 0)
            __builtin_trap();  // a known length ends only when it has all arrived
    });
    fclose(stream);
    return 0;
}
