// /etc/fstab lines and mount option words on arbitrary text: the first byte picks the
// table (each line read as mount reads it, then its options, type list and filter words
// decided) or one option text alone. Option words must be split and restored in place,
// every unknown word must be handed on as data and only those, and merged words must
// all be in the result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <string>
#include <strings.h>
#include <vector>

#include "fileutils/mounttab.h"
#include "fuzz/fuzz_support.h"

static const char *const known_words[] = {
    "loop", "defaults", "noauto", "sw", "swap", "_netdev", "nosuid", "suid", "dev", "nodev",
    "exec", "noexec", "sync", "dirsync", "async", "atime", "noatime", "diratime", "nodiratime",
    "mand", "nomand", "relatime", "norelatime", "loud", "bind", "move", "shared", "slave",
    "private", "unbindable", "rshared", "rslave", "rprivate", "runbindable", "ro", "rw",
    "remount"};

static bool is_known(const std::string &word) {
    for (const char *k : known_words)
        if (strcasecmp(k, word.c_str()) == 0) return true;
    return false;
}

static std::vector<std::string> split_commas(const char *text) {
    std::vector<std::string> words;
    std::string current;
    for (const char *p = text;; p++) {
        if (*p == ',' || !*p) {
            words.push_back(current);
            current.clear();
            if (!*p) break;
        } else {
            current += *p;
        }
    }
    return words;
}

static void check_options(char *text, const char *other) {
    std::string before = text;
    char *data = nullptr;
    mount_options_to_flags(text, &data);
    if (before != text) __builtin_trap();  // restored in place
    std::string want;
    for (const std::string &w : split_commas(text))
        if (!w.empty() && !is_known(w)) want += (want.empty() ? "" : ",") + w;
    if (want != (data ? data : "")) __builtin_trap();
    free(data);

    for (const std::string &w : split_commas(text))
        if (!list_has_word(text, w.c_str(), w.size())) __builtin_trap();

    char *merged = strdup(text);
    merge_option_words(&merged, other);
    for (const std::string &w : split_commas(other))
        if (!w.empty() && !list_has_word(merged, w.c_str(), w.size())) __builtin_trap();
    free(merged);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!(data[0] & 1)) {
        // One option text and, after a NUL, the words to merge into it.
        size_t nul = text.find('\0');
        std::string options = text.substr(0, nul);
        std::string other = nul == std::string::npos ? "" : text.substr(nul + 1).c_str();
        check_options(options.data(), other.c_str());
        return 0;
    }
    FILE *table = fmemopen(text.data(), text.size(), "r");
    if (!table) return 0;
    mount_record entry;
    char buffer[2046];
    static const char *const type_lists[] = {nullptr, "ext2,vfat", "noproc,sysfs", "", "no"};
    while (getmntent_r(table, &entry, buffer, sizeof buffer)) {
        for (const char *types : type_lists) match_type_list(&entry, types);
        std::string options = entry.mnt_opts ? entry.mnt_opts : "";
        check_options(options.data(), entry.mnt_type ? entry.mnt_type : "");
    }
    fclose(table);
    return 0;
}
