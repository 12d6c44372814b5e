// wget: fetch one URL over HTTP/1.1 or passive FTP into a file or standard output.
// The file name comes only from the URL given; redirections never choose where data lands.
#include "net/wget.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/config.h"
#include "core/confine.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "net/address.h"

namespace {

// Bits of the option letters "csqO:P:Y:U:t:T:", in order.
constexpr uint32_t OPT_c = 1u << 0;
constexpr uint32_t OPT_s = 1u << 1;
constexpr uint32_t OPT_q = 1u << 2;
constexpr uint32_t OPT_O = 1u << 3;
constexpr uint32_t OPT_P = 1u << 4;

constexpr char header_names[] = "content-length\0transfer-encoding\0chunked\0location\0";
enum HeaderIndex { HDR_CONTENT_LENGTH, HDR_TRANSFER_ENCODING, HDR_CHUNKED, HDR_LOCATION };

constexpr size_t LINE_BUFFER = 512;
constexpr size_t FTP_LINE_BUFFER = FTP_REPLY_BUFFER;  // 509 characters
// Large enough that the C library reads the socket straight into it, past its own buffer.
constexpr size_t BODY_BUFFER = 16384;
constexpr int REDIRECTION_BUDGET = 5;
constexpr char ANONYMOUS_LOGIN[] = "anonymous:omnibin@";

struct UrlParts {
    char *path = nullptr;
    char *user = nullptr;
    char *host = nullptr;
    uint16_t port = 0;
    bool is_ftp = false;
};

// Length of a server text up to its first control character.
size_t shown_length(const char *text) {
    size_t n = 0;
    while (text[n] && static_cast<unsigned char>(text[n]) >= ' ' && text[n] != 0x7f) n++;
    return n;
}

// A server text as it may be shown: up to its first control character.
char *shown(const char *text) { return checked_strndup(text, shown_length(text)); }

// A URL as it may be shown: its password, if it carries one, is masked.
char *shown_url(const char *text) {
    char *url = shown(text);
    char *authority = strstr(url, "://");
    if (!authority) return url;
    authority += 3;
    size_t length = strcspn(authority, "/?#");
    char *at = static_cast<char *>(memrchr(authority, '@', length));
    char *colon = at ? static_cast<char *>(memchr(authority, ':', at - authority)) : nullptr;
    if (!colon) return url;
    *colon = '\0';
    char *masked = checked_asprintf("%s:***%s", url, at);
    free(url);
    return masked;
}

// One line of at most size - 1 characters, its line feed kept; the rest of a longer
// line is read and dropped so that it cannot pose as the next line. False at end of stream.
bool read_bounded_line(FILE *stream, char *buffer, size_t size) {
    size_t n = 0;
    int c = EOF;
    while (n + 1 < size && (c = getc(stream)) != EOF) {
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    if (n == 0) return false;
    if (buffer[n - 1] != '\n' && n + 1 == size)
        while ((c = getc(stream)) != EOF && c != '\n') {
        }
    return true;
}

void split_url(const char *text, UrlParts *parts) {
    const char *rest;
    if (strncmp(text, "http://", 7) == 0) {
        rest = text + 7;
        parts->port = port_from_text("http", "tcp", 80);
        parts->is_ftp = false;
    } else if (strncmp(text, "ftp://", 6) == 0) {
        rest = text + 6;
        parts->port = port_from_text("ftp", "tcp", 21);
        parts->is_ftp = true;
    } else {
        fatal_msg("not an http or ftp url: %s", shown_url(text));
    }
    size_t host_length = strcspn(rest, "/?#");
    const char *mark = rest + host_length;
    // A query or fragment right after the host is part of the path; a '/' is not.
    parts->path = checked_strdup(*mark == '/' ? mark + 1 : mark);
    char *host = checked_strndup(rest, host_length);
    parts->user = nullptr;
    if (char *at = strrchr(host, '@')) {
        *at = '\0';
        parts->user = host;
        host = checked_strdup(at + 1);
    }
    parts->host = host;
}

// "[fe80::1%eth0]:80" names its zone for connecting, but the Host header must not carry it.
void drop_zone_index(char *host) {
    if (host[0] != '[') return;
    char *percent = strchr(host, '%');
    char *close = strchr(host, ']');
    if (!percent || !close || percent > close || (close[1] != ':' && close[1] != '\0')) return;
    memmove(percent, close, strlen(close) + 1);
}

char *output_name(uint32_t opts, char *out_option, const char *dir, const UrlParts &target) {
    if (opts & OPT_O) return out_option;
    char *name = last_path_part(target.path);
    if (!*name || *name == '/') name = const_cast<char *>("index.html");
    return (opts & OPT_P) ? join_path(dir, name) : name;
}

// --- HTTP ---------------------------------------------------------------------------

// False when the head is over; otherwise name (lower case) and value of one header.
// A head cut off before its empty line is incomplete: its last header may be cut too.
bool read_header_line(FILE *stream, char *buffer, char **name, char **value) {
    if (!read_bounded_line(stream, buffer, LINE_BUFFER))
        fatal_msg("connection closed prematurely");
    char *p = buffer;
    while (*p == '\r') p++;
    if (p[0] == '\n' && p[1] == '\0') return false;
    *name = p;
    for (; isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.'; p++)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    if (*p != ':') fatal_msg("bad header line: %s", shown(buffer));
    *p++ = '\0';
    while (*p == ' ' || *p == '\t') p++;
    *value = p;
    p[strcspn(p, "\r\n")] = '\0';
    size_t length = strlen(p);
    while (length && (p[length - 1] == ' ' || p[length - 1] == '\t')) p[--length] = '\0';
    return true;
}

// Sizes are 64-bit: a length the signed 64-bit counter cannot hold is garbage.
bool parse_length(const char *text, int64_t *length) {
    uint64_t value = text_to_ullong(text, nullptr, 10);
    if (errno || value > static_cast<uint64_t>(INT64_MAX)) return false;
    *length = static_cast<int64_t>(value);
    return true;
}

// atoi's reading of the status code, without its undefined overflow.
int status_number(const char *text) {
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

bool status_accepted(int status, uint64_t resume_offset) {
    return status == 200 || status == 204 || (status >= 300 && status <= 303) ||
           (status == 206 && resume_offset != 0);
}

// Leading hexadecimal number of a chunk-size line; what follows (extensions) is ignored.
int64_t read_chunk_size(FILE *stream) {
    char line[LINE_BUFFER];
    if (!read_bounded_line(stream, line, sizeof line)) fatal_msg("connection closed prematurely");
    const char *p = skip_blanks(line);
    const char *digits = p;
    uint64_t value = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); p++) {
        unsigned c = static_cast<unsigned char>(*p);
        unsigned digit = isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        if (value > (static_cast<uint64_t>(INT64_MAX) >> 4)) value = UINT64_MAX;
        else value = (value << 4) | digit;
    }
    // A line without a size is no last chunk: taking it for 0 would pass a cut body as whole.
    if (p == digits || *p == '-' || *p == '+' || value > static_cast<uint64_t>(INT64_MAX))
        fatal_msg("chunk size %s is garbage", shown(line));
    return static_cast<int64_t>(value);
}

}  // namespace

void read_http_head(FILE *stream, uint64_t resume_offset, WgetTransfer *t) {
    char line[LINE_BUFFER];
    for (;;) {
        if (!read_bounded_line(stream, line, sizeof line)) fatal_msg("no response from server");
        t->status = status_number(skip_blanks(skip_nonblanks(line)));
        if (t->status != 0 && t->status != 100) break;
        char *name, *value;
        while (read_header_line(stream, line, &name, &value)) {
        }
    }
    if (!status_accepted(t->status, resume_offset))
        fatal_msg("server returned error: %s", shown(line));
    char *name, *value;
    bool have_length = false;
    while (read_header_line(stream, line, &name, &value)) {
        switch (word_index_in_list(header_names, name)) {
        case HDR_CONTENT_LENGTH: {
            int64_t length;
            // Two different lengths leave no way to tell where the body ends.
            if (!parse_length(value, &length) || (have_length && length != t->content_length))
                fatal_msg("content-length %s is garbage", shown(value));
            t->content_length = length;
            have_length = true;
            t->length_known = true;
            break;
        }
        case HDR_TRANSFER_ENCODING:
            if (strcmp(text_to_lower(value), "chunked") != 0)
                fatal_msg("transfer encoding '%s' is not supported", shown(value));
            t->chunked = true;
            t->length_known = true;
            break;
        case HDR_LOCATION:
            if (t->status > 299) {
                // Control characters have no place in a URL; cut, they would choose another
                // resource, and the host text is shown on the terminal.
                if (value[shown_length(value)])
                    fatal_msg("bad header line: %s: %s", name, shown(value));
                // The rest of the head is still read: only a whole head is followed.
                if (!t->location) t->location = checked_strdup(value);
            }
            break;
        default:
            break;
        }
    }
}

void copy_body(FILE *stream, int out_fd, WgetTransfer *t) {
    char buffer[BODY_BUFFER];
    if (t->chunked) t->content_length = read_chunk_size(stream);
    while (!t->chunked || t->content_length != 0) {
        while (t->content_length > 0 || !t->length_known) {
            size_t want = sizeof buffer;
            if (t->length_known && t->content_length < static_cast<int64_t>(want))
                want = static_cast<size_t>(t->content_length);
            size_t n;
            do {
                clearerr(stream);
                errno = 0;
                n = fread(buffer, 1, want, stream);
            } while (n == 0 && ferror(stream) && errno == EINTR);
            if (n == 0) {
                if (ferror(stream)) fatal_msg("read error");
                // A known length that did not arrive is a failed download, not a short file.
                if (t->length_known) fatal_msg("connection closed prematurely");
                return;
            }
            checked_write(out_fd, buffer, n);
            if (t->length_known) t->content_length -= static_cast<int64_t>(n);
        }
        if (!t->chunked) return;
        char line[LINE_BUFFER];
        if (!read_bounded_line(stream, line, sizeof line))
            fatal_msg("connection closed prematurely");
        t->content_length = read_chunk_size(stream);
    }
}

namespace {

struct Fetch {
    uint32_t opts = 0;
    UrlParts target;
    UrlParts server;
    bool use_proxy = false;
    const char *agent = "Wget";
    char *name = nullptr;
    int out_fd = -1;
    uint64_t resume_offset = 0;
    FileHelper opener;  // creates the output file once the head has been accepted
    WgetTransfer transfer;
};

FILE *stream_over(int fd) {
    FILE *stream = fdopen(fd, "r");
    if (!stream) fatal_errno("fdopen");
    return stream;
}

FILE *send_http_request(const host_address *address, Fetch &f) {
    int fd = open_tcp_to(address);
    FILE *stream = stream_over(fd);
    char *request;
    if (f.use_proxy)
        request = checked_asprintf("GET %stp://%s/%s HTTP/1.1\r\n", f.target.is_ftp ? "f" : "ht",
                                   f.target.host, f.target.path);
    else
        request = checked_asprintf("GET /%s HTTP/1.1\r\n", f.target.path);
    char *head = checked_asprintf("%sHost: %s\r\nUser-Agent: %s\r\n", request, f.target.host,
                                  f.agent);
    free(request);
    if (f.resume_offset) {
        request = checked_asprintf("%sRange: bytes=%llu-\r\n", head,
                                   static_cast<unsigned long long>(f.resume_offset));
        free(head);
        head = request;
    }
    request = checked_asprintf("%s\r\n", head);
    free(head);
    checked_write(fd, request, strlen(request));
    free(request);
    return stream;
}

// The server ignored the resume request and sends the whole file: start the file over
// rather than append a second copy after the part already there.
void restart_output(Fetch &f) {
    if (!f.resume_offset || f.out_fd < 0) return;
    if (ftruncate(f.out_fd, 0) != 0) fatal_errno("can't open '%s'", f.name);
    checked_lseek(f.out_fd, 0, SEEK_SET);
    f.resume_offset = 0;
}

int output_flags(const Fetch &f) {
    int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!(f.opts & OPT_O)) flags |= O_EXCL;
    return flags;
}

void open_output(Fetch &f) {
    if (f.out_fd >= 0) return;
    f.out_fd = ask_file_helper(&f.opener);
    if (f.out_fd < 0) fatal_errno("can't open '%s'", f.name);
}

}  // namespace

