// The tar header reader and the member-pattern match, driven with archives in memory.
#include "archive/tar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds archives as strings, serves them from a memory file, and checks what read_next_header
// reports through the reader's offset and callbacks; match_by_components is tested on its own.
// header() leaves the checksum empty so that a test can still alter fields, and sealed() has to
// come after the last change to the block. The callbacks are lambdas without captures, so those
// that report something do it through static variables.
std::string header(const std::string &name, char typeflag = '0', uint64_t size = 0) {
    std::string block(512, '\0');
    memcpy(&block[0], name.data(), name.size());
    memcpy(&block[100], "0000644", 7);
    memcpy(&block[108], "0000000", 7);
    memcpy(&block[116], "0000000", 7);
    snprintf(&block[124], 12, "%011llo", (unsigned long long)size);
    memcpy(&block[136], "14000000000", 11);
    block[156] = typeflag;
    memcpy(&block[257], "ustar", 6);
    memcpy(&block[263], "00", 2);
    return block;
}

// Works on its own copy of the block and returns it with the checksum filled in. The field's eight
// bytes count as spaces, 256 in all. The largest possible sum, 256 + 504 * 255 = 128776, still
// fits six octal digits.
std::string sealed(std::string block) {
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; i++)
        if (i < 148 || i >= 156) sum += (unsigned char)block[i];
    snprintf(&block[148], 8, "%06o", sum);
    return block;
}

// Fills up to a multiple of 512: a 301-byte long name gets 211 zeros, and data that already fits
// gets none.
std::string padded(std::string data) { return data + std::string(-data.size() % 512, '\0'); }

struct Archive {
    int fd;
    TarReader reader;
    explicit Archive(const std::string &bytes) {
        fd = memfd_create("tar_header_test", 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        lseek(fd, 0, SEEK_SET);
        tar_reader_init(&reader, fd);
    }
    ~Archive() {
        // The reader is released while the descriptor it was given is still open.
        tar_reader_release(&reader);
        close(fd);
    }
};

TEST(TarHeader, binary_size_keeps_all_eight_low_bytes) {
    std::string block = header("big");
    // The high bit of the first byte marks a binary number instead of octal digits; the value
    // stands in the last eight bytes, most significant first.
    const unsigned char field[12] = {0x80, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    memcpy(&block[124], field, 12);
    Archive a(sealed(block));
    a.reader.on_data = [](TarReader *) {};  // no data follows; only the header matters
    ASSERT_EQ(read_next_header(&a.reader), 0);
    // The offset is that of the end of the data, before any padding: one header block plus the
    // full size.
    EXPECT_EQ(a.reader.offset, 512 + UINT64_C(0x0102030405060708));
}

TEST(TarHeader, long_name_goes_to_the_next_member_only) {
    std::string name(300, 'n');
    // The size of the 'L' entry includes the NUL that ends the name, 301 bytes here. Its data
    // replaces the name "first".
    std::string bytes = sealed(header("././@LongLink", 'L', name.size() + 1)) +
                        padded(name + '\0') + sealed(header("first")) + sealed(header("second")) +
                        std::string(1024, '\0');
    Archive a(bytes);
    static std::string seen;
    // The static outlives the test body, so a repeated run would otherwise append to the old
    // names.
    seen.clear();
    a.reader.on_header = [](TarReader *r) { seen += std::string(r->entry.name) + "|"; };
    while (read_next_header(&a.reader) == 0) {
    }
    EXPECT_EQ(seen, name + "|second|");
}

TEST(TarHeader, type_bits_and_forced_sizes) {
    struct Row {
        char typeflag;
        mode_t type;
        uint64_t size;
    };
    // Every header claims 5 bytes. Regular files and the hard link '1' keep that size, while the
    // other types are forced to 0 and so have no data following.
    const Row rows[] = {{'\0', S_IFREG, 5}, {'0', S_IFREG, 5}, {'7', S_IFREG, 5}, {'1', S_IFREG, 5},
                        {'2', S_IFLNK, 0},  {'3', S_IFCHR, 0}, {'4', S_IFBLK, 0}, {'5', S_IFDIR, 0},
                        {'6', S_IFIFO, 0}};
    for (const Row &row : rows) {
        std::string data = row.size ? padded("12345") : "";
        Archive a(sealed(header("m", row.typeflag, 5)) + data);
        static TarEntry seen;
        a.reader.on_header = [](TarReader *r) { seen = r->entry; };
        ASSERT_EQ(read_next_header(&a.reader), 0);
        EXPECT_EQ(seen.mode, row.type | 0644) << row.typeflag;
        EXPECT_EQ(seen.size, row.size) << row.typeflag;
    }
}

TEST(TarPattern, matches_by_components) {
    struct Row {
        const char *pattern, *name;
        bool match;
    };
    const Row rows[] = {
        {"dir", "dir", true},          {"dir", "dir/a", true},        {"dir", "dir/a/b", true},
        {"dir", "dirt", false},        {"dir/*.c", "dir/x.c", true},  {"dir/*.c", "dir/x.c/y", true},
        {"dir/*.c", "dir/s/x.c", false}, {"*", "a/b", true},          {"a/b", "a", false},
        {"d*/x", "dd/x/y", true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(match_by_components(row.pattern, row.name), row.match)
            << row.pattern << " " << row.name;
}

}  // namespace
