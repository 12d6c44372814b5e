// The (device, inode) table: 311 buckets by inode number, newest record first,
// allocated on the first insertion. cp remembers the directories it made, du every file.
#include "fileutils/inodes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/diag.h"

struct SeenInode {
    SeenInode *next;
    dev_t device;
    ino_t inode;
    const char *name;
};

constexpr unsigned SEEN_BUCKETS = 311;
static SeenInode **seen_buckets;

static unsigned seen_bucket(ino_t inode) { return (unsigned)(uint64_t(inode) % SEEN_BUCKETS); }

const char *find_seen_inode(const struct stat *st) {
    if (!seen_buckets) return nullptr;
    for (const SeenInode *r = seen_buckets[seen_bucket(st->st_ino)]; r; r = r->next)
        if (r->inode == st->st_ino && r->device == st->st_dev) return r->name;
    return nullptr;
}

void remember_inode(const struct stat *st, const char *name) {
    if (!seen_buckets)
        seen_buckets = static_cast<SeenInode **>(checked_zalloc(SEEN_BUCKETS * sizeof *seen_buckets));
    if (!name) name = "";
    // Record and name in one block: du may remember every file of a large tree.
    size_t length = strlen(name) + 1;
    auto *r = static_cast<SeenInode *>(checked_malloc(sizeof(SeenInode) + length));
    char *copy = reinterpret_cast<char *>(r + 1);
    memcpy(copy, name, length);
    unsigned bucket = seen_bucket(st->st_ino);
    *r = {seen_buckets[bucket], st->st_dev, st->st_ino, copy};
    seen_buckets[bucket] = r;
}

void forget_inodes() {
    if (!seen_buckets) return;
    for (unsigned i = 0; i < SEEN_BUCKETS; i++) {
        for (SeenInode *r = seen_buckets[i]; r;) {
            SeenInode *next = r->next;
            free(r);
            r = next;
        }
    }
    free(seen_buckets);
    seen_buckets = nullptr;
}
