// Mount option words, option merging, and type and word lists.
#include "fileutils/mounttab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace {

struct FlagCase {
    const char *options;
    uint32_t flags;
    const char *data;  // null: no data text
};

// The starting value for option texts: it is present in the rows below unless the word "loud"
// clears it.
constexpr uint32_t SILENT = MS_SILENT;

// Words act in order and may set or clear bits, so "ro,rw" ends writable and "rw,ro" read-only.
// Words such as "defaults" and "loop" change nothing, while those outside the table, such as
// "mode=0755", are collected as data with empty words dropped. Letter case is ignored.
const FlagCase flag_cases[] = {
    {"", SILENT, nullptr},
    {"defaults,loop,_netdev", SILENT, nullptr},
    {"ro", SILENT | MS_RDONLY, nullptr},
    {"ro,rw", SILENT, nullptr},
    {"rw,ro", SILENT | MS_RDONLY, nullptr},
    {"RO,NoSuid", SILENT | MS_RDONLY | MS_NOSUID, nullptr},
    {"nosuid,suid,nodev,noexec", SILENT | MS_NODEV | MS_NOEXEC, nullptr},
    {"loud", 0, nullptr},
    {"loud,remount,bind", MS_REMOUNT | MS_BIND, nullptr},
    {"rshared", SILENT | MS_REC | MS_SHARED, nullptr},
    {"noauto,sw", SILENT | FSTAB_SKIP_AUTO | FSTAB_IS_SWAP, nullptr},
    {"relatime,norelatime,noatime,nodiratime", SILENT | MS_NOATIME | MS_NODIRATIME, nullptr},
    {"sync,async,dirsync,mand", SILENT | MS_DIRSYNC | MS_MANDLOCK, nullptr},
    {"mode=0755,ro,size=1m", SILENT | MS_RDONLY, "mode=0755,size=1m"},
    {"uid=5,,gid=6", SILENT, "uid=5,gid=6"},
    {"move,private", SILENT | MS_MOVE | MS_PRIVATE, nullptr},
};

TEST(MountOptions, flags_and_data_follow_the_word_table_left_to_right) {
    for (const FlagCase &c : flag_cases) {
        // The parser takes a writable text, so each row gets its own copy; the check below
        // requires it to be unchanged afterwards.
        char *text = strdup(c.options);
        char *data = nullptr;
        EXPECT_EQ(mount_options_to_flags(text, &data), c.flags) << c.options;
        EXPECT_STREQ(text, c.options) << "text is restored";
        if (c.data)
            EXPECT_STREQ(data, c.data) << c.options;
        else
            EXPECT_EQ(data, nullptr) << c.options;
        free(data);
        free(text);
    }
}

TEST(MountOptions, null_text_is_silent_only) {
    EXPECT_EQ(mount_options_to_flags(nullptr, nullptr), SILENT);
}

struct MergeCase {
    const char *list;  // null: no list yet
    const char *words;
    const char *result;
};

// A null or empty list takes the words verbatim, double commas included. Otherwise empty words are
// skipped and each word is compared with the list as it grows, so "ro,ro" adds a single "ro".
const MergeCase merge_cases[] = {
    {nullptr, "ro", "ro"},
    {"", "ro,,size=1m", "ro,,size=1m"},
    {"ro", "ro", "ro"},
    {"rw,size=1m", "ro,,size=1m,,mode=1", "rw,size=1m,ro,mode=1"},
    {"nosuid", "suid", "nosuid,suid"},
    {"defaults", "ro,ro", "defaults,ro"},
};

TEST(MountOptions, merge_appends_only_missing_whole_words) {
    for (const MergeCase &c : merge_cases) {
        char *list = c.list ? strdup(c.list) : nullptr;
        // The list is passed by address because merging may replace the text; the pointer left
        // there is the one to free.
        merge_option_words(&list, c.words);
        EXPECT_STREQ(list, c.result) << (c.list ? c.list : "(null)") << " + " << c.words;
        free(list);
    }
}

// A null list accepts every type. "ext" and "ext23" show that neither a prefix nor a longer word
// matches "ext2".
TEST(MountOptions, type_lists_match_whole_words_and_negate_with_no) {
    struct mntent record{};
    record.mnt_type = const_cast<char *>("ext2");
    EXPECT_TRUE(match_type_list(&record, nullptr));
    EXPECT_TRUE(match_type_list(&record, "ext2"));
    EXPECT_TRUE(match_type_list(&record, "vfat,ext2"));
    EXPECT_FALSE(match_type_list(&record, "ext"));
    EXPECT_FALSE(match_type_list(&record, "ext23"));
    EXPECT_FALSE(match_type_list(&record, "noext2,vfat"));
    EXPECT_TRUE(match_type_list(&record, "novfat"));
}

}  // namespace
