// The HTTP response reading of wget, shared with its fuzz harness.
#pragma once
#include <cstdint>
#include <cstdio>

// What the response head tells the body copy.
struct WgetTransfer {
    int status = 0;
    int64_t content_length = 0;  // bytes still expected, or what is left of the chunk
    bool chunked = false;
    bool length_known = false;
    char *location = nullptr;  // set when the head ends in a redirection
};

// Status line and header lines up to the empty line; a redirection sets location (the
// first Location header). Fatal on a missing, refused, malformed or cut-off head.
void read_http_head(FILE *stream, uint64_t resume_offset, WgetTransfer *transfer);
// Copies the body to out_fd; fatal on a read error or a body cut short.
void copy_body(FILE *stream, int out_fd, WgetTransfer *transfer);
