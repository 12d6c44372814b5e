// wget's FTP dialogue on arbitrary server bytes: replies are read one after another as
// the dialogue reads them, and a 227 reply's port taken as the dialogue takes it. Each
// reply must come back as a line "ddd text" with its code, and the port must be the
// last two numbers before the last ')' of the line's shown part.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz/fuzz_support.h"
#include "net/wget.h"

// The two numbers "h,l" before the end of text: true and the port, or false.
static bool expected_port(const char *line, unsigned *port) {
    char copy[FTP_REPLY_BUFFER];
    size_t n = 0;
    while (line[n] && static_cast<unsigned char>(line[n]) >= ' ' && line[n] != 0x7f) n++;
    memcpy(copy, line, n);
    copy[n] = '\0';
    if (char *close = strrchr(copy, ')')) *close = '\0';
    char *low = strrchr(copy, ',');
    if (!low) return false;
    *low++ = '\0';
    char *high = strrchr(copy, ',');
    if (!high) return false;
    high++;
    for (const char *p : {static_cast<const char *>(low), static_cast<const char *>(high)}) {
        if (!*p || strlen(p) > 3) return false;
        for (const char *q = p; *q; q++)
            if (!isdigit(static_cast<unsigned char>(*q))) return false;
    }
    unsigned l = static_cast<unsigned>(atoi(low)), h = static_cast<unsigned>(atoi(high));
    if (l > 255 || h > 255) return false;
    *port = h * 256 + l;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FILE *stream;
    stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!stream) return 0;
    static char line[FTP_REPLY_BUFFER];
    for (int reply = 0; reply < 16; reply++) {
        static int code;
        if (!fuzz_guarded([] { code = read_ftp_reply(stream, line); })) break;
        size_t length = strlen(line);
        if (length < 4 || length >= FTP_REPLY_BUFFER || line[3] != ' ') __builtin_trap();
        for (int i = 0; i < 3; i++)
            if (!isdigit(static_cast<unsigned char>(line[i]))) __builtin_trap();
        if (code != (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'))
            __builtin_trap();
        if (code != 227) continue;
        static unsigned want;
        static bool want_known;
        want_known = expected_port(line, &want);
        static uint16_t got;
        bool ok = fuzz_guarded([] { got = passive_port(line); });
        // Numbers with signs, blanks or leading zeros beyond three digits are the number
        // reader's to judge; a plain pair must give its port.
        if (want_known && (!ok || got != want)) __builtin_trap();
    }
    fclose(stream);
    return 0;
}
