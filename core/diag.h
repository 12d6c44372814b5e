// Diagnostics, checked system-call wrappers and retrying I/O primitives.
// checked_* end the process with a fixed message; try_* warn and return the failure.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

// Declares the shared layer for reporting failures, allocating memory, making system calls and
// moving bytes between descriptors, streams and files. The prefix a caller picks decides who deals
// with a failure: after a checked_* call the code simply goes on, while a try_* result has to be
// tested first. The errno variants of the message functions report the error a failed call left
// behind, so they come directly after it, or after cleanup that has saved and put back errno, as
// make_dir_path does.
#define OMNI_PRINTF(f, a) __attribute__((format(printf, f, a)))

extern const char *invoked_name;
extern int exit_failure_code;
extern unsigned sleep_before_exit;
// The shared text that try_open_input/try_fopen_input treat as standard input.
extern const char standard_input_text[];

// The two attribute numbers are parameter positions counted from 1: the format text and the first
// argument it consumes. With them the compiler can compare arguments against conversions. A file
// name goes in as an argument, as in warn_errno("%s", path), so that a percent sign in it is not
// read as a conversion.
void warn_msg(const char *fmt, ...) OMNI_PRINTF(1, 2);
void warn_errno(const char *fmt, ...) OMNI_PRINTF(1, 2);
// Control does not come back from here, so code after a guarded call may rely on the tested
// condition, and callers need no dummy return value.
[[noreturn]] void fatal_msg(const char *fmt, ...) OMNI_PRINTF(1, 2);
[[noreturn]] void fatal_errno(const char *fmt, ...) OMNI_PRINTF(1, 2);
void warn_errno_text(const char *text);
[[noreturn]] void fatal_errno_text(const char *text);
// Build and write one diagnostic line; suffix is the error text or null.
void format_diagnostic(const char *fmt, va_list args, const char *suffix);
[[noreturn]] void exit_failure();
// When set (fuzzers only), called by exit_failure instead of ending the process;
// it must not return (it jumps back to the harness).
extern void (*exit_failure_hook)();

void *checked_malloc(size_t size);
void *checked_zalloc(size_t size);
// path_text_set and path_text_push grow their buffer through this, starting from a null pointer,
// and use the result without a test; both depend on a failed allocation ending the process.
void *checked_realloc(void *p, size_t size);
char *checked_strdup(const char *s);
char *checked_strndup(const char *s, size_t n);
char *checked_asprintf(const char *fmt, ...) OMNI_PRINTF(1, 2);
void *try_malloc(size_t size);
void checked_setenv(const char *name, const char *value);

int checked_open(const char *path, int flags);
int checked_open_mode(const char *path, int flags, mode_t mode);
int try_open(const char *path, int flags);
int try_open_mode(const char *path, int flags, mode_t mode);
FILE *checked_fopen(const char *path, const char *mode);
FILE *checked_fopen_read(const char *path);
FILE *try_fopen(const char *path, const char *mode);
DIR *checked_opendir(const char *path);
DIR *try_opendir(const char *path);
void checked_stat(const char *path, struct stat *buf);
void checked_chdir(const char *path);
void checked_chroot(const char *path);
void checked_setuid(uid_t uid);
void checked_setgid(gid_t gid);
off_t checked_lseek(int fd, off_t offset, int whence);
void checked_dup2(int from, int to);
void checked_move_fd(int from, int to);
int checked_socket(int domain, int type, int protocol);
void checked_bind(int fd, const struct sockaddr *address, socklen_t length);
ssize_t checked_sendto(int fd, const void *buffer, size_t length, const struct sockaddr *address,
                       socklen_t address_length);
pid_t checked_fork();
int checked_ioctl(int fd, unsigned long request, void *argument, const char *text);
int try_ioctl(int fd, unsigned long request, void *argument, const char *text);
// The format is the fourth parameter here and its arguments start at the fifth, hence 4 and 5
// where the message functions have 1 and 2.
int checked_ioctl_fmt(int fd, unsigned long request, void *argument, const char *fmt, ...)
    OMNI_PRINTF(4, 5);
void checked_read(int fd, void *buffer, size_t count);
void checked_write(int fd, const void *buffer, size_t count);
void checked_write_text(int fd, const char *text);
[[noreturn]] void flush_out_then_exit(int status);

ssize_t read_retry(int fd, void *buffer, size_t count);
ssize_t write_retry(int fd, const void *buffer, size_t count);
ssize_t read_all(int fd, void *buffer, size_t count);
ssize_t write_all(int fd, const void *buffer, size_t count);
ssize_t read_wait_ready(int fd, void *buffer, size_t count);
int poll_retry(struct pollfd *fds, nfds_t count, int timeout_ms);
pid_t waitpid_retry(pid_t pid, int *status, int options);
pid_t reap_child_nowait(int *status);
int open_readonly(const char *path);
ssize_t read_then_close(int fd, void *buffer, size_t count);
ssize_t open_read_then_close(const char *path, void *buffer, size_t count);
// size: in = byte limit (0x7FFFF000 when null), out = bytes read.
char *read_fd_alloc(int fd, size_t *size);
char *read_file_alloc(const char *path, size_t *size);
// Copies are 64-bit: size 0 means until end of file; result -1 after a warning.
int64_t copy_fd(int source, int destination, uint64_t size);
int64_t copy_fd_all(int source, int destination);
int64_t copy_fd_size(int source, int destination, uint64_t size);
void copy_fd_exact(int source, int destination, uint64_t size);
char *read_stream_until(FILE *stream, const char *terminator, bool chop, size_t *size);
char *read_stream_line_str(FILE *stream, const char *terminator);

void put_char_stdout(int c);
void copy_stream_to_stdout(FILE *stream);
int close_input_stream(FILE *stream);
int try_open_input(const char *path);
FILE *try_fopen_input(const char *path);
FILE *checked_fopen_input(const char *path);
FILE *fopen_read(const char *path);

// Each flag has its own bit, so they combine with |: DETACH_CHDIR_ROOT | DETACH_CLOSE_STD is 1 | 2
// = 3. A further flag would need the next free bit, 16.
constexpr unsigned DETACH_CHDIR_ROOT = 1;
constexpr unsigned DETACH_CLOSE_STD = 2;
constexpr unsigned DETACH_CLOSE_EXTRA = 4;
constexpr unsigned DETACH_NO_FORK = 8;
void detach_process(unsigned flags);
void ensure_std_fds();

void handle_signal_set(uint32_t mask, void (*handler)(int));
void handle_signal_set_norestart(uint32_t mask, void (*handler)(int));
void block_all_signals(int how);
void set_sigaction(int sig, const struct sigaction *action);
