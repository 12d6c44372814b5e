// The (device, inode) table that remembers files already met.
#include "fileutils/inodes.h"

#include <gtest/gtest.h>

namespace {

TEST(SeenInodes, remembers_by_device_and_inode_until_forgotten) {
    struct stat a{}, b{}, c{};
    a.st_dev = 0x100000001ull;
    a.st_ino = 5;
    b = a;
    b.st_dev = 1;  // same low half of the device number
    c = a;
    c.st_ino = 5 + 311;  // same bucket
    EXPECT_EQ(find_seen_inode(&a), nullptr);
    remember_inode(&a, "first");
    remember_inode(&c, nullptr);
    EXPECT_STREQ(find_seen_inode(&a), "first");
    EXPECT_STREQ(find_seen_inode(&c), "");
    EXPECT_EQ(find_seen_inode(&b), nullptr);
    forget_inodes();
    EXPECT_EQ(find_seen_inode(&a), nullptr);
    remember_inode(&b, "again");
    EXPECT_STREQ(find_seen_inode(&b), "again");
    forget_inodes();
}

}  // namespace
