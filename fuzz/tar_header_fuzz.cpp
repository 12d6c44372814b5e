// The tar header reader on arbitrary bytes as an archive, read to its end or to the
// first fatal diagnostic; the first byte picks reading instead of seeking and a filter.
// Alone: clang++ -std=c++20 -fsanitize=fuzzer,address -I. fuzz/tar_header_fuzz.cpp
//   archive/tar_header.cpp archive/tar_input.cpp core/diag.cpp core/convert.cpp core/fileutil.cpp
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/tar.h"
#include "fuzz/fuzz_support.h"

static TarReader reader;
static int archive_fd = -1;

static int accept_some(TarReader *r) { return !match_by_components("d*/x", r->entry.name); }

// Touches every text the reader hands out, so that the sanitizer sees bad ones.
static void look_at_entry(TarReader *r) {
    volatile size_t n = strlen(r->entry.name);
    if (r->entry.link_target) n = n + strlen(r->entry.link_target);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (archive_fd < 0) archive_fd = memfd_create("tar_header_fuzz", MFD_CLOEXEC);
    if (archive_fd < 0 || ftruncate(archive_fd, 0) != 0) abort();
    if (pwrite(archive_fd, data, size, 0) != (ssize_t)size || lseek(archive_fd, 0, SEEK_SET) != 0)
        abort();

    tar_reader_init(&reader, archive_fd);
    reader.on_header = look_at_entry;
    uint8_t choice = size ? data[0] : 0;
    reader.stream_input = choice & 1;
    if (choice & 2) reader.accept_entry = accept_some;
    fuzz_guarded([] {
        while (read_next_header(&reader) == 0) {
        }
    });
    tar_reader_release(&reader);
    return 0;
}
