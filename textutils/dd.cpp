// dd: copies an input to an output in blocks, with skip, seek, count, padding and
// reblocking; reports the full and partial blocks read and written on standard error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"

// Operand keys and conversion words, in the order of their indexes below.
constexpr char operand_keys[] = "bs\0count\0seek\0skip\0if\0of\0ibs\0obs\0conv\0";
enum Operand { OP_BS, OP_COUNT, OP_SEEK, OP_SKIP, OP_IF, OP_OF, OP_IBS, OP_OBS, OP_CONV };
constexpr char conversion_words[] = "notrunc\0sync\0noerror\0fsync\0";

constexpr unsigned DD_NOTRUNC = 0x1;
constexpr unsigned DD_SYNC = 0x2;
constexpr unsigned DD_NOERROR = 0x4;
constexpr unsigned DD_FSYNC = 0x8;
constexpr unsigned DD_TWO_BUFFERS = 0x10;
constexpr unsigned DD_COUNT_GIVEN = 0x20;

struct DdJob {
    unsigned flags = 0;
    uint32_t input_block = 512, output_block = 512;
    uint32_t count = 0, seek = 0, skip = 0;
    const char *input_path = nullptr, *output_path = nullptr;
    const char *input_name = standard_input_text;
    const char *output_name = "standard output";
    // Counted in 64 bits: a small block size on a large device passes 2^32 blocks.
    uint64_t full_in = 0, partial_in = 0, full_out = 0, partial_out = 0;
};

static void parse_conversions(DdJob *job, char *list) {
    for (char *word = list;;) {
        char *comma = strchr(word, ',');
        if (comma) *comma = '\0';
        int index = *word ? word_index_in_list(conversion_words, word) : -1;
        if (index < 0) fatal_msg("invalid argument '%s' to '%s'", word, "conv");
        job->flags |= 1u << index;
        if (!comma) return;
        word = comma + 1;
    }
}

static void parse_operand(DdJob *job, char *argument) {
    char *equals = strchr(argument, '=');
    if (!equals) print_usage_and_exit();
    *equals = '\0';
    int key = word_index_in_list(operand_keys, argument);
    *equals = '=';
    char *value = equals + 1;
    switch (key) {
    case OP_BS:
        job->input_block = job->output_block =
            parse_uint_range_sfx(value, 1, 2147483647, dd_size_suffixes);
        break;
    case OP_IBS: job->input_block = parse_uint_range_sfx(value, 1, 2147483647, dd_size_suffixes); break;
    case OP_OBS: job->output_block = parse_uint_range_sfx(value, 1, 2147483647, dd_size_suffixes); break;
    case OP_COUNT:
        job->count = parse_uint_sfx(value, dd_size_suffixes);
        job->flags |= DD_COUNT_GIVEN;
        break;
    case OP_SEEK: job->seek = parse_uint_sfx(value, dd_size_suffixes); break;
    case OP_SKIP: job->skip = parse_uint_sfx(value, dd_size_suffixes); break;
    case OP_IF: job->input_path = value; break;
    case OP_OF: job->output_path = value; break;
    case OP_CONV: parse_conversions(job, value); break;
    default: print_usage_and_exit();
    }
}

// blocks × size as a file offset; a product beyond off_t is an overflow, not a wrap.
static off_t block_offset(uint32_t blocks, uint32_t size, const char *name) {
    uint64_t offset = uint64_t{blocks} * size;
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EOVERFLOW;
        fatal_errno("%s", name);
    }
    return static_cast<off_t>(offset);
}

