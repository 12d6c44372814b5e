// The tar reader's records and the header reader, shared by the applet, its unit
// tests and the fuzz harness; the actions make one reader serve listing and extraction.
#pragma once
#include <cstdint>
#include <sys/types.h>

struct TarEntry {
    char *name = nullptr;          // member path as used on disk, leading '/' removed
    char *link_target = nullptr;   // symbolic and hard links
    uint64_t size = 0;             // data bytes after the header
    uint32_t uid = 0, gid = 0;
    uint32_t mode = 0;             // 12 permission bits and the type bits of the typeflag
    uint32_t mtime = 0;
    uint64_t device = 0;
};

struct TarPattern {
    const char *text = nullptr;
    bool matched = false;          // some member was taken because of this pattern
};

struct TarReader;
using tar_accept_action = int (*)(TarReader *reader);
using tar_header_action = void (*)(TarReader *reader);
using tar_data_action = void (*)(TarReader *reader);
using tar_skip_action = void (*)(TarReader *reader, uint64_t count);

constexpr uint8_t TAR_SET_TIMES = 0x01;
constexpr uint8_t TAR_MAKE_PARENTS = 0x02;
constexpr uint8_t TAR_REPLACE_OLD = 0x04;
constexpr uint8_t TAR_QUIET = 0x08;
constexpr uint8_t TAR_KEEP_PERMS = 0x40;

// GNU long-name and long-link records beyond this are refused rather than allocated.
constexpr uint64_t TAR_LONG_NAME_MAX = 65536;

struct TarReader {
    tar_accept_action accept_entry = nullptr;
    TarPattern *include_list = nullptr;
    unsigned include_count = 0;
    TarEntry entry;
    tar_header_action on_header = nullptr;
    tar_data_action on_data = nullptr;
    int input = 0;
    uint64_t offset = 0;
    tar_skip_action skip_bytes = nullptr;
    uint8_t extract_flags = 0;
    bool end_seen = false;
    bool stream_input = false;     // seeking failed once: skip by reading
    bool told_name_slash = false;
    bool told_link_slash = false;
    char *long_name = nullptr;
    char *long_link = nullptr;

    // Extraction: the directory everything stays beneath, and the last parent opened.
    int root_fd = -1;
    char *parent_path = nullptr;
    int parent_fd = -1;
    gid_t parent_file_gid = 0, root_file_gid = 0;
    bool root_gid_known = false;
    mode_t umask_bits = 07777;     // the process umask; unknown counts as everything
    bool no_openat2 = false;
    unsigned copy_fallbacks = 0;

    // Read-ahead: headers and small members come out of one read of the archive.
    char *input_buffer = nullptr;
    size_t input_start = 0, input_end = 0;
};

// Fills in the default actions: take every named entry, print nothing, skip the data.
void tar_reader_init(TarReader *reader, int input);
// 0: call again; 1: the archive has ended.
int read_next_header(TarReader *reader);

// The archive input: exact reads ("short read" at a premature end), skips that seek
// where the input allows, and the copy of member data, all through the read-ahead.
void tar_read_exact(TarReader *reader, void *buffer, size_t count);
void tar_skip_by_seek(TarReader *reader, uint64_t count);
void tar_drain_input(TarReader *reader);
// Frees what the reader owns (names, pending records); the descriptors stay open.
void tar_reader_release(TarReader *reader);

bool match_by_components(const char *pattern, const char *name);

// Copies exactly `size` bytes of the archive to `out`, in the kernel where it can.
void tar_copy_data(TarReader *reader, int out, uint64_t size);

// The extraction action (`-x`).
void tar_extract_entry(TarReader *reader);
