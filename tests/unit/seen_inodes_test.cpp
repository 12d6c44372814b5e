// The (device, inode) table shared by cp and du.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "fileutils/inodes.h"

// Only the two fields that form the key are filled in; the rest is zero.
static struct stat record(dev_t device, ino_t inode) {
    struct stat st{};
    st.st_dev = device;
    st.st_ino = inode;
    return st;
}

class SeenInodes : public ::testing::Test {
protected:
    // The table is global to the process, so records left by one test would be found by the next.
    void TearDown() override { forget_inodes(); }
};

TEST_F(SeenInodes, unknown_before_any_insertion) {
    struct stat st = record(1, 2);
    EXPECT_EQ(find_seen_inode(&st), nullptr);
}

// A null name comes back as an empty string, which keeps "seen, without a name" distinct from the
// null pointer that means "not seen".
TEST_F(SeenInodes, finds_the_stored_name_and_a_null_name_as_empty) {
    struct stat a = record(makedev(8, 1), 12), b = record(makedev(8, 1), 13);
    remember_inode(&a, "first");
    remember_inode(&b, nullptr);
    ASSERT_NE(find_seen_inode(&a), nullptr);
    EXPECT_STREQ(find_seen_inode(&a), "first");
    ASSERT_NE(find_seen_inode(&b), nullptr);
    EXPECT_STREQ(find_seen_inode(&b), "");
}

TEST_F(SeenInodes, inodes_sharing_a_bucket_stay_apart) {
    // The inode numbers 7, 318 and 629 all leave 7 when divided by 311. The third is never stored,
    // so a match on the bucket alone would wrongly find it.
    struct stat a = record(5, 7), b = record(5, 7 + 311), c = record(5, 7 + 622);
    remember_inode(&a, "a");
    remember_inode(&b, "b");
    EXPECT_STREQ(find_seen_inode(&a), "a");
    EXPECT_STREQ(find_seen_inode(&b), "b");
    EXPECT_EQ(find_seen_inode(&c), nullptr);
}

TEST_F(SeenInodes, both_halves_of_the_device_number_count) {
    // Devices that agree in their low 32 bits only, and in their high 32 bits only.
    struct stat low = record(dev_t(0x00000001'00000005ull), 9);
    struct stat high = record(dev_t(0x00000001'00000006ull), 9);
    struct stat other = record(dev_t(0x00000002'00000005ull), 9);
    remember_inode(&low, "low");
    EXPECT_EQ(find_seen_inode(&high), nullptr);
    EXPECT_EQ(find_seen_inode(&other), nullptr);
    EXPECT_STREQ(find_seen_inode(&low), "low");
}

TEST_F(SeenInodes, large_inode_numbers_hash_unsigned) {
    // Read as a signed number this is -16, whose remainder by 311 is negative in C++ and would
    // index before the table.
    struct stat big = record(3, ino_t(0xFFFFFFFF'FFFFFFF0ull));
    remember_inode(&big, "big");
    EXPECT_STREQ(find_seen_inode(&big), "big");
}

TEST_F(SeenInodes, newest_record_of_a_pair_wins) {
    struct stat a = record(1, 1);
    remember_inode(&a, "old");
    remember_inode(&a, "new");
    EXPECT_STREQ(find_seen_inode(&a), "new");
}

// The insertion after forgetting shows that the table can be used again, not just emptied.
// TearDown then forgets a second time.
TEST_F(SeenInodes, forget_empties_the_table) {
    struct stat a = record(1, 1);
    remember_inode(&a, "x");
    forget_inodes();
    EXPECT_EQ(find_seen_inode(&a), nullptr);
    remember_inode(&a, "again");
    EXPECT_STREQ(find_seen_inode(&a), "again");
}
