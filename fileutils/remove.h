// The remove engine behind rm: one path, or a whole tree with REMOVE_RECURSE.
#pragma once

// The same values as COPY_RECURSE, COPY_FORCE and COPY_INTERACTIVE.
constexpr unsigned REMOVE_RECURSE = 0x04;
constexpr unsigned REMOVE_FORCE = 0x08;
constexpr unsigned REMOVE_INTERACTIVE = 0x10;

// 0 on success (also when the user declined), -1 after a diagnostic.
int remove_entry(const char *path, unsigned flags);
