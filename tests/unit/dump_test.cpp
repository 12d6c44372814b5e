// The dump engine's format compiler, its printf-free number layout, and 64-bit addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "textutils/dump.h"

namespace {

// Joins the parts in the order they are printed. Zero fill goes between head and digits, so a sign
// or 0x has to be in the head for -5 to become -0005 and not 000-5.
std::string layout_text(const conversion_spec &conv, uint64_t magnitude, bool negative) {
    number_layout l;
    dump_layout_number(conv, magnitude, negative, &l);
    return std::string(l.left_pad, ' ') + std::string(l.head, l.head_length) +
           std::string(l.zeros, '0') + std::string(l.digits, l.digit_length) +
           std::string(l.right_pad, ' ');
}

// Builds the reference text with the C library. For flag bits 0 and 4, width 5, no precision and
// letter x, the format is %#05llx.
std::string printf_text(const conversion_spec &conv, int64_t value) {
    std::string format = "%";
    // The position in this string is the bit number in conv.flags, so the order must follow the
    // CONV_ constants.
    const char *flags = "#-+ 0";
    for (unsigned i = 0; i < 5; i++)
        if (conv.flags & (1u << i)) format += flags[i];
    // Width 0 means none and is left out, since a 0 here would be read as the zero flag. For
    // precision, 0 is a real setting and only a negative value means none.
    if (conv.width) format += std::to_string(conv.width);
    if (conv.precision >= 0) format += "." + std::to_string(conv.precision);
    format += "ll";
    format += conv.letter;
    char buffer[256];
    bool is_signed = conv.letter == 'd' || conv.letter == 'i';
    // The argument type has to agree with the letter, as snprintf reads it according to the
    // format.
    if (is_signed)
        snprintf(buffer, sizeof buffer, format.c_str(), static_cast<long long>(value));
    else
        snprintf(buffer, sizeof buffer, format.c_str(), static_cast<unsigned long long>(value));
    return buffer;
}

TEST(DumpNumberLayout, matches_printf_for_every_flag_width_and_precision) {
    const int64_t values[] = {0, 1, 7, 8, 255, 256, 65535, -1, -255, 0x7fffffff,
                              -0x80000000LL, 0x123456789abLL};
    const int32_t widths[] = {0, 1, 3, 5, 12};
    const int32_t precisions[] = {-1, 0, 1, 3, 8};
    unsigned compared = 0;
    for (char letter : std::string("diouxX")) {
        bool is_signed = letter == 'd' || letter == 'i';
        for (unsigned flags = 0; flags < 32; flags++)
            for (int32_t width : widths)
                for (int32_t precision : precisions)
                    for (int64_t value : values) {
                        // Unsigned letters take no negative input, because the layout receives a
                        // magnitude and a separate sign.
                        if (!is_signed && value < 0) continue;
                        conversion_spec conv{flags, letter, width, precision};
                        bool negative = is_signed && value < 0;
                        // Negating as unsigned is defined for every value, even the most negative
                        // one; -255 becomes 255.
                        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : value;
                        ASSERT_EQ(layout_text(conv, magnitude, negative), printf_text(conv, value))
                            << "letter " << letter << " flags " << flags << " width " << width
                            << " precision " << precision << " value " << value;
                        compared++;
                    }
    }
    // Guards against a loop that skips nearly everything and passes. The tables give 48000
    // comparisons: 2 * 800 * 12 for the signed letters and 4 * 800 * 9 for the others.
    EXPECT_GT(compared, 10000u);
}

// Owns one compiler state and releases it on scope exit, also after a failed parse or a failed
// assertion.
struct Compiled {
    dump_state state;
    dump_error error;
    bool ok = true;
    ~Compiled() { dump_release(&state); }
};

// Parses all formats into one state and prepares it only when each has parsed. The first failure
// returns at once, so its error is the one the test sees.
void compile(Compiled *c, std::vector<const char *> formats) {
    for (const char *f : formats)
        if (!(c->ok = dump_try_parse_format(&c->state, f, &c->error))) return;
    c->ok = dump_try_prepare(&c->state, &c->error);
}

struct ErrorRow {
    const char *format;
    dump_error_code code;
    const char *argument;
};

TEST(DumpCompiler, reports_each_malformed_format) {
    // The argument shows how much of the input is quoted. Format errors give the whole format,
    // while conversion errors start at the character that could not be used, so %.3.2x reports
    // .2x. The last rows reject sizes whose numbers look harmless alone: 1073741824 * 4 =
    // 4294967296, and two strings of 2147483647 bytes add up to 4294967294. Rows with a null
    // argument check the code only.
    const ErrorRow rows[] = {
        {"16/1", dump_error_code::bad_format, "16/1"},
        {"16/1\"%x\"", dump_error_code::bad_format, "16/1\"%x\""},
        {"4x \"%x\"", dump_error_code::bad_format, "4x \"%x\""},
        {"\"%x", dump_error_code::bad_format, "\"%x"},
        {"\"%s\"", dump_error_code::string_needs_count, nullptr},
        {"\"%.0s\"", dump_error_code::string_needs_count, nullptr},
        {"2/4 \"%c\"", dump_error_code::bad_byte_count, "c"},
        {"/3 \"%x\"", dump_error_code::bad_byte_count, "x"},
        {"/8 \"%d\"", dump_error_code::bad_byte_count, "d"},
        {"/2 \"%_p\"", dump_error_code::bad_byte_count, "_p"},
        {"\"%y and more\"", dump_error_code::bad_conversion, "y and more"},
        {"\"%_ay\"", dump_error_code::bad_conversion, "_ay"},
        {"\"%_\"", dump_error_code::bad_conversion, "_"},
        {"\"%\"", dump_error_code::bad_conversion, ""},
        {"\"%l\"", dump_error_code::bad_conversion, "l"},
        {"\"%#-+ 05.3\"", dump_error_code::bad_conversion, ""},
        {"\"%.3.2x\"", dump_error_code::bad_conversion, ".2x"},
        {"/4 \"%x %x\"", dump_error_code::multiple_conversions, nullptr},
        {"\"%4294967296x\"", dump_error_code::bad_format, "\"%4294967296x\""},
        {"1073741824/4 \"%x\"", dump_error_code::bad_format, "1073741824/4 \"%x\""},
        {"\"%.2147483647s\" \"%.2147483647s\"", dump_error_code::bad_format,
         "\"%.2147483647s\" \"%.2147483647s\""},
    };
    for (const ErrorRow &row : rows) {
        Compiled c;
        compile(&c, {row.format});
        ASSERT_FALSE(c.ok) << row.format;
        EXPECT_EQ(c.error.code, row.code) << row.format;
        if (row.argument) {
            EXPECT_STREQ(c.error.argument, row.argument) << row.format;
        }
    }
}

struct SizeRow {
    std::vector<const char *> formats;
    size_t block_size;
};

TEST(DumpCompiler, computes_block_sizes) {
    // The block size is the largest total over all formats, each total being repeat count times
    // bytes per pass. The first row gives 8 * 2 = 16, as addresses and text consume nothing; 4
    // repeats of two 4-byte numbers give 32; a 5-byte string and an 8-byte float give 13. With two
    // formats of 4 and 8 bytes the result is 8, and without any data conversion it is 0.
    const SizeRow rows[] = {
        {{"\"%07.7_ax \" 8/2 \"%04x \" \"\\n\""}, 16},
        {{"\"%d\" \"\\n\""}, 4},
        {{"4 \"%x %x\""}, 32},
        {{"1/4 \"%s\""}, 4},
        {{"\"%.5s\" \"%e\""}, 13},
        {{"\"%_ad\" \"%_c%_p%_u\""}, 3},
        {{"\"%07.7_Ax\n\"", "\"x\""}, 0},
        {{"4/1 \"%02x\"", "\"%08x %08x\""}, 8},
        {{"  "}, 0},
    };
    for (const SizeRow &row : rows) {
        Compiled c;
        compile(&c, row.formats);
        ASSERT_TRUE(c.ok) << row.formats[0];
        EXPECT_EQ(c.state.block_size, row.block_size) << row.formats[0];
    }
}

TEST(DumpCompiler, last_unit_grows_to_fill_the_block_unless_counted) {
    Compiled c;
    compile(&c, {"/1 \"%02x \"", "\"%08x %08x\"", "2 \"%02x\""});
    ASSERT_TRUE(c.ok);
    // Groups are linked in the order the formats were parsed. The second format sets the block to
    // 8 bytes; the third, with 2 * 4, already fills it.
    format_group *first = c.state.groups, *third = first->next->next;
    EXPECT_EQ(first->first_unit->iteration_count, 8u);  // 1 + (8 - 1) / 1
    EXPECT_TRUE(first->first_unit->first_step->trailing_blank);
    EXPECT_EQ(third->first_unit->iteration_count, 2u);  // written: stays
    EXPECT_FALSE(third->first_unit->first_step->trailing_blank);
}

TEST(DumpCompiler, splits_steps_and_keeps_text_out_of_conversions) {
    Compiled c;
    compile(&c, {"\"<%%\""});  // "%%" is no way to print a percent sign
    EXPECT_FALSE(c.ok);
    Compiled d;
    // Covers three conversions with text before, between and after them. Text ahead of the first
    // conversion becomes its prefix, and later text becomes the suffix of the conversion it
    // follows, so the second step has no prefix.
    compile(&d, {"\"[%08.8_Ax] at %-3_c|%lu;\""});
    ASSERT_TRUE(d.ok);
    format_unit *u = d.state.groups->first_unit;
    // An _A conversion makes its unit the one for the final address, and the state keeps a pointer
    // to it.
    EXPECT_EQ(d.state.end_unit, u);
    EXPECT_TRUE(u->flags & UNIT_END_ADDRESS);
    print_step *s = u->first_step;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, STEP_ADDRESS);
    EXPECT_EQ(std::string(s->prefix, s->prefix_length), "[");
    EXPECT_EQ(std::string(s->suffix, s->suffix_length), "] at ");
    EXPECT_EQ(s->conv.flags, CONV_ZERO);
    EXPECT_EQ(s->conv.width, 8);
    EXPECT_EQ(s->conv.precision, 8);
    s = s->next;
    EXPECT_EQ(s->kind, STEP_C_ESCAPE);
    EXPECT_EQ(s->conv.flags, CONV_LEFT);
    EXPECT_EQ(s->prefix_length, 0u);
    EXPECT_EQ(std::string(s->suffix, s->suffix_length), "|");
    s = s->next;
    EXPECT_EQ(s->kind, STEP_UNSIGNED);
    // The l modifier is accepted but does not widen the item, which stays at the default of 4
    // bytes.
    EXPECT_EQ(s->byte_count, 4u);
    EXPECT_EQ(std::string(s->suffix, s->suffix_length), ";");
    EXPECT_EQ(s->next, nullptr);
}

