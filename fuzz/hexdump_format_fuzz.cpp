// Fuzzes the hexdump format compiler: any bytes, cut into one or more format strings at
// newlines, must compile or be rejected without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "textutils/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Formats arrive as C strings; a NUL ends the input as it would end an argument.
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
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
        // What the printer relies on: no group consumes more than one block.
        for (format_group *g = state.groups; g; g = g->next) {
            uint64_t used = 0;
            for (format_unit *u = g->first_unit; u; u = u->next) {
                uint64_t per = 0;
                for (print_step *s = u->first_step; s; s = s->next) per += s->byte_count;
                used += per * u->iteration_count;
            }
            if (used > state.block_size) abort();
        }
    } else if (error.code == dump_error_code::none) {
        abort();
    }
    dump_release(&state);
    free(text);
    return 0;
}
