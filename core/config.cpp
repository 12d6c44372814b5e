// The configuration-line tokenizer of inittab and hostname files, the line readers
// under it, and small helpers shared by several applets.
#include "core/config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/fileutil.h"

// Reads configuration lines and cuts them into tokens, and gathers small helpers for terminals,
// links, paths, regexes and text. cfg_open hands its stream to a reader, which also owns the
// current line. cfg_next_line frees the previous line, fetches the next through read_line_alloc
// and has split_line cut it in place, so tokens point into that line and are gone after the next
// call or cfg_close. A null reader, as a failed open gives, reads as end of input and may be
// closed.
CfgReader *cfg_open(const char *path, FILE *(*opener)(const char *)) {
    FILE *stream = opener(path);
    if (!stream) return nullptr;
    auto *parser = static_cast<CfgReader *>(checked_zalloc(sizeof(CfgReader)));
    parser->stream = stream;
    return parser;
}

static bool is_delimiter(char c, const char *delimiters) {
    return c && strchr(delimiters, c);
}

// Split one line in place; returns the number of tokens taken.
static int split_line(char *p, char **tokens, unsigned flags, char comment, const char *delims) {
    // The low byte of flags caps the tokens; text after the last permitted one is ignored unless
    // CFG_GREEDY_LAST is set.
    int max = flags & 0xff, count = 0;
    while (*p && *p != comment && count < max) {
        tokens[count] = p;
        char *end = p;
        // The last slot takes the rest of the line, delimiters included, up to a comment: with a
        // maximum of 2 and a space as delimiter, "a b c" gives "a" and "b c".
        if (count == max - 1 && (flags & CFG_GREEDY_LAST)) {
            while (*end && *end != comment) end++;
            // For a greedy token this flag also strips trailing delimiters. end itself stays put,
            // because the tests below need to see whether the line or a comment stopped the scan.
            if (flags & CFG_TRIM_LEADING) {
                char *trimmed = end;
                while (trimmed > p && is_delimiter(trimmed[-1], delims)) trimmed--;
                if (trimmed != end) *trimmed = '\0';
            }
        } else {
            while (*end && *end != comment && !is_delimiter(*end, delims)) end++;
        }
        count++;
        if (!*end) {
            p = end;
        } else if (*end == comment) {
            *end = '\0';
            p = end;
        } else {
            *end = '\0';
            // Just one delimiter is stepped over, so without CFG_COLLAPSE_DELIMS "a::b" split at
            // colons yields "a", an empty token and "b".
            p = end + 1;
        }
        if (flags & CFG_COLLAPSE_DELIMS)
            while (is_delimiter(*p, delims)) p++;
    }
    return count;
}

int cfg_next_line(CfgReader *parser, char **tokens, unsigned flags, const char *delimiters) {
    if (!parser) return 0;
    unsigned max = flags & 0xff;
    // The second byte holds the minimum: cfg_token_limits(2, 4) is 0x204, hence min 2 and max 4.
    int min = (flags >> 8) & 0xff;
    char comment = delimiters[0];
    const char *delims = delimiters + 1;
    for (;;) {
        // Slots the line does not fill stay null, and a rejected line leaves no stale pointers for
        // the next attempt.
        memset(tokens, 0, max * sizeof *tokens);
        free(parser->line);
        // Passing the counter also turns on backslash joining, so line_number is that of the last
        // physical line read.
        parser->line = read_line_alloc(parser->stream, nullptr, &parser->line_number);
        if (!parser->line) return 0;
        char *p = parser->line;
        size_t length = strlen(p);
        if (length && p[length - 1] == '\n') p[length - 1] = '\0';
        if (flags & CFG_TRIM_LEADING)
            while (is_delimiter(*p, delims)) p++;
        if (!*p || *p == comment) continue;
        int count = split_line(p, tokens, flags, comment, delims);
        if (count >= min) return count;
        warn_msg("bad line %u: %d tokens found, %d needed", parser->line_number, count, min);
        if (flags & CFG_FATAL_ON_BAD_LINE) exit_failure();
    }
}

void cfg_close(CfgReader *parser) {
    if (!parser) return;
    free(parser->line);
    fclose(parser->stream);
    free(parser);
}

// Returns a heap line that keeps its newline, or null when the stream ends before any byte. A NUL
// byte ends a line too and is dropped. With a counter, a backslash before the newline joins the
// next line: "ab\" followed by "cd" becomes "abcd" and counts as two.
char *read_line_alloc(FILE *stream, size_t *length, unsigned *line_counter) {
    char *buffer = nullptr;
    size_t used = 0, size = 0;
    int c;
    while ((c = getc_unlocked(stream)) != EOF) {
        // Growing comes before the NUL test, so a line that starts with NUL comes back as an empty
        // string and not as end of input.
        if (used + 1 >= size) buffer = static_cast<char *>(checked_realloc(buffer, size += 256));
        if (c == '\0') break;
        buffer[used++] = c;
        if (c != '\n') continue;
        if (!line_counter) break;
        ++*line_counter;
        if (used < 2 || buffer[used - 2] != '\\') break;
        used -= 2;
    }
    if (!buffer) return nullptr;
    if (length) *length = used;
    buffer = static_cast<char *>(checked_realloc(buffer, used + 1));
    buffer[used] = '\0';
    return buffer;
}

