// What an image build takes from its C library with glibc's wording and rules, so that an
// image prints and parses exactly as the development build does: error texts, resolver
// and regular-expression messages, and getopt's argument order (operands after options
// are still seen, unless the option string begins with '+' or POSIXLY_CORRECT is set);
// and byte searches as fast as glibc's. Each definition here takes the place of the C
// library's own at link time.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <regex.h>
#include <unistd.h>

namespace {

// Supplies message texts, the command-line scanner and two byte searches. The message functions
// stand alone: strerror walks a table, while regerror and hstrerror choose in a switch. getopt
// keeps its place between calls in scan and in the public optind, and through exchange it reorders
// the caller's argv so that skipped operands end up behind the options. memmem looks for places
// where the first and last bytes of the needle fit, leaves one-byte needles and its final stretch
// to memchr, and goes over to search_linear once failed compares have used up a budget.
struct ErrorText {
    int number;
    const char *text;
};

// The lookup takes the first line with a matching number, so order carries no meaning. Aliases
// with the same value on Linux, such as EWOULDBLOCK for EAGAIN, need no line of their own.
constexpr ErrorText error_texts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file descriptor"},
    {ECHILD, "No child processes"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {ENOTBLK, "Block device required"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {ETXTBSY, "Text file busy"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Numerical argument out of domain"},
    {ERANGE, "Numerical result out of range"},
    {EDEADLK, "Resource deadlock avoided"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {ENOMSG, "No message of desired type"},
    {EIDRM, "Identifier removed"},
    {ECHRNG, "Channel number out of range"},
    {EL2NSYNC, "Level 2 not synchronized"},
    {EL3HLT, "Level 3 halted"},
    {EL3RST, "Level 3 reset"},
    {ELNRNG, "Link number out of range"},
    {EUNATCH, "Protocol driver not attached"},
    {ENOCSI, "No CSI structure available"},
    {EL2HLT, "Level 2 halted"},
    {EBADE, "Invalid exchange"},
    {EBADR, "Invalid request descriptor"},
    {EXFULL, "Exchange full"},
    {ENOANO, "No anode"},
    {EBADRQC, "Invalid request code"},
    {EBADSLT, "Invalid slot"},
    {EBFONT, "Bad font file format"},
    {ENOSTR, "Device not a stream"},
    {ENODATA, "No data available"},
    {ETIME, "Timer expired"},
    {ENOSR, "Out of streams resources"},
    {ENONET, "Machine is not on the network"},
    {ENOPKG, "Package not installed"},
    {EREMOTE, "Object is remote"},
    {ENOLINK, "Link has been severed"},
    {EADV, "Advertise error"},
    {ESRMNT, "Srmount error"},
    {ECOMM, "Communication error on send"},
    {EPROTO, "Protocol error"},
    {EMULTIHOP, "Multihop attempted"},
    {EDOTDOT, "RFS specific error"},
    {EBADMSG, "Bad message"},
    {EOVERFLOW, "Value too large for defined data type"},
    {ENOTUNIQ, "Name not unique on network"},
    {EBADFD, "File descriptor in bad state"},
    {EREMCHG, "Remote address changed"},
    {ELIBACC, "Can not access a needed shared library"},
    {ELIBBAD, "Accessing a corrupted shared library"},
    {ELIBSCN, ".lib section in a.out corrupted"},
    {ELIBMAX, "Attempting to link in too many shared libraries"},
    {ELIBEXEC, "Cannot exec a shared library directly"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {ERESTART, "Interrupted system call should be restarted"},
    {ESTRPIPE, "Streams pipe error"},
    {EUSERS, "Too many users"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {EDESTADDRREQ, "Destination address required"},
    {EMSGSIZE, "Message too long"},
    {EPROTOTYPE, "Protocol wrong type for socket"},
    {ENOPROTOOPT, "Protocol not available"},
    {EPROTONOSUPPORT, "Protocol not supported"},
    {ESOCKTNOSUPPORT, "Socket type not supported"},
    {EOPNOTSUPP, "Operation not supported"},
    {EPFNOSUPPORT, "Protocol family not supported"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {ENETDOWN, "Network is down"},
    {ENETUNREACH, "Network is unreachable"},
    {ENETRESET, "Network dropped connection on reset"},
    {ECONNABORTED, "Software caused connection abort"},
    {ECONNRESET, "Connection reset by peer"},
    {ENOBUFS, "No buffer space available"},
    {EISCONN, "Transport endpoint is already connected"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {ETOOMANYREFS, "Too many references: cannot splice"},
    {ETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, "Connection refused"},
    {EHOSTDOWN, "Host is down"},
    {EHOSTUNREACH, "No route to host"},
    {EALREADY, "Operation already in progress"},
    {EINPROGRESS, "Operation now in progress"},
    {ESTALE, "Stale file handle"},
    {EUCLEAN, "Structure needs cleaning"},
    {ENOTNAM, "Not a XENIX named type file"},
    {ENAVAIL, "No XENIX semaphores available"},
    {EISNAM, "Is a named type file"},
    {EREMOTEIO, "Remote I/O error"},
    {EDQUOT, "Disk quota exceeded"},
    {ENOMEDIUM, "No medium found"},
    {EMEDIUMTYPE, "Wrong medium type"},
    {ECANCELED, "Operation canceled"},
    {ENOKEY, "Required key not available"},
    {EKEYEXPIRED, "Key has expired"},
    {EKEYREVOKED, "Key has been revoked"},
    {EKEYREJECTED, "Key was rejected by service"},
    {EOWNERDEAD, "Owner died"},
    {ENOTRECOVERABLE, "State not recoverable"},
    {ERFKILL, "Operation not possible due to RF-kill"},
    {EHWPOISON, "Memory page has hardware error"},
};

}  // namespace

char *strerror(int number) {
    if (number == 0) return const_cast<char *>("Success");
    for (const ErrorText &e : error_texts)
        if (e.number == number) return const_cast<char *>(e.text);
    // The longest result, "Unknown error -2147483648", takes 26 bytes with its terminator. The
    // buffer is shared, so the text holds until the next unknown number is looked up.
    static char unknown[32];
    snprintf(unknown, sizeof unknown, "Unknown error %d", number);
    return unknown;
}

size_t regerror(int code, const regex_t *, char *buffer, size_t size) {
    const char *text;
    switch (code) {
    case 0: text = "Success"; break;
    case REG_NOMATCH: text = "No match"; break;
    case REG_BADPAT: text = "Invalid regular expression"; break;
    case REG_ECOLLATE: text = "Invalid collation character"; break;
    case REG_ECTYPE: text = "Invalid character class name"; break;
    case REG_EESCAPE: text = "Trailing backslash"; break;
    case REG_ESUBREG: text = "Invalid back reference"; break;
    case REG_EBRACK: text = "Unmatched [, [^, [:, [., or [="; break;
    case REG_EPAREN: text = "Unmatched ( or \\("; break;
    case REG_EBRACE: text = "Unmatched \\{"; break;
    case REG_BADBR: text = "Invalid content of \\{\\}"; break;
    case REG_ERANGE: text = "Invalid range end"; break;
    case REG_ESPACE: text = "Memory exhausted"; break;
    case REG_BADRPT: text = "Invalid preceding regular expression"; break;
    default: text = "Unknown error"; break;
    }
    // The return value is the room the whole text needs, terminator included, however much was
    // copied. With size 4, "No match" is stored as "No " plus the terminator and 9 is returned;
    // with size 0 the buffer is not touched and may be null.
    size_t length = strlen(text) + 1;
    if (size) {
        size_t n = length < size ? length : size;
        memcpy(buffer, text, n - 1);
        buffer[n - 1] = '\0';
    }
    return length;
}

const char *hstrerror(int code) {
    // Unlike strerror, an unknown code gets a fixed text without its number, so no buffer is
    // needed.
    switch (code) {
    case 0: return "Resolver Error 0 (no error)";
    case HOST_NOT_FOUND: return "Unknown host";
    case TRY_AGAIN: return "Host name lookup failure";
    case NO_RECOVERY: return "Unknown server error";
    case NO_DATA: return "No address associated with name";
    case -1: return "Resolver internal error";
    default: return "Unknown resolver error";
    }
}

char *optarg;
int optind = 1, opterr = 1, optopt;

namespace {

// The scanner's state between calls; optind = 0 starts it afresh.
struct GetoptState {
    // Null or at the terminator means that the next call must take a new word from argv.
    const char *next;  // the rest of the current cluster of option letters
    int first_operand, last_operand;  // operands skipped so far: argv[first..last)
    bool in_order;  // stop at the first operand
    bool operands_as_options;  // return each operand as the argument of option 1
    bool started;
};
GetoptState scan;

// Moves the skipped operands argv[first..last) behind the options argv[last..optind).
void exchange(char **argv) {
    // Swaps the two neighbouring blocks in place, keeping the order within both. Each round puts
    // the shorter block where it belongs and goes on with what is left of the longer one. For {a,
    // b, -x} at 1 to 3, with bottom 1, middle 3 and top 4, the first round gives {-x, b, a} and
    // the second {-x, a, b}.
    int bottom = scan.first_operand, middle = scan.last_operand, top = optind;
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            int len = middle - bottom;
            for (int i = 0; i < len; i++) {
                char *t = argv[bottom + i];
                argv[bottom + i] = argv[top - len + i];
                argv[top - len + i] = t;
            }
            top -= len;
        } else {
            int len = top - middle;
            for (int i = 0; i < len; i++) {
                char *t = argv[bottom + i];
                argv[bottom + i] = argv[middle + i];
                argv[middle + i] = t;
            }
            bottom += len;
        }
    }
    // The operands moved up by the number of option words, and now end right where scanning goes
    // on.
    scan.first_operand += optind - scan.last_operand;
    scan.last_operand = optind;
}

// A lone "-" and an empty word count as operands; "--" does not, and getopt looks for it
// separately.
bool is_operand(const char *word) { return word[0] != '-' || word[1] == '\0'; }

void report(const char *program, const char *what, int letter) {
    char line[512];
    int n = snprintf(line, sizeof line, "%s: %s -- '%c'\n", program, what, letter);
    // snprintf returns the length the full text would have had, so a long program name would
    // otherwise make write read past the array.
    if (n > (int)sizeof line - 1) n = sizeof line - 1;
    if (n > 0 && write(2, line, n) < 0) return;
}

}  // namespace

int getopt(int argc, char *const argv_in[], const char *spec) {
    char **argv = const_cast<char **>(argv_in);
    optarg = nullptr;
    if (argc < 1) return -1;
    // The first call starts from whatever optind the caller left, while 0 forces a restart at word
    // 1. The range of skipped operands begins empty at that word.
    if (optind == 0 || !scan.started) {
        if (optind == 0) optind = 1;
        scan = {};
        scan.first_operand = scan.last_operand = optind;
        scan.operands_as_options = spec[0] == '-';
        // in_order merely turns off the skipping of operands. If the spec starts with '-' and
        // POSIXLY_CORRECT is set too, operands are still returned as option 1.
        scan.in_order = spec[0] == '+' || getenv("POSIXLY_CORRECT");
        scan.started = true;
    }
    if (spec[0] == '-' || spec[0] == '+') spec++;
    bool quiet = spec[0] == ':';

    if (!scan.next || !*scan.next) {
        // The caller may have moved optind back between calls; the skipped range must not reach
        // past it.
        if (scan.last_operand > optind) scan.last_operand = optind;
        if (scan.first_operand > optind) scan.first_operand = optind;
        if (!scan.in_order && !scan.operands_as_options) {
            // Options read since the last skipped operand are first moved in front of the
            // operands. With spec "x" and words a -x b, the first call skips a and returns x; the
            // second reorders to -x a b, skips b as well, and finishes with optind at 2, the place
            // of a.
            if (scan.first_operand != scan.last_operand && scan.last_operand != optind)
                exchange(argv);
            else if (scan.last_operand != optind)
                scan.first_operand = optind;
            while (optind < argc && is_operand(argv[optind])) optind++;
            scan.last_operand = optind;
        }
        // "--" is moved ahead of the skipped operands like an option, and everything after it
        // joins them unread: a -- b becomes -- a b, with optind finally at a.
        if (optind != argc && strcmp(argv[optind], "--") == 0) {
            optind++;
            if (scan.first_operand != scan.last_operand && scan.last_operand != optind)
                exchange(argv);
            else if (scan.first_operand == scan.last_operand)
                scan.first_operand = optind;
            scan.last_operand = argc;
            optind = argc;
        }
        if (optind == argc) {
            // Moving back to the first skipped operand lets the caller find the operands in
            // argv[optind..argc).
            if (scan.first_operand != scan.last_operand) optind = scan.first_operand;
            return -1;
        }
        // Reached with an operand only when skipping is off: either scanning stops with optind on
        // it, or it is handed out as the argument of option 1.
        if (is_operand(argv[optind])) {
            if (!scan.operands_as_options) return -1;
            optarg = argv[optind++];
            return 1;
        }
        scan.next = argv[optind] + 1;
    }

    // Without the cast, a byte 0xFF could come back as -1 where char is signed and look like the
    // end of the options.
    int c = (unsigned char)*scan.next++;
    const char *at = strchr(spec, c);
    // After the last letter of a word optind already points to the next word. The argument
    // handling below relies on this.
    if (!*scan.next) optind++;
    // ':' and ';' are not accepted as letters even though strchr may find them in the spec. The
    // rest of the cluster is still read by later calls.
    if (!at || c == ':' || c == ';') {
        if (opterr && !quiet) report(argv[0], "invalid option", c);
        optopt = c;
        return '?';
    }
    if (at[1] == ':') {
        if (at[2] == ':') {
            // An optional argument must be attached: "-xfoo" yields foo, but "-x foo" leaves
            // optarg null and foo unread. The word was not finished above, so optind has to move
            // here.
            if (*scan.next) {
                optarg = const_cast<char *>(scan.next);
                optind++;
            }
        } else if (*scan.next) {
            optarg = const_cast<char *>(scan.next);
            optind++;
        } else if (optind == argc) {
            if (opterr && !quiet) report(argv[0], "option requires an argument", c);
            optopt = c;
            c = quiet ? ':' : '?';
        } else {
            // The next word is taken whatever it looks like, even if it starts with '-'.
            optarg = argv[optind++];
        }
        scan.next = nullptr;
    }
    return c;
}

// Byte searches as fast as the development build's: musl's memchr and memmem go a word
// or a byte at a time, and grep spends its time in them.
#if defined(__SSE2__)
#include <emmintrin.h>

void *memchr(const void *start, int c, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(start);
    const unsigned char ch = (unsigned char)c;
    const __m128i want = _mm_set1_epi8((char)ch);
    // A sixteen-byte load would read beyond so short a buffer.
    if (n < 16) {
        for (; n; n--, p++)
            if (*p == ch) return const_cast<unsigned char *>(p);
        return nullptr;
    }
    // Short lines are the common case: the first sixteen bytes in one unaligned look.
    unsigned head = (unsigned)_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), want));
    if (head) return const_cast<unsigned char *>(p + __builtin_ctz(head));
    // Moves p to the next sixteen-byte boundary, which the aligned loads below require. An address
    // ending in 5 skips 11 bytes; one already aligned skips 16, since the first look covered them.
    // n is at least 16, so it cannot wrap.
    size_t skip = 16 - (reinterpret_cast<uintptr_t>(p) & 15);
    p += skip;
    n -= skip;
    for (; n >= 64; n -= 64, p += 64) {
        __m128i a = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(p)), want);
        __m128i b = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(p + 16)), want);
        __m128i c2 = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(p + 32)), want);
        __m128i d = _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(p + 48)), want);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c2, d)))) {
            // Where in the 64 bytes, from the comparisons at hand rather than a second look.
            uint64_t bits = uint64_t(unsigned(_mm_movemask_epi8(a))) |
                            uint64_t(unsigned(_mm_movemask_epi8(b))) << 16 |
                            uint64_t(unsigned(_mm_movemask_epi8(c2))) << 32 |
                            uint64_t(unsigned(_mm_movemask_epi8(d))) << 48;
            // Bit i stands for p[i], so the lowest set bit is the earliest match: byte 5 of the
            // second block is bit 21.
            return const_cast<unsigned char *>(p + __builtin_ctzll(bits));
        }
    }
    for (; n >= 16; n -= 16, p += 16) {
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(p)), want));
        if (mask) return const_cast<unsigned char *>(p + __builtin_ctz(mask));
    }
    // With n = 3 the load starts at p - 13, still inside the buffer because that was at least 16
    // bytes long. The shift by 13 drops the bytes before p and makes bit 0 stand for p[0].
    if (n) {
        // The last bytes in one look that ends at the end; what it sees before p is done.
        unsigned tail = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)), want)) >>
                        (16 - n);
        if (tail) return const_cast<unsigned char *>(p + __builtin_ctz(tail));
    }
    return nullptr;
}
#endif

