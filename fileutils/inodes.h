// The process-wide (device, inode) table that remembers files already met, so that
// hard-linked files and directories reached twice are handled once.
#pragma once
#include <sys/stat.h>

// The stored name of the first record with the same device and inode, or null.
const char *find_seen_inode(const struct stat *st);
// A null name is stored as the empty text.
void remember_inode(const struct stat *st, const char *name);
void forget_inodes();