char *read_line(FILE *stream, size_t *length) { return read_line_alloc(stream, length, nullptr); }

char *read_line_chomp(FILE *stream) {
    size_t length;
    char *line = read_line_alloc(stream, &length, nullptr);
    if (line && length && line[length - 1] == '\n') line[length - 1] = '\0';
    return line;
}

static list_node *new_list_node(char *text, list_node *next) {
    auto *node = static_cast<list_node *>(checked_malloc(sizeof(list_node)));
    node->text = text;
    node->next = next;
    return node;
}

// Walks the address of each next field, so an empty list needs no special case. The node stores
// the text pointer itself, not a copy.
void list_append(list_node **head, char *text) {
    while (*head) head = &(*head)->next;
    *head = new_list_node(text, nullptr);
}

void list_prepend(list_node **head, char *text) { *head = new_list_node(text, *head); }

// Variables through which a caller could steer what a privileged run loads or executes.
constexpr const char *unsafe_setuid_vars[] = {
    "ENV",         "BASH_ENV",  "HOME",       "IFS",
    "SHELL",       "LD_LIBRARY_PATH",         "LD_PRELOAD",
    "LD_TRACE_LOADED_OBJECTS", "LD_BIND_NOW", "LD_AOUT_LIBRARY_PATH",
    "LD_AOUT_PRELOAD",         "LD_NOWARN",   "LD_KEEPDIR",
};

int clean_env_for_setuid() {
    // Differing real and effective ids mark a set-uid run; otherwise the environment stays
    // untouched and the result is 0.
    if (getuid() == geteuid()) return 0;
    for (const char *name : unsafe_setuid_vars) unsetenv(name);
    checked_setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin");
    return 1;
}

static unsigned env_size(const char *name) {
    const char *text = getenv(name);
    if (!text) return 0;
    // errno is restored so that query_terminal_size can still hand its caller the error of a
    // failed ioctl.
    int saved = errno;
    errno = 0;
    unsigned value = text_to_ulong(text, nullptr, 10);
    if (errno) value = 0;
    errno = saved;
    return value;
}

// Accepts 2 to 29999; 0, 1 and 30000 all give the fallback.
static unsigned clamp_size(unsigned value, unsigned fallback) {
    return value < 2 || value > 29999 ? fallback : value;
}

int query_terminal_size(int fd, unsigned *width, unsigned *height) {
    // Zeroed first, so a failed ioctl looks like an unknown size and falls through to the
    // environment, then to 80 by 24. Both outputs are set even when the result reports failure.
    struct winsize size {};
    int result = ioctl(fd, TIOCGWINSZ, &size);
    unsigned rows = size.ws_row, columns = size.ws_col;
    if (!rows) rows = env_size("LINES");
    if (!columns) columns = env_size("COLUMNS");
    if (height) *height = clamp_size(rows, 24);
    if (width) *width = clamp_size(columns, 80);
    return result;
}

void apply_stdin_tty_modes(const struct termios *settings) { tcsetattr(0, TCSANOW, settings); }

void set_close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Writes exactly 16 bytes, padding a shorter name with zeros, so the destination needs that much
// room.
void copy_ifname(char *destination, const char *source) { strncpy(destination, source, 16); }

// Takes over buffer, which must be null or a heap block, and may move or free it; only the
// returned pointer is valid afterwards.
char *current_dir_text(char *buffer) {
    size_t size = 192;
    for (;; size += 64) {
        buffer = static_cast<char *>(checked_realloc(buffer, size));
        if (getcwd(buffer, size)) break;
        // ERANGE means the path did not fit, so the loop retries with 64 bytes more; other errors
        // are final.
        if (errno != ERANGE) {
            warn_errno("getcwd");
            free(buffer);
            return nullptr;
        }
    }
    return static_cast<char *>(checked_realloc(buffer, strlen(buffer) + 1));
}

char *read_link_text(const char *path) {
    char *buffer = nullptr;
    for (size_t size = 80;; size += 80) {
        buffer = static_cast<char *>(checked_realloc(buffer, size));
        ssize_t length = readlink(path, buffer, size);
        if (length < 0) {
            int saved = errno;
            free(buffer);
            errno = saved;
            return nullptr;
        }
        // readlink neither terminates nor reports truncation. A result that fills the buffer may
        // be cut short, so an 80-byte target is read again with 160.
        if (static_cast<size_t>(length) < size) {
            buffer[length] = '\0';
            return buffer;
        }
    }
}

char *try_read_link_text(const char *path) {
    char *target = read_link_text(path);
    if (!target)
        warn_msg("%s: cannot read link: %s", path,
                 errno == EINVAL ? "not a symlink" : strerror(errno));
    return target;
}

