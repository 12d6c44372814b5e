// Fuzzes the tar header reader with any bytes as an archive, read to its end or to the
// first fatal diagnostic, which comes back here instead of ending the process.
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address -I. fuzz/tar_header_fuzz.cpp \
//     archive/tar_header.cpp core/diag.cpp core/convert.cpp core/fileutil.cpp \
//     -Wl,--wrap=exit -o tar_header_fuzz && ./tar_header_fuzz -close_fd_mask=2
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "archive/tar.h"

extern "C" [[noreturn]] void __real_exit(int status);

static jmp_buf fatal_return;
static bool inside_reader;
static TarReader reader;
static int archive_fd = -1;

// Diagnostics end with exit(); while the reader runs, that means "this input is done".
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (inside_reader) longjmp(fatal_return, 1);
    __real_exit(status);
}

static int accept_some(TarReader *r) { return !match_by_components("d*/x", r->entry.name); }

// Touches every text the reader hands out, so the sanitizer sees bad ones.
static void look_at_entry(TarReader *r) {
    volatile size_t n = strlen(r->entry.name);
    if (r->entry.link_target) n = n + strlen(r->entry.link_target);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (archive_fd < 0) archive_fd = memfd_create("tar_header_fuzz", MFD_CLOEXEC);
    if (ftruncate(archive_fd, 0) != 0 || lseek(archive_fd, 0, SEEK_SET) != 0) abort();
    if (size && write(archive_fd, data, size) != (ssize_t)size) abort();
    lseek(archive_fd, 0, SEEK_SET);

    tar_reader_init(&reader, archive_fd);
    reader.on_header = look_at_entry;
    // The first byte picks the variants: reading instead of seeking, a pattern filter.
    uint8_t choice = size ? data[0] : 0;
    reader.stream_input = choice & 1;
    if (choice & 2) reader.accept_entry = accept_some;

    inside_reader = true;
    if (setjmp(fatal_return) == 0)
        while (read_next_header(&reader) == 0) {
        }
    inside_reader = false;
    tar_reader_release(&reader);
    return 0;
}
