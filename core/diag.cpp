// Diagnostics and checked wrappers: every applet reports failures through here,
// as one line written with a single write after standard output is flushed.
#include "core/diag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>

// Reports errors and wraps system and library calls so that the callers need not check them. As a
// rule the checked_ functions end the program on failure, the try_ functions warn and return the
// failure, and the _retry and _all functions leave reporting to the caller. Messages pass through
// format_diagnostic, and fatal ones then go through exit_failure, which runs the hook and the
// optional sleep before exiting. The copy functions let the kernel move what it can and finish
// with a buffered loop that settles the end of the data and any error. The name, exit code, sleep
// and hook are process-wide settings.
const char *invoked_name = "omnibin";
int exit_failure_code = 1;
unsigned sleep_before_exit;
// names_stdin compares the address of this array, not its text, so a file that is really called
// "standard input" can still be opened.
extern const char standard_input_text[] = "standard input";

void format_diagnostic(const char *fmt, va_list args, const char *suffix) {
    // A null or empty format drops the separator too, so the line is just the program name and the
    // suffix.
    if (!fmt) fmt = "";
    char *message = nullptr;
    if (vasprintf(&message, fmt, args) < 0) return;
    size_t name_len = strlen(invoked_name), msg_len = strlen(message);
    size_t suffix_len = suffix ? strlen(suffix) : 0;
    bool sep = suffix && *fmt;
    // Name, ": ", message, ": " before a suffix if the format is not empty, suffix and newline.
    size_t total = name_len + 2 + msg_len + (sep ? 2 : 0) + suffix_len + 1;
    char *line = static_cast<char *>(malloc(total + 1));
    size_t len;
    if (!line) {
        // No room for the whole line: the message alone still gets out.
        message[msg_len] = '\0';
        line = message;
        // The message buffer now belongs to line; clearing the old pointer keeps the two free
        // calls at the end from releasing it twice.
        message = nullptr;
        line = static_cast<char *>(realloc(line, msg_len + 2));
        if (!line) return;
        line[msg_len] = '\n';
        len = msg_len + 1;
    } else {
        char *p = line;
        memcpy(p, invoked_name, name_len), p += name_len;
        *p++ = ':', *p++ = ' ';
        memcpy(p, message, msg_len), p += msg_len;
        if (suffix) {
            if (sep) *p++ = ':', *p++ = ' ';
            memcpy(p, suffix, suffix_len), p += suffix_len;
        }
        *p++ = '\n';
        len = p - line;
    }
    // Descriptor 2 is written directly, so output still buffered in stdout goes first to keep the
    // order in which things happened. The flush may change errno, which is why the errno variants
    // save it on entry.
    fflush(stdout);
    write_all(2, line, len);
    free(line);
    free(message);
}

// With errno 0 there is no suffix at all, rather than a misleading "Success".
static const char *errno_suffix(int saved) { return saved ? strerror(saved) : nullptr; }

void warn_msg(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format_diagnostic(fmt, args, nullptr);
    va_end(args);
}

void warn_errno(const char *fmt, ...) {
    // Taken before anything else runs, since formatting and flushing may overwrite errno.
    int saved = errno;
    va_list args;
    va_start(args, fmt);
    format_diagnostic(fmt, args, errno_suffix(saved));
    va_end(args);
}

void fatal_msg(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format_diagnostic(fmt, args, nullptr);
    va_end(args);
    exit_failure();
}

void fatal_errno(const char *fmt, ...) {
    int saved = errno;
    va_list args;
    va_start(args, fmt);
    format_diagnostic(fmt, args, errno_suffix(saved));
    va_end(args);
    exit_failure();
}

void warn_errno_text(const char *text) { warn_errno("%s", text); }
void fatal_errno_text(const char *text) { fatal_errno("%s", text); }

// Called at the start of exit_failure if set. It stays set while it runs, so a hook must not end
// in a fatal_ function, which would call it again.
void (*exit_failure_hook)();

void exit_failure() {
    if (exit_failure_hook) exit_failure_hook();
    // Process 1 must never exit: init sets a long sleep so a fatal error stays visible.
    unsigned left = sleep_before_exit;
    while (left) left = sleep(left);
    exit(exit_failure_code);
}