namespace {

// Knuth-Morris-Pratt: linear in the worst case, for needles the quick filter finds
// too many false starts for.
const unsigned char *search_linear(const unsigned char *hay, size_t hn, const unsigned char *needle,
                                   size_t nn) {
    size_t *border = static_cast<size_t *>(malloc(nn * sizeof *border));
    if (!border) return nullptr;
    border[0] = 0;
    // border[i] is the length of the longest proper prefix of the needle that also ends at
    // needle[i]. For "aabaa" the table is 0, 1, 0, 1, 2.
    for (size_t i = 1, k = 0; i < nn; i++) {
        while (k && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) k++;
        border[i] = k;
    }
    const unsigned char *found = nullptr;
    // k counts the needle bytes matched up to hay[i]. On a mismatch k falls back through the table
    // while i never steps back, which keeps the search linear.
    for (size_t i = 0, k = 0; i < hn; i++) {
        while (k && hay[i] != needle[k]) k = border[k - 1];
        if (hay[i] == needle[k] && ++k == nn) {
            found = hay + i + 1 - nn;
            break;
        }
    }
    free(border);
    return found;
}

}  // namespace

void *memmem(const void *haystack, size_t hn, const void *needle_start, size_t nn) {
    const unsigned char *hay = static_cast<const unsigned char *>(haystack);
    const unsigned char *needle = static_cast<const unsigned char *>(needle_start);
    if (nn == 0) return const_cast<unsigned char *>(hay);
    if (nn > hn) return nullptr;
    // This also keeps nn - 2 below from wrapping.
    if (nn == 1) return memchr(hay, needle[0], hn);
    // Candidates are places whose first and last bytes match; each costs a compare. When
    // they cost more than a few passes over the text, the rest goes the linear way.
    const size_t last = nn - 1;
    // With hn = 10 and nn = 3, last is 2 and the candidates are places 0 to 7.
    const unsigned char *end = hay + hn - last;  // candidates start before this
    size_t budget = 4 * hn + 4096;
    const unsigned char *p = hay;
#if defined(__SSE2__)
    // Sixteen places at a time: first bytes and last bytes compared at once.
    const __m128i first = _mm_set1_epi8((char)needle[0]);
    const __m128i final = _mm_set1_epi8((char)needle[last]);
    // Sixteen candidates left means that the load at p + last also ends within the haystack.
    for (; end - p >= 16; p += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + last));
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final)));
        // Clearing the lowest bit each round tries candidates from left to right, so the first hit
        // is the leftmost match.
        for (; mask; mask &= mask - 1) {
            const unsigned char *at = p + __builtin_ctz(mask);
            if (memcmp(at + 1, needle + 1, nn - 2) == 0) return const_cast<unsigned char *>(at);
            // A failed compare is charged nn bytes. For hn = 1000 and nn = 100 the budget is 8096,
            // so the 81st failure changes over. Places before this candidate are already ruled
            // out, so the linear search can start here.
            if (budget < nn)
                return const_cast<unsigned char *>(search_linear(at, hay + hn - at, needle, nn));
            budget -= nn;
        }
    }
#endif
    // Takes the fewer than sixteen candidates left over, or the whole text without SSE2. memchr is
    // bounded by end, so p[last] stays inside the haystack.
    while (p < end) {
        p = static_cast<const unsigned char *>(memchr(p, needle[0], end - p));
        if (!p) return nullptr;
        if (p[last] == needle[last] && memcmp(p + 1, needle + 1, nn - 2) == 0)
            return const_cast<unsigned char *>(p);
        if (budget < nn) {
            return const_cast<unsigned char *>(search_linear(p, hay + hn - p, needle, nn));
        }
        budget -= nn;
        p++;
    }
    return nullptr;
}