// --- FTP ----------------------------------------------------------------------------

// Reads to the final line of a reply ("ddd text"); returns its code, line holds it.
int read_ftp_reply(FILE *stream, char *line) {
    for (;;) {
        errno = 0;
        if (!read_bounded_line(stream, line, FTP_LINE_BUFFER))
            fatal_errno("error getting response");
        size_t length = strlen(line);
        if (length && line[length - 1] == '\n') line[--length] = '\0';
        if (length && line[length - 1] == '\r') line[--length] = '\0';
        if (length >= 4 && isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') break;
    }
    line[3] = '\0';
    int code = parse_nonneg_int(line);
    line[3] = ' ';
    return code;
}

namespace {

int ftp_command(int fd, FILE *stream, const char *command, const char *argument, char *line) {
    char *text = checked_asprintf("%s%s\r\n", command, argument ? argument : "");
    checked_write(fd, text, strlen(text));
    free(text);
    return read_ftp_reply(stream, line);
}

}  // namespace

// The data port from "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
uint16_t passive_port(char *line) {
    char whole[FTP_LINE_BUFFER];
    strcpy(whole, line);
    // The numbers' own diagnostics show them: nothing past a control character is read.
    line[shown_length(line)] = '\0';
    if (char *close = strrchr(line, ')')) *close = '\0';
    char *comma = strrchr(line, ',');
    if (!comma) fatal_msg("bad response to %s: %s", "PASV", shown(whole));
    uint32_t low = parse_uint_range(comma + 1, 0, 255);
    *comma = '\0';
    comma = strrchr(line, ',');
    if (!comma) fatal_msg("bad response to %s: %s", "PASV", shown(whole));
    uint32_t high = parse_uint_range(comma + 1, 0, 255);
    return static_cast<uint16_t>(high * 256 + low);
}

namespace {

int ftp_fetch(const host_address *address, Fetch &f) {
    char line[FTP_LINE_BUFFER];
    WgetTransfer &t = f.transfer;
    char *login = checked_strdup(f.target.user ? f.target.user : ANONYMOUS_LOGIN);
    int control = open_tcp_to(address);
    FILE *replies = stream_over(control);
    if (read_ftp_reply(replies, line) != 220) fatal_msg("%s", shown(line + 4));
    char *password = strchr(login, ':');
    if (password) *password++ = '\0';
    int code = ftp_command(control, replies, "USER ", login, line);
    if (code == 331) code = ftp_command(control, replies, "PASS ", password ? password : "", line);
    if (code != 230) fatal_msg("ftp login: %s", shown(line + 4));
    ftp_command(control, replies, "TYPE I", nullptr, line);
    if (ftp_command(control, replies, "SIZE ", f.target.path, line) == 213) {
        if (!parse_length(line + 4, &t.content_length)) fatal_msg("SIZE value is garbage");
        t.length_known = true;
    }
    if (ftp_command(control, replies, "PASV", nullptr, line) != 227)
        fatal_msg("bad response to %s: %s", "PASV", shown(line));
    // The data connection goes to the server already connected, whatever address the
    // reply names: a reply must not send the client to some third host.
    host_address data_address = *address;
    uint16_t port = htons(passive_port(line));
    if (data_address.address.sa.sa_family == AF_INET)
        data_address.address.sin.sin_port = port;
    else
        data_address.address.sin6.sin6_port = port;
    int data = open_tcp_to(&data_address);
    if (f.resume_offset) {
        char offset[24];
        snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(f.resume_offset));
        if (ftp_command(control, replies, "REST ", offset, line) == 350)
            t.content_length -= static_cast<int64_t>(f.resume_offset);
        else
            restart_output(f);
    }
    if (ftp_command(control, replies, "RETR ", f.target.path, line) > 150)
        fatal_msg("bad response to %s: %s", "RETR", shown(line));
    if (f.opts & OPT_s) return 0;
    open_output(f);
    FILE *body = stream_over(data);
    copy_body(body, f.out_fd, &t);
    fclose(body);
    if (read_ftp_reply(replies, line) != 226) fatal_msg("ftp error: %s", shown(line + 4));
    ftp_command(control, replies, "QUIT", nullptr, line);
    return 0;
}

// --- the fetch ----------------------------------------------------------------------

void choose_server(Fetch &f, const char *proxy_switch) {
    if (!proxy_switch || strcmp(proxy_switch, "off") != 0) {
        const char *proxy = getenv(f.target.is_ftp ? "ftp_proxy" : "http_proxy");
        if (proxy && *proxy) {
            split_url(proxy, &f.server);
            f.use_proxy = true;
            return;
        }
    }
    f.server.host = checked_strdup(f.target.host);
    f.server.port = f.target.port;
}

host_address *look_up_server(const Fetch &f) {
    host_address *address = resolve_any_host(f.server.host, f.server.port);
    if (!(f.opts & OPT_q)) {
        char *numeric = address_to_numeric_host_port(&address->address.sa);
        fprintf(stderr, "Connecting to %s (%s)\n", f.server.host, numeric ? numeric : "?");
        free(numeric);
    }
    return address;
}

int http_fetch(host_address *address, Fetch &f) {
    WgetTransfer &t = f.transfer;
    int budget = REDIRECTION_BUDGET;
    for (;;) {
        FILE *stream = send_http_request(address, f);
        read_http_head(stream, f.resume_offset, &t);
        if (!t.location) {
            if (f.opts & OPT_s) return 0;
            if (t.status == 200) restart_output(f);
            open_output(f);
            copy_body(stream, f.out_fd, &t);
            return 0;
        }
        if (--budget == 0) fatal_msg("too many redirections");
        fclose(stream);
        t.chunked = false;
        t.length_known = false;
        char *location = t.location;
        t.location = nullptr;
        if (location[0] == '/') {
            f.target.path = location + 1;
            continue;
        }
        split_url(location, &f.target);
        if (f.use_proxy) continue;
        f.server.host = f.target.host;
        f.server.port = f.target.port;
        free(address);
        address = look_up_server(f);
        if (f.target.is_ftp) return ftp_fetch(address, f);
    }
}

}  // namespace