// For size 0 the C library may return null, which is passed on and not taken for a failure.
void *checked_malloc(size_t size) {
    void *p = malloc(size);
    if (!p && size) fatal_msg("memory exhausted");
    return p;
}

void *checked_zalloc(size_t size) {
    void *p = checked_malloc(size);
    if (p) memset(p, 0, size);
    return p;
}

// Size 0 may release p and return null, so null is fatal only when bytes were asked for.
void *checked_realloc(void *p, size_t size) {
    void *q = realloc(p, size);
    if (!q && size) fatal_msg("memory exhausted");
    return q;
}

char *checked_strdup(const char *s) {
    if (!s) return nullptr;
    char *copy = strdup(s);
    if (!copy) fatal_msg("memory exhausted");
    return copy;
}

// Reads at most n bytes of s, so s needs no terminator when it is at least n long; the copy always
// gets one.
char *checked_strndup(const char *s, size_t n) {
    size_t len = strnlen(s, n);
    char *copy = static_cast<char *>(checked_malloc(len + 1));
    memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

char *checked_asprintf(const char *fmt, ...) {
    char *text;
    va_list args;
    va_start(args, fmt);
    int rc = vasprintf(&text, fmt, args);
    va_end(args);
    if (rc < 0) fatal_msg("memory exhausted");
    return text;
}

void *try_malloc(size_t size) {
    void *p = malloc(size);
    if (!p && size) warn_msg("memory exhausted");
    return p;
}

void checked_setenv(const char *name, const char *value) {
    if (setenv(name, value, 1) != 0) fatal_msg("memory exhausted");
}

int checked_open(const char *path, int flags) { return checked_open_mode(path, flags, 0666); }

int checked_open_mode(const char *path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd < 0) fatal_errno("can't open '%s'", path);
    return fd;
}

int try_open(const char *path, int flags) { return try_open_mode(path, flags, 0666); }

int try_open_mode(const char *path, int flags, mode_t mode) {
    int fd = open(path, flags, mode);
    if (fd < 0) warn_errno("can't open '%s'", path);
    return fd;
}

FILE *checked_fopen(const char *path, const char *mode) {
    FILE *f = fopen(path, mode);
    if (!f) fatal_errno("can't open '%s'", path);
    return f;
}

FILE *checked_fopen_read(const char *path) { return checked_fopen(path, "r"); }

FILE *try_fopen(const char *path, const char *mode) {
    FILE *f = fopen(path, mode);
    if (!f) warn_errno("%s", path);
    return f;
}

DIR *checked_opendir(const char *path) {
    DIR *d = opendir(path);
    if (!d) fatal_errno("can't open '%s'", path);
    return d;
}

DIR *try_opendir(const char *path) {
    DIR *d = opendir(path);
    if (!d) warn_errno("can't open '%s'", path);
    return d;
}

void checked_stat(const char *path, struct stat *buf) {
    if (stat(path, buf) != 0) fatal_errno("can't stat '%s'", path);
}

void checked_chdir(const char *path) {
    if (chdir(path) != 0) fatal_errno("chdir(%s)", path);
}

void checked_chroot(const char *path) {
    if (chroot(path) != 0) fatal_errno("can't change root directory to %s", path);
}

void checked_setuid(uid_t uid) {
    if (setuid(uid) != 0) fatal_errno("setuid");
}

void checked_setgid(gid_t gid) {
    if (setgid(gid) != 0) fatal_errno("setgid");
}

off_t checked_lseek(int fd, off_t offset, int whence) {
    off_t at = lseek(fd, offset, whence);
    if (at == (off_t)-1) {
        // fatal_errno does not return, so the plain message after it serves the other whence
        // values, where the offset alone says little.
        if (whence == SEEK_SET) fatal_errno("lseek(%llu)", (unsigned long long)offset);
        fatal_errno("lseek");
    }
    return at;
}

void checked_dup2(int from, int to) {
    if (dup2(from, to) != to) fatal_errno("can't duplicate file descriptor");
}

void checked_move_fd(int from, int to) {
    // Without this the close below would shut the very descriptor the caller wants to keep.
    if (from == to) return;
    checked_dup2(from, to);
    close(from);
}

int checked_socket(int domain, int type, int protocol) {
    int fd = socket(domain, type, protocol);
    if (fd < 0) fatal_errno("socket");
    return fd;
}

