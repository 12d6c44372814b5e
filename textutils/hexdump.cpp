// hexdump: shows the bytes of files or standard input in the layouts of its options
// or of -e/-f format strings; the work is done by the dump engine.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"
#include "textutils/dump.h"

constexpr char END_ADDRESS_7[] = "\"%07.7_Ax\n\"";
constexpr char END_ADDRESS_8[] = "\"%08.8_Ax\n\"";

// The layouts of the letter options: the end-address format first, then its own ones.
struct LayoutOption {
    char letter;
    const char *formats[3];
};
constexpr LayoutOption layout_options[] = {
    {'b', {END_ADDRESS_7, "\"%07.7_ax \" 16/1 \"%03o \" \"\\n\""}},
    {'c', {END_ADDRESS_7, "\"%07.7_ax \" 16/1 \"%3_c \" \"\\n\""}},
    {'d', {END_ADDRESS_7, "\"%07.7_ax \" 8/2 \"  %05u \" \"\\n\""}},
    {'o', {END_ADDRESS_7, "\"%07.7_ax \" 8/2 \" %06o \" \"\\n\""}},
    {'x', {END_ADDRESS_7, "\"%07.7_ax \" 8/2 \"   %04x \" \"\\n\""}},
    {'C',
     {END_ADDRESS_8, "\"%08.8_ax  \" 8/1 \"%02x \" \"  \" 8/1 \"%02x \" ",
      "\"  |\" 16/1 \"%_p\" \"|\\n\""}},
};
constexpr LayoutOption default_layout = {
    0, {END_ADDRESS_7, "\"%07.7_ax \" 8/2 \"%04x \" \"\\n\""}};

static void add_layout(dump_state *state, const LayoutOption &layout) {
    for (const char *format : layout.formats)
        if (format) dump_parse_format(state, format);
}

static void add_format_file(dump_state *state, const char *path) {
    FILE *stream = checked_fopen_read(path);
    // The lines stay allocated: diagnostics quote them after the file is read.
    while (char *line = read_line_chomp(stream)) {
        char *text = skip_blanks(line);
        if (*text && *text != '#') dump_parse_format(state, text);
    }
    // Dumping with half of the formats would pass for a clean result.
    if (close_input_stream(stream)) fatal_errno("%s", path);
}

int hexdump_main(int argc, char **argv) {
    auto *state = static_cast<dump_state *>(checked_malloc(sizeof(dump_state)));
    *state = dump_state{};
    bool formats_given = false;
    int option;
    optind = 0;
    while ((option = getopt(argc, argv, "bcdoxCe:f:n:s:v")) > 0) {
        const LayoutOption *layout = nullptr;
        for (const LayoutOption &l : layout_options)
            if (l.letter == option) layout = &l;
        if (layout) {
            add_layout(state, *layout);
            formats_given = true;
            continue;
        }
        switch (option) {
        case 'e': dump_parse_format(state, optarg), formats_given = true; break;
        case 'f': add_format_file(state, optarg), formats_given = true; break;
        case 'n': state->remaining = parse_nonneg_int(optarg); break;
        case 's':
            state->skip = parse_uint_range_sfx(optarg, 0, 2147483647, hexdump_size_suffixes);
            break;
        case 'v': state->dups_mode = DUPS_SHOW_ALL; break;
        default: print_usage_and_exit();
        }
    }
    if (!formats_given) add_layout(state, default_layout);
    return dump_all_inputs(state, argv + optind);
}
