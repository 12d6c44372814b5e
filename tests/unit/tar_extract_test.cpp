// Extraction stays beneath its directory also where the kernel lacks openat2: the
// walk that replaces it follows links only while they stay inside.
#include "archive/tar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds small tar archives in memory, extracts them beneath a scratch directory with openat2
// switched off, and then checks which files exist. Tests join members in the order they are to be
// extracted, since a link must be in place before a later name passes through it, and close the
// archive with 1024 zero bytes. A refusal ends the process, so those extractions run in the child
// process of EXPECT_EXIT; it works on the same directory tree, which the parent can inspect
// afterwards.
std::string member(const std::string &name, char typeflag, const std::string &link = "",
                   const std::string &data = "") {
    std::string block(512, '\0');
    // Neither the name nor the link target is checked for length; each must fit its 100-byte field
    // or it would spill into the next one.
    memcpy(&block[0], name.data(), name.size());
    memcpy(&block[100], "0000755", 7);
    memcpy(&block[108], "0000000", 7);
    memcpy(&block[116], "0000000", 7);
    // Eleven octal digits and the NUL fill the 12-byte field exactly; 4 bytes of data give
    // 00000000004.
    snprintf(&block[124], 12, "%011llo", (unsigned long long)data.size());
    memcpy(&block[136], "14000000000", 11);
    block[156] = typeflag;
    memcpy(&block[157], link.data(), link.size());
    memcpy(&block[257], "ustar", 6);
    // The checksum counts its own eight bytes, 148 to 155, as spaces, so the sum starts at 256 and
    // the loop skips them.
    unsigned sum = 8 * ' ';
    for (int i = 0; i < 512; i++)
        if (i < 148 || i >= 156) sum += (unsigned char)block[i];
    snprintf(&block[148], 8, "%06o", sum);
    // The negated unsigned size modulo 512 is the padding needed: 4 bytes of data get 508 zeros,
    // and 0 bytes get none.
    return block + data + std::string(-data.size() % 512, '\0');
}

// Extracts `archive` into <tmp>/x with the link-refusing walk; <tmp>/outside exists.
void extract_without_openat2(const std::string &archive) {
    int fd = memfd_create("tar_extract_test", 0);
    if (write(fd, archive.data(), archive.size()) != (ssize_t)archive.size()) abort();
    // Writing left the offset at the end, where the reader would find nothing.
    lseek(fd, 0, SEEK_SET);
    TarReader reader;
    tar_reader_init(&reader, fd);
    reader.on_data = tar_extract_entry;
    reader.extract_flags = TAR_MAKE_PARENTS | TAR_REPLACE_OLD;
    // The root is the current directory, so this depends on SetUp having changed into x. An O_PATH
    // descriptor serves only as a base for path lookups.
    reader.root_fd = open(".", O_PATH | O_DIRECTORY);
    reader.no_openat2 = true;
    // The work happens in the callback: each call reads a header and hands the member to
    // tar_extract_entry, until a nonzero result ends the loop.
    while (read_next_header(&reader) == 0) {
    }
    tar_reader_release(&reader);
}

class TarExtract : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/omni-tar-XXXXXX";
        top = mkdtemp(pattern);
        mkdir((top + "/x").c_str(), 0755);
        mkdir((top + "/outside").c_str(), 0755);
        if (chdir((top + "/x").c_str()) != 0) abort();
    }
    void TearDown() override {
        if (chdir("/") != 0) abort();
        std::string command = "rm -rf '" + top + "'";
        if (system(command.c_str()) != 0) abort();
    }
    bool exists(const std::string &path) {
        struct stat st;
        // lstat does not follow a final link, so a dangling link counts as existing.
        return lstat((top + "/" + path).c_str(), &st) == 0;
    }
    std::string top;
};

TEST_F(TarExtract, plain_directories_are_walked) {
    extract_without_openat2(member("d/", '5') + member("d/e/f", '0', "", "data") +
                            std::string(1024, '\0'));
    EXPECT_TRUE(exists("x/d/e/f"));
}

TEST_F(TarExtract, links_that_stay_inside_are_followed) {
    // "in" leads to real, so in/f lands at real/f; d/up climbs from d back to the root and into
    // real, giving real/g. No member creates d, so it comes from TAR_MAKE_PARENTS. The link d/loop
    // points to itself but is only created, not walked through.
    extract_without_openat2(member("real/", '5') + member("in", '2', "./real/") +
                            member("in/f", '0', "", "1") + member("d/up", '2', "../real") +
                            member("d/up/g", '0', "", "2") + member("d/loop", '2', "loop") +
                            std::string(1024, '\0'));
    EXPECT_TRUE(exists("x/real/f"));
    EXPECT_TRUE(exists("x/real/g"));
}

TEST_F(TarExtract, absolute_link_on_the_way_is_refused) {
    // The target lies inside the root, yet the link is refused: an absolute target is not followed
    // wherever it points.
    std::string archive = member("abs", '2', top + "/x/real") + member("real/", '5') +
                          member("abs/f", '0', "", "x") + std::string(1024, '\0');
    EXPECT_EXIT(extract_without_openat2(archive), testing::ExitedWithCode(1),
                "refusing to extract 'abs/f' through a symbolic link leading outside");
}

TEST_F(TarExtract, link_on_the_way_is_refused) {
    std::string archive = member("evil", '2', "../outside") + member("evil/f", '0', "", "x") +
                          std::string(1024, '\0');
    EXPECT_EXIT(extract_without_openat2(archive), testing::ExitedWithCode(1),
                "refusing to extract 'evil/f' through a symbolic link leading outside");
    EXPECT_FALSE(exists("outside/f"));
}

TEST_F(TarExtract, hard_link_through_link_is_refused) {
    std::string archive = member("evil", '2', "../outside") + member("h", '1', "evil/secret") +
                          std::string(1024, '\0');
    // The file must exist, so that the refusal cannot be put down to a missing link target.
    if (FILE *f = fopen((top + "/outside/secret").c_str(), "w")) fclose(f);
    EXPECT_EXIT(extract_without_openat2(archive), testing::ExitedWithCode(1),
                "refusing to extract 'evil/secret'");
    EXPECT_FALSE(exists("x/h"));
}

TEST_F(TarExtract, chain_of_links_leading_out_is_refused) {
    // Following a leads to b, then into c, back to the root with the first "..", and out with the
    // second. The target of a alone looks harmless, so each link in the chain has to be checked.
    std::string archive = member("a", '2', "b") + member("b", '2', "./c/../../outside") +
                          member("c/", '5') + member("a/f", '0', "", "x") +
                          std::string(1024, '\0');
    EXPECT_EXIT(extract_without_openat2(archive), testing::ExitedWithCode(1),
                "refusing to extract 'a/f' through a symbolic link leading outside");
    EXPECT_FALSE(exists("outside/f"));
}

TEST_F(TarExtract, dangling_absolute_link_makes_nothing_outside) {
    // The target does not exist yet, and parent directories are made on demand, so following the
    // link would create outside/new.
    std::string archive = member("l", '2', top + "/outside/new") +
                          member("l/d/f", '0', "", "x") + std::string(1024, '\0');
    EXPECT_EXIT(extract_without_openat2(archive), testing::ExitedWithCode(1),
                "refusing to extract 'l/d/f' through a symbolic link leading outside");
    EXPECT_FALSE(exists("outside/new"));
}

}  // namespace
