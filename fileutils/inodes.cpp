// The (device, inode) table: 311 buckets by inode number, new records at the front;
// the bucket array is allocated only when the first record is stored.
#include "fileutils/inodes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/diag.h"

constexpr unsigned SEEN_BUCKETS = 311;

struct SeenInode {
    SeenInode *next;
    uint64_t device;
    uint64_t inode;
    char name[1];
};

static SeenInode **seen_inodes;

static unsigned bucket_of(const struct stat *st) {
    return static_cast<unsigned>(static_cast<uint64_t>(st->st_ino) % SEEN_BUCKETS);
}

const char *find_seen_inode(const struct stat *st) {
    if (!seen_inodes) return nullptr;
    for (SeenInode *record = seen_inodes[bucket_of(st)]; record; record = record->next)
        if (record->inode == static_cast<uint64_t>(st->st_ino) &&
            record->device == static_cast<uint64_t>(st->st_dev))
            return record->name;
    return nullptr;
}

void remember_inode(const struct stat *st, const char *name) {
    if (!seen_inodes)
        seen_inodes = static_cast<SeenInode **>(checked_zalloc(SEEN_BUCKETS * sizeof(SeenInode *)));
    if (!name) name = "";
    size_t length = strlen(name);
    auto *record = static_cast<SeenInode *>(checked_malloc(sizeof(SeenInode) + length));
    record->device = static_cast<uint64_t>(st->st_dev);
    record->inode = static_cast<uint64_t>(st->st_ino);
    memcpy(record->name, name, length + 1);
    SeenInode **bucket = &seen_inodes[bucket_of(st)];
    record->next = *bucket;
    *bucket = record;
}

void forget_inodes() {
    if (!seen_inodes) return;
    for (unsigned i = 0; i < SEEN_BUCKETS; i++) {
        while (SeenInode *record = seen_inodes[i]) {
            seen_inodes[i] = record->next;
            free(record);
        }
    }
    free(seen_inodes);
    seen_inodes = nullptr;
}