void checked_bind(int fd, const struct sockaddr *address, socklen_t length) {
    if (bind(fd, address, length) != 0) fatal_errno("bind");
}

ssize_t checked_sendto(int fd, const void *buffer, size_t length, const struct sockaddr *address,
                       socklen_t address_length) {
    ssize_t n = sendto(fd, buffer, length, 0, address, address_length);
    if (n < 0) fatal_errno("sendto");
    return n;
}

pid_t checked_fork() {
    pid_t pid = fork();
    if (pid < 0) fatal_errno("fork");
    return pid;
}

int checked_ioctl(int fd, unsigned long request, void *argument, const char *text) {
    int rc = ioctl(fd, request, argument);
    if (rc < 0) fatal_errno("%s", text);
    return rc;
}

int try_ioctl(int fd, unsigned long request, void *argument, const char *text) {
    int rc = ioctl(fd, request, argument);
    if (rc < 0) warn_errno("%s", text);
    return rc;
}

int checked_ioctl_fmt(int fd, unsigned long request, void *argument, const char *fmt, ...) {
    int rc = ioctl(fd, request, argument);
    if (rc < 0) {
        // The error number is saved before the arguments are formatted, as in warn_errno.
        int saved = errno;
        va_list args;
        va_start(args, fmt);
        // The error text is appended even when errno reads 0.
        format_diagnostic(fmt, args, strerror(saved));
        va_end(args);
        exit_failure();
    }
    return rc;
}

// Any count other than the full one is fatal, whether the data ended early or a read failed; the
// message does not tell the two apart.
void checked_read(int fd, void *buffer, size_t count) {
    if (count == 0) return;
    if (read_all(fd, buffer, count) != (ssize_t)count) fatal_msg("short read");
}

void checked_write(int fd, const void *buffer, size_t count) {
    if (count == 0) return;
    if (write_all(fd, buffer, count) != (ssize_t)count) fatal_msg("short write");
}

void checked_write_text(int fd, const char *text) { checked_write(fd, text, strlen(text)); }

void flush_out_then_exit(int status) {
    // Flushed here because exit would flush too but ignore a failure, such as a full disk. On
    // failure exit_failure_code replaces the status asked for.
    if (fflush(stdout) != 0) fatal_errno("standard output");
    exit(status);
}

