// cut: print selected bytes, characters or delimited fields of every input line.
// Each position is printed once and in input order, whatever the order of the list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/stdout_buffer.h"

namespace {

// Bits of the option letters "b:c:f:d:sn", in order.
constexpr uint32_t OPT_b = 1u << 0;
constexpr uint32_t OPT_c = 1u << 1;
constexpr uint32_t OPT_f = 1u << 2;
constexpr uint32_t OPT_d = 1u << 3;
constexpr uint32_t OPT_s = 1u << 4;

// Real ends are 0 or more, so -1 cannot be mistaken for one.
constexpr int32_t SINGLE_POSITION = -1;
constexpr int32_t OPEN_END = 2147483647;
constexpr int32_t OPEN_END_ZERO = 2147483646;  // written as N-0
constexpr char ONLY_ON_FIELDS[] = " only when operating on fields";
constexpr size_t READ_BLOCK = 128 * 1024;
constexpr size_t WRITE_BLOCK = 64 * 1024;

// A list item: 0-based start and end; end SINGLE_POSITION for one position.
struct CutRange {
    int32_t start;
    int32_t end;
};

// The list as disjoint, ascending, inclusive spans: what every line is cut by.
struct Span {
    uint32_t first;
    uint32_t last;
};

// Options and spans are set before the first input is read and then stay fixed; the buffer is kept
// from one input to the next at its grown size.
struct CutState {
    uint32_t opts = 0;
    char delimiter = '\t';
    Span *spans = nullptr;
    unsigned span_count = 0;
    bool failed = false;
    char *buffer = nullptr;
    size_t capacity = 0;
};

constinit CutState c;

// The result is not looked at: a failed write stays recorded in stdout until check_stdout_written.
void put_text(const char *text, size_t length) { fwrite_unlocked(text, 1, length, stdout); }

int32_t list_number(const char *text) { return parse_nonneg_int(text); }

// Turns a 1-based item into a 0-based range, overwriting the dash in place: "3-5" gives {2, 4},
// "-3" gives {0, 2}, "4-" gives {3, OPEN_END} and "4" gives {3, SINGLE_POSITION}. A start of 0 is
// taken as 1.
CutRange parse_item(char *item) {
    CutRange r{0, SINGLE_POSITION};
    char *dash = strchr(item, '-');
    if (dash) *dash = '\0';
    if (*item) {
        int32_t n = list_number(item);
        r.start = n ? n - 1 : 0;
    }
    if (!dash) return r;
    if (!dash[1]) {
        r.end = OPEN_END;
    } else {
        int32_t m = list_number(dash + 1);
        r.end = m ? m - 1 : OPEN_END_ZERO;
    }
    if (r.end == r.start) r.end = SINGLE_POSITION;
    return r;
}

// Items with equal starts may come in either order, since build_spans keeps the larger end.
int by_start(const void *a, const void *b) {
    int32_t x = static_cast<const CutRange *>(a)->start;
    int32_t y = static_cast<const CutRange *>(b)->start;
    return (x > y) - (x < y);
}

// Sorted by start, a range only ever adds positions at or after those already printed,
// so overlapping and touching ranges can be joined once instead of marking every line.
void build_spans(CutRange *ranges, unsigned count) {
    qsort(ranges, count, sizeof *ranges, by_start);
    // A range adds at most one span, so count entries are enough.
    c.spans = static_cast<Span *>(checked_malloc(count * sizeof(Span)));
    for (unsigned i = 0; i < count; i++) {
        uint32_t first = ranges[i].start;
        uint32_t last = ranges[i].end == SINGLE_POSITION ? first : uint32_t(ranges[i].end);
        // A reversed range such as "5-3" selects nothing and is dropped without an error. Single
        // positions are excluded from the test because their end of -1 is below every start.
        if (ranges[i].end != SINGLE_POSITION && ranges[i].end < ranges[i].start) continue;
        Span *prev = c.span_count ? &c.spans[c.span_count - 1] : nullptr;
        // Touching ranges join as well: "1-3,4-6" is 0..2 and 3..5, which becomes 0..5.
        if (prev && uint64_t(first) <= uint64_t(prev->last) + 1) {
            // A range inside the previous one, as in "1-9,2-3", must not shorten it.
            if (last > prev->last) prev->last = last;
        } else {
            c.spans[c.span_count++] = Span{first, last};
        }
    }
}

void parse_list(const char *text) {
    // Both strtok_r and parse_item write NULs into the text, so they get a copy.
    char *list = checked_strdup(text);
    CutRange *ranges = nullptr;
    unsigned count = 0;
    char *save = nullptr;
    // strtok_r skips empty items: "1,,3" holds two, and a list of commas alone holds none and ends
    // in the error below.
    for (char *item = strtok_r(list, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        ranges = static_cast<CutRange *>(grow_array(ranges, grow_spec(4, sizeof(CutRange)), count));
        ranges[count++] = parse_item(item);
    }
    if (!count) fatal_msg("missing list of positions");
    build_spans(ranges, count);
    free(ranges);
    free(list);
}

void cut_positions(const char *line, size_t length) {
    // Spans ascend, so the first one that starts past the line ends the loop. An empty line prints
    // just its newline.
    for (unsigned i = 0; i < c.span_count && c.spans[i].first < length; i++) {
        // The loop condition guarantees length is at least 1 here, so length - 1 cannot wrap.
        size_t last = c.spans[i].last < length ? c.spans[i].last : length - 1;
        put_text(line + c.spans[i].first, last - c.spans[i].first + 1);
    }
    putc_unlocked('\n', stdout);
}

// Printed fields that are neighbours in the line are written as one piece with their
// delimiters; a delimiter goes between pieces.
void cut_fields(const char *line, size_t length) {
    const char *end = line + length;
    // The selected run not yet written. With ':' and fields 1, 2 and 4, "a:b:c:d" is held as
    // "a:b", which is written once "d" starts a new piece, giving "a:b:d".
    const char *piece = nullptr, *piece_end = nullptr;
    bool printed = false;
    unsigned i = 0;
    const char *field = line;
    for (uint32_t index = 0;; index++) {
        while (i < c.span_count && c.spans[i].last < index) i++;
        if (i == c.span_count) break;
        // After a trailing delimiter, field equals end and the search covers zero bytes, so the
        // empty last field is still handled.
        const char *field_end = static_cast<const char *>(memchr(field, c.delimiter, end - field));
        if (index >= c.spans[i].first) {
            if (c.spans[i].last == uint32_t(OPEN_END) || c.spans[i].last == uint32_t(OPEN_END_ZERO))
                field_end = nullptr;  // everything from here on is printed
            const char *stop = field_end ? field_end : end;
            // Only the one delimiter lies between the two fields, so the piece can be extended
            // over it.
            if (piece && piece_end == field - 1) {
                piece_end = stop;
            } else {
                if (piece) {
                    if (printed) putc_unlocked(c.delimiter, stdout);
                    put_text(piece, piece_end - piece);
                    printed = true;
                }
                piece = field, piece_end = stop;
            }
        }
        if (!field_end) break;
        field = field_end + 1;
    }
    // The last piece is still waiting here, as pieces are written only when a later one begins.
    if (piece) {
        if (printed) putc_unlocked(c.delimiter, stdout);
        put_text(piece, piece_end - piece);
    }
    putc_unlocked('\n', stdout);
}

// Both the number and the spans count from 0.
bool line_number_selected(uint64_t number) {
    for (unsigned i = 0; i < c.span_count && c.spans[i].first <= number; i++)
        if (number <= c.spans[i].last) return true;
    return false;
}

// line[length] is its newline.
void cut_line(const char *line, size_t length, uint64_t number) {
    // Bytes and characters share this path, so a character is one byte.
    if (!(c.opts & OPT_f)) return cut_positions(line, length);
    // Has to come before the search below: no line contains a newline, so each would count as
    // undelimited. Here the lines themselves are the fields.
    if (c.delimiter == '\n') {
        if (line_number_selected(number)) put_text(line, length + 1);
    } else if (!memchr(line, c.delimiter, length)) {
        if (!(c.opts & OPT_s)) put_text(line, length + 1);
    } else {
        cut_fields(line, length);
    }
}

// Large reads; a last line without a newline is cut as if it had one.
void cut_stream(FILE *stream, const char *name) {
    // Reads go straight to the descriptor, past any stdio buffering of the stream.
    int fd = fileno(stream);
    size_t kept = 0;
    uint64_t number = 0;
    if (!c.buffer) c.buffer = static_cast<char *>(checked_malloc(c.capacity = READ_BLOCK));
    for (;;) {
        // One byte always stays free for the newline added at end of input. Without growing, a
        // full buffer would ask for 0 bytes and the result would look like end of input.
        if (kept + 1 >= c.capacity) {
            // On a 32-bit board a line past 2 GiB would wrap the size to 0: fail instead.
            c.capacity = c.capacity * 2 > c.capacity ? c.capacity * 2 : SIZE_MAX;
            c.buffer = static_cast<char *>(checked_realloc(c.buffer, c.capacity));
        }
        ssize_t n = read_retry(fd, c.buffer + kept, c.capacity - 1 - kept);
        if (n < 0) {
            warn_errno("%s", name);
            c.failed = true;
            break;
        }
        if (n == 0) {
            if (kept) {
                c.buffer[kept] = '\n';
                cut_line(c.buffer, kept, number);
            }
            break;
        }
        char *line = c.buffer, *end = c.buffer + kept + n;
        // Only the new bytes are searched, since the kept part is known to hold no newline.
        char *nl = static_cast<char *>(memchr(c.buffer + kept, '\n', n));
        while (nl) {
            cut_line(line, nl - line, number++);
            line = nl + 1;
            nl = static_cast<char *>(memchr(line, '\n', end - line));
        }
        kept = end - line;
        // The unfinished line moves to the front, where the next read continues it; source and
        // target may overlap.
        memmove(c.buffer, line, kept);
        check_stdout_written();
    }
    close_input_stream(stream);
}

}  // namespace

int cut_main(int, char **argv) {
    char *list = nullptr, *delimiter = nullptr;
    // The three list options store into the same pointer, so only the option bits tell which kind
    // was asked for.
    c.opts = PARSE_APPLET_OPTIONS(argv, OPTS_CUT, &list, &list, &list, &delimiter);
    argv += optind;
    if (!(c.opts & (OPT_b | OPT_c | OPT_f)))
        fatal_msg("expected a list of bytes, characters, or fields");
    if (c.opts & OPT_d) {
        // An empty argument passes this test and makes NUL the delimiter.
        if (delimiter[0] && delimiter[1]) fatal_msg("the delimiter must be a single character");
        c.delimiter = delimiter[0];
    }
    if (!(c.opts & OPT_f)) {
        if (c.opts & OPT_s)
            fatal_msg("suppressing non-delimited lines makes sense%s", ONLY_ON_FIELDS);
        if (c.delimiter != '\t') fatal_msg("a delimiter may be specified%s", ONLY_ON_FIELDS);
    }
    parse_list(list);
    enlarge_stdout_buffer(WRITE_BLOCK);

    static char standard_input[] = "-";
    static char *no_files[] = {standard_input, nullptr};
    if (!*argv) argv = no_files;
    for (; *argv; argv++) {
        FILE *stream = try_fopen_input(*argv);
        if (!stream) {
            // An input that cannot be opened does not stop the others; it only turns the exit
            // status to 1.
            c.failed = true;
            continue;
        }
        cut_stream(stream, *argv);
    }
    check_stdout_written();
    flush_out_then_exit(c.failed ? 1 : 0);
}