// Null means success; otherwise the result is a heap copy of the error message.
char *compile_regex(regex_t *compiled, const char *pattern, int flags) {
    int error = regcomp(compiled, pattern, flags);
    if (!error) return nullptr;
    // With no buffer, regerror just reports the size it needs, terminator included.
    size_t size = regerror(error, compiled, nullptr, 0);
    auto *text = static_cast<char *>(checked_malloc(size));
    regerror(error, compiled, text, size);
    return text;
}

void checked_compile_regex(regex_t *compiled, const char *pattern, int flags) {
    if (char *error = compile_regex(compiled, pattern, flags))
        fatal_msg("bad regex '%s': %s", pattern, error);
}

struct hostent *checked_host_lookup(const char *name) {
    // The entry lives in the library's static storage, so a later lookup can overwrite it.
    struct hostent *host = gethostbyname(name);
    if (!host) fatal_msg("%s: %s", name, hstrerror(h_errno));
    return host;
}

// Call before storing element count, and keep the returned pointer. Memory grows only when count
// is a multiple of the chunk: with shift 3 and 4-byte elements, count 0 allocates 9 elements (36
// bytes), 1 to 7 change nothing, and 8 allocates 17. The extra element leaves a zeroed one after
// the last stored.
void *grow_array(void *array, unsigned shift_and_size, unsigned count) {
    unsigned shift = shift_and_size & 0xff;
    size_t element_size = shift_and_size >> 8;
    uint64_t chunk = uint64_t(1) << (shift & 31);
    if (count & (chunk - 1)) return array;
    // On a 32-bit target the byte count must not wrap into a short allocation.
    uint64_t bytes = (count + 1 + chunk) * element_size;
    if (bytes > SIZE_MAX) fatal_msg("memory exhausted");
    array = checked_realloc(array, bytes);
    memset(static_cast<char *>(array) + size_t(count) * element_size, 0,
           size_t(1 + chunk) * element_size);
    return array;
}

int ask_yes_no() {
    char *line = read_line(stdin, nullptr);
    if (!line) return 0;
    // The character is copied out before the line it sits in is freed.
    char first = *skip_blanks(line);
    free(line);
    return first == 'y' || first == 'Y';
}

const char *user_name_or_none(uid_t uid) {
    struct passwd *entry = getpwuid(uid);
    return entry ? entry->pw_name : nullptr;
}

const char *user_name(uid_t uid) {
    const char *name = user_name_or_none(uid);
    return name ? name : uint_to_text(uid);
}

static int compare_texts(const void *a, const void *b) {
    // qsort passes the addresses of the elements, here pointers to char pointers.
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void sort_texts(char **array, unsigned count) { qsort(array, count, sizeof *array, compare_texts); }

// Works on the text alone, without resolving symbolic links: "/a/./b//../c" becomes "/a/c".
// Relative paths are left as they are.
void simplify_abs_path(char *path) {
    if (*path != '/') return;
    // The output is built as "/component" pieces; it never overtakes the reading position.
    char *out = path;
    const char *in = path + 1;
    for (;;) {
        while (*in == '/') in++;
        if (!*in) break;
        const char *end = strchrnul(in, '/');
        size_t length = end - in;
        if (length == 2 && in[0] == '.' && in[1] == '.') {
            // Backs out over the last piece and stops on its slash, which the next piece
            // overwrites. At the root there is nothing to drop, so "/.." ends as "/".
            while (out > path && *--out != '/') {
            }
        } else if (!(length == 1 && in[0] == '.')) {
            *out++ = '/';
            // Source and target share one buffer and may overlap.
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    if (out == path) *out++ = '/';
    *out = '\0';
}

// The caller owns the returned heap string.
char *make_abs_simplified(const char *path) {
    char *result;
    if (*path == '/') {
        result = checked_strdup(path);
    } else {
        char *cwd = current_dir_text(nullptr);
        // Without a current directory (it was removed) the relative path names nothing;
        // joined to "" it would name another file. The warning is already out.
        if (!cwd) exit_failure();
        result = join_path(cwd, path);
        free(cwd);
    }
    simplify_abs_path(result);
    return result;
}

char *skip_blanks(const char *text) {
    while (*text && isspace(static_cast<unsigned char>(*text))) text++;
    return const_cast<char *>(text);
}

char *skip_nonblanks(const char *text) {
    while (*text && !isspace(static_cast<unsigned char>(*text))) text++;
    return const_cast<char *>(text);
}

char *text_to_lower(char *text) {
    for (char *p = text; *p; p++) *p = tolower(static_cast<unsigned char>(*p));
    return text;
}

uint64_t monotonic_microseconds() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) fatal_msg("clock_gettime(MONOTONIC) failed");
    // Seconds are widened before multiplying so that a 32-bit time_t cannot overflow: 2 s and
    // 500999 ns give 2000500.
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}
