// Usage texts and the applet listing. The texts are one bzip2 stream expanded
// only when a usage is asked for, so a normal run never pays for them.
#include <bzlib.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/diag.h"
#include "core/registry.h"

// Prints either one applet's usage or the list of applet names, then ends the process. For a
// usage, the block of texts is expanded, invoked_name gives the applet's index, and a walk over
// the block reaches the text at that index, so the texts must lie in registry order. Both outputs
// are gathered in an OutText and sent to descriptor 2 with one write_all call.
extern const char build_banner[] = "OmniBin v" OMNIBIN_VERSION " (" OMNIBIN_BUILD_DATE ")";

namespace {

// Expands the stored stream; null when it cannot be decoded.
char *expand_usage_texts() {
    char *out = static_cast<char *>(malloc(USAGE_EXPANDED_SIZE));
    if (!out) return nullptr;
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        free(out);
        return nullptr;
    }
    // The stored data lacks the two signature bytes that open a bzip2 stream, so they are fed
    // first and the loop moves on to the stored body once they are consumed.
    static const char signature[] = "BZ";
    stream.next_in = const_cast<char *>(signature);
    stream.avail_in = 2;
    stream.next_out = out;
    stream.avail_out = USAGE_EXPANDED_SIZE;
    bool fed_body = false;
    int rc = BZ_OK;
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            if (fed_body) break;
            stream.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(compressed_usage));
            stream.avail_in = compressed_usage_size;
            fed_body = true;
        }
        rc = BZ2_bzDecompress(&stream);
        if (rc == BZ_MEM_ERROR) {
            BZ2_bzDecompressEnd(&stream);
            free(out);
            fatal_msg("memory exhausted");
        }
        if (rc != BZ_OK) break;
    }
    BZ2_bzDecompressEnd(&stream);
    // The output can fill up before the decoder reaches the stream's end mark, so BZ_OK with a
    // full buffer is a success too. A body that runs out early leaves avail_out above zero and
    // gives null.
    if (stream.avail_out != 0 || (rc != BZ_OK && rc != BZ_STREAM_END)) {
        free(out);
        return nullptr;
    }
    return out;
}

// A text built up before its single write.
struct OutText {
    char *data = nullptr;
    size_t size = 0, room = 0;
};

void append(OutText &out, const char *text, size_t len) {
    if (out.size + len > out.room) {
        // Doubling keeps reallocations few: 30 bytes into an empty buffer reserve 60. No closing
        // NUL is stored, so the data is only usable together with size.
        out.room = (out.size + len) * 2;
        out.data = static_cast<char *>(checked_realloc(out.data, out.room));
    }
    memcpy(out.data + out.size, text, len);
    out.size += len;
}
void append(OutText &out, const char *text) { append(out, text, strlen(text)); }

}  // namespace

void print_usage_and_exit() {
    char *texts = expand_usage_texts();
    int index = find_applet(invoked_name);
    if (texts && index >= 0) {
        const char *text = texts;
        // Each step skips one text and its NUL; index 2 passes over two texts.
        for (int i = 0; i < index; i++) text += strlen(text) + 1;
        OutText out;
        append(out, build_banner);
        append(out, " multi-call binary\n");
        // A text of a single backspace marks an applet without help.
        if (strcmp(text, "\b") == 0) {
            append(out, "\nNo help available.\n\n");
        } else {
            append(out, "\nUsage: ");
            append(out, applet_name(index));
            append(out, " ");
            append(out, text);
            append(out, "\n\n");
        }
        write_all(2, out.data, out.size);
    }
    free(texts);
    exit_failure();
}

void show_applet_list() {
    // Descriptor 2 becomes a duplicate of standard output, so the write below sends the list
    // there.
    dup2(1, 2);
    OutText out;
    append(out, build_banner);
    append(out,
               " multi-call binary\n"
               "Copyright (C) the OmniBin developers.\n"
               "Licensed under the terms of the GNU General Public License, version 2.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n"
               "\n"
               "Usage: omnibin [function] [arguments]...\n"
               "   or: function [arguments]...\n"
               "\n"
               "\tOmniBin is a multi-call binary that combines many common Unix\n"
               "\tutilities into a single executable.  Most people will create a\n"
               "\tlink to omnibin for each function they wish to use and OmniBin\n"
               "\twill act like whatever it was invoked as!\n"
               "\n"
               "Currently defined functions:\n");
    unsigned column = 0;
    for (int i = 0; i < APPLET_COUNT; i++) {
        const char *name = applet_name(i);
        unsigned len = strlen(name);
        // Room is kept for the name and its separator: a 5-letter name still joins the line at
        // column 71 but starts a new one at 72. The subtraction is unsigned, so names must stay
        // within 77 characters.
        if (column < 79 - (len + 2)) {
            if (column == 0) {
                append(out, "\t");
                column = 6;
            } else {
                append(out, ", ");
            }
        } else {
            append(out, ",\n\t");
            column = 6;
        }
        append(out, name, len);
        column += len + 2;
    }
    append(out, "\n\n");
    write_all(2, out.data, out.size);
    exit(0);
}