ssize_t read_retry(int fd, void *buffer, size_t count) {
    ssize_t n;
    do n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t write_retry(int fd, const void *buffer, size_t count) {
    ssize_t n;
    do n = write(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

// Gathers partial reads until count bytes are in or the input ends. An error after some data
// returns the bytes already read, so -1 means that nothing was read: 1000 bytes and then an error
// gives 1000.
ssize_t read_all(int fd, void *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = read_retry(fd, static_cast<char *>(buffer) + done, count - done);
        if (n < 0) return done ? (ssize_t)done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// A short count means that writing stopped early, so callers compare the result with count instead
// of testing for -1 alone.
ssize_t write_all(int fd, const void *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write_retry(fd, static_cast<const char *>(buffer) + done, count - done);
        if (n < 0) return done ? (ssize_t)done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

ssize_t read_wait_ready(int fd, void *buffer, size_t count) {
    for (;;) {
        ssize_t n = read_retry(fd, buffer, count);
        // EAGAIN means a non-blocking descriptor has nothing yet; wait without a time limit for
        // input and read again.
        if (n >= 0 || errno != EAGAIN) return n;
        struct pollfd p = {fd, POLLIN, 0};
        poll_retry(&p, 1, -1);
    }
}

int poll_retry(struct pollfd *fds, nfds_t count, int timeout_ms) {
    for (;;) {
        int rc = poll(fds, count, timeout_ms);
        if (rc >= 0) return rc;
        if (errno != EINTR && errno != ENOMEM) {
            warn_errno("poll");
            return rc;
        }
        // Each retry takes one millisecond off, whatever time has really passed: 1000 interrupted
        // after 400 ms goes on with 999. Negative (endless) and zero timeouts stay as they are.
        if (timeout_ms > 0) timeout_ms--;
    }
}

pid_t waitpid_retry(pid_t pid, int *status, int options) {
    pid_t rc;
    do rc = waitpid(pid, status, options);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Returns 0 while children exist but none has finished, and -1 when there is none to wait for.
pid_t reap_child_nowait(int *status) { return waitpid_retry(-1, status, WNOHANG); }

int open_readonly(const char *path) { return open(path, O_RDONLY); }

ssize_t read_then_close(int fd, void *buffer, size_t count) {
    ssize_t n = read_all(fd, buffer, count);
    close(fd);
    return n;
}

ssize_t open_read_then_close(const char *path, void *buffer, size_t count) {
    int fd = open_readonly(path);
    if (fd < 0) return fd;
    return read_then_close(fd, buffer, count);
}

// The next multiple of 1024 strictly above n: 0 gives 1024 and 1024 gives 2048. As it is always
// larger than n, a file read with its own size as the hint shows its end in the first round.
static size_t round_chunk(size_t n) { return (n | 1023) + 1; }

char *read_fd_alloc(int fd, size_t *size) {
    // *size is both input and output: the most bytes to read on entry, the length read on return.
    // A null size uses the built-in limit.
    size_t limit = size ? *size : 0x7FFFF000;
    struct stat st;
    // The file size is only a hint. Pipes and pseudo files that report 0 start with 1024 bytes and
    // grow as data comes.
    size_t chunk = round_chunk(fstat(fd, &st) == 0 && st.st_size > 0 ? (size_t)st.st_size : 0);
    char *buffer = nullptr;
    size_t total = 0;
    for (;;) {
        size_t want = chunk;
        if (want > limit - total) want = limit - total;
        // The extra byte is kept for the terminator, which lies beyond *size.
        buffer = static_cast<char *>(checked_realloc(buffer, total + want + 1));
        ssize_t n = read_all(fd, buffer + total, want);
        if (n < 0) {
            free(buffer);
            return nullptr;
        }
        total += n;
        // read_all comes back short only when the input stopped, so a short round ends the loop.
        if ((size_t)n < want || total >= limit) break;
        // Later rounds grow by about an eighth of what has been read, between 1024 and 65536
        // bytes, so long inputs take fewer reallocations without much spare memory.
        chunk = round_chunk(total / 8);
        if (chunk > 65536) chunk = 65536;
    }
    buffer = static_cast<char *>(checked_realloc(buffer, total + 1));
    buffer[total] = '\0';
    if (size) *size = total;
    return buffer;
}

char *read_file_alloc(const char *path, size_t *size) {
    int fd = open_readonly(path);
    // A file that cannot be opened gives null without a message, with the cause in errno; a read
    // error is reported here.
    if (fd < 0) return nullptr;
    char *data = read_fd_alloc(fd, size);
    if (!data) warn_errno("read error from '%s'", path);
    close(fd);
    return data;
}

// In-kernel copies hand at most this much per call, which fits a 32-bit size_t.
constexpr size_t KERNEL_CHUNK = 0x40000000;

enum KernelCopy { KERNEL_RANGE, KERNEL_SENDFILE, KERNEL_SPLICE, KERNEL_NONE };

// Null offsets make the calls use and advance the descriptors' own positions, which lets the
// buffered copy continue exactly where the kernel stopped.
static ssize_t kernel_copy_call(KernelCopy how, int source, int destination, size_t count) {
    ssize_t n;
    do {
        switch (how) {
        case KERNEL_RANGE: n = copy_file_range(source, nullptr, destination, nullptr, count, 0); break;
        case KERNEL_SENDFILE: n = sendfile(destination, source, nullptr, count); break;
        default: n = splice(source, nullptr, destination, nullptr, count, 0); break;
        }
    } while (n < 0 && errno == EINTR);
    return n;
}

// Moves what the kernel can move without passing the data through this process: a
// regular file by copy_file_range (to a regular file) or sendfile, a pipe by splice.
// It gives up silently at the first refusal or failure and at what may be the end:
// the buffered copy then goes on from there, sees the true end, and names the side
// of a failure with its own cause, exactly as if it had done the whole copy.
static uint64_t copy_in_kernel(int source, int destination, uint64_t size) {
    struct stat from, to;
    // Returning 0 leaves the whole job to the buffered loop in copy_fd.
    if (fstat(source, &from) != 0) return 0;
    KernelCopy how = KERNEL_NONE;
    if (S_ISFIFO(from.st_mode)) {
        how = KERNEL_SPLICE;
    } else if (S_ISREG(from.st_mode) && fstat(destination, &to) == 0) {
        // Into a pipe, file pages handed over by reference measure slower than small
        // copies the reader finds still in the cache.
        if (S_ISREG(to.st_mode)) how = KERNEL_RANGE;
        else if (!S_ISFIFO(to.st_mode)) how = KERNEL_SENDFILE;
    }
    uint64_t total = 0;
    while (how != KERNEL_NONE) {
        size_t want = KERNEL_CHUNK;
        // Size 0 means up to the end. Otherwise the last request is cut to what is left, and a
        // remainder of 0 ends the loop.
        if (size && size - total < want) want = size - total;
        if (want == 0) break;
        ssize_t n = kernel_copy_call(how, source, destination, want);
        if (n > 0) {
            total += n;
            // A regular file gives less than asked only at its end (or when it shrank).
            if (how == KERNEL_SPLICE || (size_t)n == want) continue;
            break;
        }
        // Some file systems refuse a copy between two of their files that sendfile
        // still does; some pseudo files claim an immediate end that only read() tells.
        how = n < 0 && how == KERNEL_RANGE && total == 0 ? KERNEL_SENDFILE : KERNEL_NONE;
    }
    return total;
}

// Size 0 copies up to the end, and a negative destination reads the data and discards it. A result
// below size means the source ended early; after a read or write error, which is reported here,
// the result is -1.
int64_t copy_fd(int source, int destination, uint64_t size) {
    if (source < 0) return -1;
    uint64_t moved = destination >= 0 ? copy_in_kernel(source, destination, size) : 0;
    char buffer[4096];
    // Counting starts from what the kernel has moved, so the size limit and the result cover both
    // stages.
    int64_t total = (int64_t)moved;
    for (;;) {
        size_t want = sizeof buffer;
        // With size 10000 and nothing moved by the kernel, full reads ask for 4096, 4096 and then
        // 1808 bytes.
        if (size && size - total < want) want = size - total;
        if (want == 0) break;
        ssize_t n = read_retry(source, buffer, want);
        if (n == 0) break;
        if (n < 0) {
            warn_errno("read error");
            return -1;
        }
        if (destination >= 0 && write_all(destination, buffer, n) != n) {
            warn_errno("write error");
            return -1;
        }
        total += n;
    }
    return total;
}

int64_t copy_fd_all(int source, int destination) { return copy_fd(source, destination, 0); }

int64_t copy_fd_size(int source, int destination, uint64_t size) {
    // A size of 0 would mean "everything" to copy_fd, so an empty copy is settled here.
    return size ? copy_fd(source, destination, size) : 0;
}

void copy_fd_exact(int source, int destination, uint64_t size) {
    int64_t n = copy_fd_size(source, destination, size);
    if (n == (int64_t)size) return;
    // copy_fd has already named the error, so no second message is printed.
    if (n == -1) exit_failure();
    fatal_msg("short read");
}

char *read_stream_until(FILE *stream, const char *terminator, bool chop, size_t *size) {
    // The limit is looked at only when the buffer is full, so it is a soft one: with *size 100
    // reading stops at 200 characters, after the first 200-byte step.
    size_t limit = size ? *size : 0x7FFFF000;
    size_t term_len = strlen(terminator);
    char *buffer = nullptr;
    size_t len = 0, cap = 0;
    for (;;) {
        int c = getc(stream);
        if (c == EOF) {
            // Null means the stream ended before any character came; a last line without its
            // terminator is still returned.
            if (len == 0) {
                free(buffer);
                return nullptr;
            }
            break;
        }
        // Keeps one byte free beyond the text for the closing terminator.
        if (len + 1 >= cap) {
            if (len >= limit) {
                // Keep the character just read and stop at the limit.
                cap += 200;
                buffer = static_cast<char *>(checked_realloc(buffer, cap));
                buffer[len++] = (char)c;
                break;
            }
            cap += 200;
            buffer = static_cast<char *>(checked_realloc(buffer, cap));
        }
        buffer[len++] = (char)c;
        // Compares the tail after each character, so terminators of several characters work:
        // "ab\r\n" with "\r\n" gives "ab" when chopped. An empty terminator reads to the end of
        // the stream.
        if (term_len && len >= term_len && memcmp(buffer + len - term_len, terminator, term_len) == 0) {
            if (chop) len -= term_len;
            break;
        }
    }
    buffer = static_cast<char *>(checked_realloc(buffer, len + 1));
    buffer[len] = '\0';
    if (size) *size = len;
    return buffer;
}

char *read_stream_line_str(FILE *stream, const char *terminator) {
    size_t limit = 0x7FFFF000;
    return read_stream_until(stream, terminator, false, &limit);
}

void put_char_stdout(int c) { putchar(c); }

void copy_stream_to_stdout(FILE *stream) {
    // The copy writes to descriptor 1 behind stdio's back, so buffered output must go out first.
    // It also reads the descriptor of stream directly, so nothing should have been read through
    // stream before.
    fflush(stdout);
    if (copy_fd_all(fileno(stream), 1) == -1) exit_failure();
    fclose(stream);
}

int close_input_stream(FILE *stream) {
    int failed = ferror(stream);
    // The stream only remembers that an error happened, not its cause, so a general one is set for
    // the caller's message.
    if (failed) errno = EIO;
    // Standard input is left open because later code may still use it.
    if (stream != stdin && fclose(stream) != 0) failed = 1;
    return failed;
}

static bool names_stdin(const char *path) {
    return path == standard_input_text || strcmp(path, "-") == 0;
}

int try_open_input(const char *path) { return names_stdin(path) ? 0 : try_open(path, O_RDONLY); }

FILE *try_fopen_input(const char *path) { return names_stdin(path) ? stdin : try_fopen(path, "r"); }

FILE *checked_fopen_input(const char *path) {
    FILE *f = try_fopen_input(path);
    // try_fopen_input has already given the reason.
    if (!f) exit_failure();
    return f;
}

FILE *fopen_read(const char *path) { return fopen(path, "r"); }

void detach_process(unsigned flags) {
    // Done while the standard descriptors are still open, so that a failure can be reported.
    if (flags & DETACH_CHDIR_ROOT) checked_chdir("/");
    if (flags & DETACH_CLOSE_STD) close(0), close(1), close(2);
    // open takes the lowest free number, so if 0, 1 or 2 is closed, spare lands there. The loop
    // below duplicates it until the gaps are filled: with all three closed it goes 0, 1, 2 and
    // stops.
    int spare = open("/dev/null", O_RDWR);
    if (spare < 0) spare = checked_open("/", O_RDONLY);
    while (spare == 0 || spare == 1) spare = dup(spare);
    if (!(flags & DETACH_NO_FORK)) {
        // The parent ends here. The child is not a process group leader, which setsid requires,
        // and so gets a session of its own without a controlling terminal.
        if (checked_fork() != 0) exit(0);
        setsid();
        dup2(spare, 0), dup2(spare, 1), dup2(spare, 2);
    }
    // Above 2 it was only a helper; at 2 it now serves as standard error and must stay.
    if (spare > 2) close(spare);
    // Closes downwards from the number spare had: if that was 6, then 5, 4 and 3 are closed, and
    // higher ones are left alone.
    if (flags & DETACH_CLOSE_EXTRA)
        for (int fd = spare - 1; fd > 2; fd--) close(fd);
}

// Fills closed standard descriptors, so that a file opened later cannot get number 2 and receive
// error messages.
void ensure_std_fds() { detach_process(DETACH_NO_FORK); }

// Bit n stands for signal n: 0x8002 sets the handler for signals 1 and 15. The loop ends once no
// bits are left.
void handle_signal_set(uint32_t mask, void (*handler)(int)) {
    for (int sig = 0; mask; sig++, mask >>= 1)
        if (mask & 1) signal(sig, handler);
}

void handle_signal_set_norestart(uint32_t mask, void (*handler)(int)) {
    // The zeroed flags leave out SA_RESTART, so a blocking call returns with EINTR after the
    // handler. The _retry functions here would simply start it again, so code that waits for the
    // interruption must use the plain calls.
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig = 0; mask; sig++, mask >>= 1)
        if (mask & 1) sigaction(sig, &action, nullptr);
}

// The full set goes to sigprocmask with the caller's choice, so SIG_BLOCK blocks and SIG_UNBLOCK
// releases everything. The kernel never blocks SIGKILL and SIGSTOP.
void block_all_signals(int how) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(how, &all, nullptr);
}

void set_sigaction(int sig, const struct sigaction *action) { sigaction(sig, action, nullptr); }
