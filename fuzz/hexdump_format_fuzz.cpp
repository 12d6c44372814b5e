// Fuzzes the hexdump format compiler and printer: the bytes up to the first NUL are format
// strings (one per line), the rest is the data they print. Nothing may read or write out
// of bounds, and no group may consume more than one block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "textutils/dump.h"

// Formats that would print gigabytes are correct but too slow to fuzz through.
static bool small_enough(const dump_state &state) {
    if (state.block_size > 4096) return false;
    for (format_group *g = state.groups; g; g = g->next)
        for (format_unit *u = g->first_unit; u; u = u->next) {
            if (u->iteration_count > 4096) return false;
            for (print_step *s = u->first_step; s; s = s->next)
                if (s->conv.width > 256 || s->conv.precision > 256) return false;
        }
    return true;
}

static void print_through(dump_state *state, const uint8_t *data, size_t size) {
    static bool quiet;
    if (!quiet) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        quiet = true;
    }
    int fd = memfd_create("hexdump-data", 0);
    if (fd < 0) return;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return;
    }
    char name[40];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    char *names[] = {name, nullptr};
    dump_all_inputs(state, names);
    close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    size_t text_size = nul ? static_cast<size_t>(nul - data) : size;
    char *text = static_cast<char *>(malloc(text_size + 1));
    memcpy(text, data, text_size);
    text[text_size] = '\0';
    dump_state state;
    dump_error error;
    bool ok = true;
    for (char *line = text, *next; ok && line; line = next) {
        next = strchr(line, '\n');
        if (next) *next++ = '\0';
        ok = dump_try_parse_format(&state, line, &error);
    }
    if (ok) ok = dump_try_prepare(&state, &error);
    if (ok) {
        for (format_group *g = state.groups; g; g = g->next) {
            uint64_t used = 0;
            for (format_unit *u = g->first_unit; u; u = u->next) {
                uint64_t per = 0;
                for (print_step *s = u->first_step; s; s = s->next) per += s->byte_count;
                used += per * u->iteration_count;
            }
            if (used > state.block_size) abort();
        }
        if (nul && small_enough(state)) print_through(&state, nul + 1, size - text_size - 1);
    } else if (error.code == dump_error_code::none) {
        abort();
    }
    dump_release(&state);
    free(text);
    return 0;
}
