// The copy engine behind cp; the (device, inode) table it shares with du is in
// fileutils/inodes.h.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include "fileutils/inodes.h"

constexpr unsigned COPY_PRESERVE = 0x01;
constexpr unsigned COPY_FOLLOW = 0x02;
constexpr unsigned COPY_RECURSE = 0x04;
constexpr unsigned COPY_FORCE = 0x08;
constexpr unsigned COPY_INTERACTIVE = 0x10;
constexpr unsigned COPY_HARDLINK = 0x20;
constexpr unsigned COPY_SYMLINK = 0x40;

// 0 on success (also when the user declined an overwrite), -1 after a diagnostic.
int copy_entry(const char *source, const char *destination, unsigned flags);
// 1 removed, 0 declined, -1 after "cannot create '%s'" with the error that led here.
int clear_destination(const char *destination, unsigned flags);

constexpr int PATH_STAT_FAILED = -1;
constexpr int PATH_MISSING = 0;
constexpr int PATH_EXISTS = 1;
constexpr int PATH_IS_DIR = 3;  // bit 2 means "is a directory"
int classify_path(const char *path, struct stat *st, int (*status_call)(const char *, struct stat *));