static void open_files(DdJob *job) {
    if (job->input_path) {
        checked_move_fd(checked_open(job->input_path, O_RDONLY), 0);
        job->input_name = job->input_path;
    }
    if (job->output_path) {
        int flags = O_WRONLY | O_CREAT;
        if (!job->seek && !(job->flags & DD_NOTRUNC)) flags |= O_TRUNC;
        checked_move_fd(checked_open(job->output_path, flags), 1);
        job->output_name = job->output_path;
        if (job->seek && !(job->flags & DD_NOTRUNC)) {
            off_t length = block_offset(job->seek, job->output_block, job->output_name);
            if (ftruncate(1, length) != 0) {
                // Devices and pipes cannot be truncated and need not be.
                struct stat st;
                int saved = errno;
                if (fstat(1, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
                    errno = saved;
                    fatal_errno("%s", job->output_name);
                }
            }
        }
    }
}

static void skip_input(DdJob *job, char *buffer) {
    if (!job->skip) return;
    off_t distance = block_offset(job->skip, job->input_block, job->input_name);
    if (lseek(0, distance, SEEK_CUR) >= 0) return;
    for (uint32_t i = 0; i < job->skip; i++) {
        ssize_t n = read_retry(0, buffer, job->input_block);
        if (n < 0) fatal_errno("%s", job->input_name);
        if (n == 0) break;
    }
}

static void seek_output(DdJob *job) {
    if (!job->seek) return;
    off_t distance = block_offset(job->seek, job->output_block, job->output_name);
    if (lseek(1, distance, SEEK_CUR) < 0) fatal_errno("%s", job->output_name);
}

// Writes one piece; false (after the warning) when the output refused it.
static bool write_piece(DdJob *job, const char *data, size_t length) {
    if (length == 0) return true;
    if (write_all(1, data, length) != static_cast<ssize_t>(length)) {
        warn_errno("writing '%s'", job->output_name);
        return false;
    }
    if (length == job->output_block)
        job->full_out++;
    else
        job->partial_out++;
    return true;
}

// Page-aligned: the kernel copies whole pages into an aligned buffer markedly faster.
static char *allocate_block(uint32_t size) {
    constexpr uintptr_t PAGE = 4096;
    auto raw = reinterpret_cast<uintptr_t>(checked_malloc(size_t{size} + PAGE));
    return reinterpret_cast<char *>((raw + PAGE - 1) & ~(PAGE - 1));
}

// One block of a regular file moved by the kernel (sendfile), without passing through this
// process. A short move (the end of the input, a signal or a failing output) is completed
// through the buffer, so the block is read, written and counted just as by read and write:
// a failure of that rest is reported by the caller's next read or by write_piece. Returns
// the block's length, or -1 when the kernel moved nothing (the caller reads it instead).
static ssize_t send_block(DdJob *job, char *input, bool *use_kernel, size_t *rest) {
    ssize_t n;
    do n = sendfile(1, 0, nullptr, job->input_block);
    while (n < 0 && errno == EINTR);
    *rest = 0;
    if (n <= 0) {
        *use_kernel = false;
        return -1;
    }
    if (static_cast<size_t>(n) == job->input_block) return n;
    *use_kernel = false;
    ssize_t more = read_retry(0, input, job->input_block - n);
    if (more > 0) *rest = static_cast<size_t>(more);
    return n + static_cast<ssize_t>(*rest);
}

// Whole blocks of a regular file to an output that takes them as they come can be moved in
// the kernel; a partial block padded or a reblocking needs the data here. Into a pipe, file
// pages handed over by reference measure slower than copies through the buffer.
static bool kernel_may_move(const DdJob *job) {
    struct stat in, out;
    return !(job->flags & (DD_SYNC | DD_TWO_BUFFERS)) && fstat(0, &in) == 0 &&
           S_ISREG(in.st_mode) && fstat(1, &out) == 0 && !S_ISFIFO(out.st_mode);
}

// Returns 0, or 1 after a write error.
static int copy_blocks(DdJob *job, char *input, char *output) {
    size_t fill = 0;
    bool use_kernel = kernel_may_move(job);
    for (;;) {
        if ((job->flags & DD_COUNT_GIVEN) && job->full_in + job->partial_in >= job->count) break;
        if (use_kernel) {
            size_t rest;
            ssize_t n = send_block(job, input, &use_kernel, &rest);
            if (n >= 0) {
                size_t length = static_cast<size_t>(n);
                if (length == job->input_block) job->full_in++;
                else job->partial_in++;
                // The part already sent counts with the rest as one piece written.
                if (rest && write_all(1, input, rest) != static_cast<ssize_t>(rest)) {
                    warn_errno("writing '%s'", job->output_name);
                    return 1;
                }
                if (length == job->output_block) job->full_out++;
                else job->partial_out++;
                if ((job->flags & DD_FSYNC) && fsync(1) != 0) fatal_errno("%s", job->output_name);
                continue;
            }
        }
        ssize_t n = read_retry(0, input, job->input_block);
        if (n == 0) break;
        if (n < 0) {
            if (!(job->flags & DD_NOERROR)) fatal_errno("%s", job->input_name);
            warn_errno("%s", job->input_name);
            checked_lseek(0, job->input_block, SEEK_CUR);
            n = 0;
        }
        size_t length = static_cast<size_t>(n);
        if (length == job->input_block) {
            job->full_in++;
        } else {
            job->partial_in++;
            if (job->flags & DD_SYNC) {
                memset(input + length, 0, job->input_block - length);
                length = job->input_block;
            }
        }
        if (!(job->flags & DD_TWO_BUFFERS)) {
            if (!write_piece(job, input, length)) return 1;
        } else {
            for (size_t done = 0; done < length;) {
                size_t piece = std::min<size_t>(length - done, job->output_block - fill);
                memcpy(output + fill, input + done, piece);
                fill += piece, done += piece;
                if (fill == job->output_block) {
                    if (!write_piece(job, output, fill)) return 1;
                    fill = 0;
                }
            }
        }
        if ((job->flags & DD_FSYNC) && fsync(1) != 0) fatal_errno("%s", job->output_name);
    }
    if (fill && !write_piece(job, output, fill)) return 1;
    return 0;
}

static void print_statistics(const DdJob *job) {
    char text[128];
    int n = snprintf(text, sizeof text, "%llu+%llu records in\n%llu+%llu records out\n",
                     static_cast<unsigned long long>(job->full_in),
                     static_cast<unsigned long long>(job->partial_in),
                     static_cast<unsigned long long>(job->full_out),
                     static_cast<unsigned long long>(job->partial_out));
    write_all(2, text, static_cast<size_t>(n));
}

int dd_main(int argc, char **argv) {
    DdJob job;
    for (int i = 1; i < argc; i++) parse_operand(&job, argv[i]);
    if (job.input_block != job.output_block) job.flags |= DD_TWO_BUFFERS;
    char *input = allocate_block(job.input_block);
    char *output = job.flags & DD_TWO_BUFFERS ? allocate_block(job.output_block) : nullptr;
    open_files(&job);
    skip_input(&job, input);
    seek_output(&job);
    int status = copy_blocks(&job, input, output);
    // After a write error the statistics matter more than a second complaint.
    if (close(0) != 0 && status == 0) fatal_errno("%s", job.input_name);
    if (close(1) != 0 && status == 0) fatal_errno("%s", job.output_name);
    print_statistics(&job);
    return status;
}