TEST(DumpCompiler, decodes_escapes_in_text) {
    Compiled c;
    compile(&c, {"\"\\a\\b\\f\\n\\r\\t\\v\\0\\q\\\\\" \"x\\\""});
    ASSERT_TRUE(c.ok);
    format_unit *u = c.state.groups->first_unit;
    // Unknown escapes lose only the backslash: \q gives q, and \0 gives the digit 0, not a zero
    // byte that would cut the text short.
    EXPECT_STREQ(u->text, "\a\b\f\n\r\t\v0q\\");
    // A backslash just before the closing quote does not escape the quote; it stays in the text.
    EXPECT_STREQ(u->next->text, "x\\");
}

// Runs the engine with standard output sent to a file and returns what it printed.
std::string dump_to_text(dump_state *state, char **names) {
    char path[] = "/tmp/dump_test_outXXXXXX";
    int fd = mkstemp(path);
    // Keeps the real standard output so that it can be put back. The engine has to flush before
    // returning, or its text would miss the file.
    int saved = dup(1);
    dup2(fd, 1);
    dump_all_inputs(state, names);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buffer[4096];
    // The descriptor shares its offset with the duplicate the engine wrote through, so it stands
    // at the end of the output and must be rewound.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fd);
    unlink(path);
    return text;
}

TEST(DumpEngine, addresses_go_past_four_gigabytes) {
    char path[] = "/tmp/dump_test_sparseXXXXXX";
    int fd = mkstemp(path);
    const uint64_t at = uint64_t{5} << 30;
    // Writing six bytes at 5 GiB leaves a hole before them, so the file takes hardly any disk
    // space where the file system supports sparse files.
    ASSERT_EQ(pwrite(fd, "abcdef", 6, static_cast<off_t>(at)), 6);
    close(fd);
    dump_state state;
    dump_parse_format(&state, "\"%_Ax\\n\"");
    dump_parse_format(&state, "\"%010_ax \" 4/1 \"%02x\" \"\\n\"");
    // Skips the hole and the letter a, so dumping starts at b, address 0x140000001.
    state.skip = at + 1;
    char *names[] = {path, nullptr};
    std::string text = dump_to_text(&state, names);
    unlink(path);
    // The first line holds bcde, the second only f, with six blanks for the three missing bytes of
    // two columns each. The _Ax format prints once at the end, giving the address after the last
    // byte: 0x140000000 + 6.
    EXPECT_EQ(text, "0140000001 62636465\n0140000005 66      \n140000006\n");
    dump_release(&state);
}

}  // namespace
