// Mount-table lookups, mount option words and loop devices, shared by mount, umount and df.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mntent.h>

// Markers kept in the flag word for /etc/fstab decisions; never handed to the kernel.
constexpr uint32_t FSTAB_SKIP_AUTO = 0x20000000;
constexpr uint32_t FSTAB_IS_SWAP = 0x40000000;

using mount_record = struct mntent;

// Flags of a comma-separated option text (split in place and restored); unknown words
// are appended to *data_out (comma-joined, left null when there are none) when it is given.
uint32_t mount_options_to_flags(char *text, char **data_out);
// Appends each word of `words` that the list text lacks; *list is replaced, never shared.
void merge_option_words(char **list, const char *words);
// True when the comma list contains `word` (length bytes) as a whole word.
bool list_has_word(const char *list, const char *word, size_t length);
// A null list matches everything; a leading "no" negates the whole list.
bool match_type_list(const mount_record *record, const char *types);

// 0 attached read-write, 1 read-only, -1 failed, -2 no usable device left, or the negated
// error number when the file cannot be opened; errno tells the reason on every failure.
// *reused (when given) tells whether the device was already bound to the file.
int attach_loop_device(char **device_in_out, const char *file, uint64_t offset,
                       bool *reused = nullptr);
int detach_loop_device(const char *device);

// The C library's static entry (valid until the next table read) or null.
mount_record *find_mount_entry(const char *path, bool match_by_device);
