// The configuration-line reader, line readers and small shared helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netdb.h>
#include <regex.h>
#include <sys/types.h>
#include <termios.h>

struct CfgReader {
    FILE *stream = nullptr;
    char *line = nullptr;
    unsigned line_number = 0;
};

constexpr unsigned CFG_COLLAPSE_DELIMS = 0x10000;
constexpr unsigned CFG_TRIM_LEADING = 0x20000;
constexpr unsigned CFG_GREEDY_LAST = 0x40000;
constexpr unsigned CFG_FATAL_ON_BAD_LINE = 0x100000;
constexpr unsigned cfg_token_limits(unsigned min, unsigned max) { return (min << 8) | max; }

CfgReader *cfg_open(const char *path, FILE *(*opener)(const char *));
// delimiters: first character is the comment character (NUL for none), the rest split.
int cfg_next_line(CfgReader *parser, char **tokens, unsigned flags, const char *delimiters);
void cfg_close(CfgReader *parser);

char *read_line_alloc(FILE *stream, size_t *length, unsigned *line_counter);
char *read_line(FILE *stream, size_t *length);
char *read_line_chomp(FILE *stream);

struct list_node {
    char *text = nullptr;
    list_node *next = nullptr;
};
void list_append(list_node **head, char *text);
void list_prepend(list_node **head, char *text);

int clean_env_for_setuid();
int query_terminal_size(int fd, unsigned *width, unsigned *height);
void apply_stdin_tty_modes(const struct termios *settings);
void set_close_on_exec(int fd);
void copy_ifname(char *destination, const char *source);
char *current_dir_text(char *buffer);
char *read_link_text(const char *path);
char *try_read_link_text(const char *path);
char *compile_regex(regex_t *compiled, const char *pattern, int flags);
void checked_compile_regex(regex_t *compiled, const char *pattern, int flags);
struct hostent *checked_host_lookup(const char *name);
// shift_and_size: chunk shift in the low byte, element size above it.
void *grow_array(void *array, unsigned shift_and_size, unsigned count);
constexpr unsigned grow_spec(unsigned shift, unsigned element_size) {
    return (element_size << 8) | shift;
}
int ask_yes_no();
const char *user_name_or_none(uid_t uid);
const char *user_name(uid_t uid);
void sort_texts(char **array, unsigned count);
void simplify_abs_path(char *path);
// A relative path in a removed current directory ends the process after the warning.
char *make_abs_simplified(const char *path);
char *skip_blanks(const char *text);
char *skip_nonblanks(const char *text);
char *text_to_lower(char *text);
uint64_t monotonic_microseconds();
