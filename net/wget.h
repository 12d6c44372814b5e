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

// The FTP reply reading, shared with its fuzz harness too. Lines hold at most 509
// characters: the buffer is FTP_REPLY_BUFFER bytes.
constexpr size_t FTP_REPLY_BUFFER = 510;
// Reads to the final line of a reply ("ddd text"); returns its code, line holds it.
int read_ftp_reply(FILE *stream, char *line);
// The data port from "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; changes line.
uint16_t passive_port(char *line);
