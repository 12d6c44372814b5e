// The tar reader's input: one read-ahead buffer serves headers and small members, and
// larger member data goes from the archive to its file inside the kernel.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "archive/tar.h"
#include "core/diag.h"

constexpr size_t INPUT_BUFFER_SIZE = 32 * 1024;
constexpr size_t KERNEL_CHUNK = 1 << 30;
constexpr unsigned NO_COPY_FILE_RANGE = 1, NO_SPLICE = 2, NO_SENDFILE = 4;

static size_t buffered(const TarReader *reader) { return reader->input_end - reader->input_start; }

static ssize_t refill(TarReader *reader) {
    if (!reader->input_buffer)
        reader->input_buffer = static_cast<char *>(checked_malloc(INPUT_BUFFER_SIZE));
    ssize_t n = read_retry(reader->input, reader->input_buffer, INPUT_BUFFER_SIZE);
    reader->input_start = 0;
    reader->input_end = n > 0 ? n : 0;
    return n;
}

static size_t take_buffered(TarReader *reader, uint64_t wanted) {
    size_t n = (size_t)std::min<uint64_t>(wanted, buffered(reader));
    reader->input_start += n;
    return n;
}

void tar_read_exact(TarReader *reader, void *buffer, size_t count) {
    char *to = static_cast<char *>(buffer);
    while (count) {
        if (!buffered(reader) && refill(reader) <= 0) fatal_msg("short read");
        const char *from = reader->input_buffer + reader->input_start;
        size_t n = take_buffered(reader, count);
        memcpy(to, from, n);
        to += n;
        count -= n;
    }
}

void tar_skip_by_seek(TarReader *reader, uint64_t count) {
    count -= take_buffered(reader, count);
    if (!count) return;
    if (!reader->stream_input) {
        // A forward seek past the largest possible file means the data is not there.
        if (count > INT64_MAX) fatal_msg("short read");
        if (lseek(reader->input, (off_t)count, SEEK_CUR) != (off_t)-1) return;
        if (errno == EINVAL || errno == EOVERFLOW) fatal_msg("short read");
        if (errno != ESPIPE) fatal_errno("seek failure");
        reader->stream_input = true;
    }
    while (count) {
        ssize_t n = refill(reader);
        if (n < 0) fatal_errno("read error");
        if (n == 0) fatal_msg("short read");
        count -= take_buffered(reader, count);
    }
}

void tar_drain_input(TarReader *reader) {
    reader->input_start = reader->input_end;
    while (refill(reader) > 0) {
    }
}

// Tries copy_file_range, splice and sendfile in turn; a call that fails once is not
// tried again. -1: none of them could (the caller copies through the buffer).
static ssize_t copy_in_kernel(TarReader *reader, int out, size_t chunk) {
    struct Method {
        unsigned bit;
        ssize_t (*call)(int in, int out, size_t chunk);
    };
    static constexpr Method methods[] = {
        {NO_COPY_FILE_RANGE,
         [](int in, int out, size_t n) { return copy_file_range(in, nullptr, out, nullptr, n, 0); }},
        {NO_SPLICE, [](int in, int out, size_t n) { return splice(in, nullptr, out, nullptr, n, 0); }},
        {NO_SENDFILE, [](int in, int out, size_t n) { return sendfile(out, in, nullptr, n); }},
    };
    for (const Method &m : methods) {
        if (reader->copy_fallbacks & m.bit) continue;
        ssize_t n;
        do n = m.call(reader->input, out, chunk);
        while (n < 0 && errno == EINTR);
        if (n > 0) return n;
        // Unsupported pairs and real failures alike go on to the next way, and so does
        // 0, which some file systems give instead of an error: the plain copy at the
        // end tells a real end or failure with its exact cause.
        reader->copy_fallbacks |= m.bit;
    }
    return -1;
}

static void write_buffered(TarReader *reader, int out, uint64_t wanted) {
    const char *from = reader->input_buffer + reader->input_start;
    size_t n = take_buffered(reader, wanted);
    if (n && write_all(out, from, n) != (ssize_t)n) fatal_errno("write error");
}

void tar_copy_data(TarReader *reader, int out, uint64_t size) {
    uint64_t first = std::min<uint64_t>(size, buffered(reader));
    write_buffered(reader, out, first);
    size -= first;
    while (size) {
        // A short rest is cheaper to read ahead: the same read brings the next headers.
        ssize_t n = size >= INPUT_BUFFER_SIZE
                        ? copy_in_kernel(reader, out, (size_t)std::min<uint64_t>(size, KERNEL_CHUNK))
                        : -1;
        if (n < 0) {
            n = refill(reader);
            if (n < 0) fatal_errno("read error");
            n = std::min<uint64_t>(size, n);
            write_buffered(reader, out, n);
        }
        if (n == 0) fatal_msg("short read");
        size -= n;
    }
}