int wget_main(int, char **argv) {
    Fetch f;
    char *out_option = nullptr, *dir = nullptr, *proxy_switch = nullptr, *agent = nullptr;
    char *ignored = nullptr;
    f.opts = PARSE_APPLET_OPTIONS(argv, OPTS_WGET, &out_option, &dir, &proxy_switch, &agent,
                                  &ignored, &ignored);
    if (agent) f.agent = agent;
    split_url(argv[optind], &f.target);
    choose_server(f, proxy_switch);
    drop_zone_index(f.target.host);

    f.name = output_name(f.opts, out_option, dir, f.target);
    if ((f.opts & OPT_O) && strcmp(f.name, "-") == 0) {
        f.out_fd = 1;
        f.opts &= ~OPT_c;
    }
    if (f.opts & OPT_c) {
        f.out_fd = open(f.name, O_WRONLY);
        if (f.out_fd >= 0)
            f.resume_offset = static_cast<uint64_t>(checked_lseek(f.out_fd, 0, SEEK_END));
    }

    // The file is created only after a good head, when the confined process could no
    // longer create it; a helper started now does that one open and nothing else.
    if (f.out_fd < 0 && !(f.opts & OPT_s)) f.opener = start_file_helper(f.name, output_flags(f));

    host_address *address = look_up_server(f);
    confine_process(ConfineProfile::wget);
    if (!f.use_proxy && f.target.is_ftp) return ftp_fetch(address, f);
    return http_fetch(address, f);
}
