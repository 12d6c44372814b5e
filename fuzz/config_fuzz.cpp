// The configuration-line reader with the settings of its users, on arbitrary files.
#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "fuzz/fuzz_support.h"

// Runs cfg_next_line over fuzz bytes held in a memory stream. The first byte picks one of three
// flag and delimiter settings, and the rest serves as the file. open_memory ignores its path and
// returns memory_file, so that must be set before cfg_open is called.
static FILE *memory_file;
static FILE *open_memory(const char *) { return memory_file; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    struct Setting {
        unsigned flags;
        const char *delimiters;
        int max;
    };
    static const Setting settings[] = {
        {cfg_token_limits(0, 4) | CFG_GREEDY_LAST, "#:", 4},
        {cfg_token_limits(1, 1) | CFG_COLLAPSE_DELIMS | CFG_TRIM_LEADING, "# \t", 1},
        {cfg_token_limits(2, 3) | CFG_GREEDY_LAST | CFG_TRIM_LEADING, "# \t", 3},
    };
    const Setting &s = settings[data[0] % 3];
    memory_file = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    // A one-byte input leaves a size of zero, which fmemopen may refuse.
    if (!memory_file) return 0;
    CfgReader *reader = cfg_open("fuzz", open_memory);
    char *tokens[8];
    int n;
    while ((n = cfg_next_line(reader, tokens, s.flags, s.delimiters)) > 0)
        for (int i = 0; i < n; i++)
            if (tokens[i]) (void)*tokens[i];
    cfg_close(reader);
    return 0;
}
