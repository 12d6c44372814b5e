// The tar header reader: one 512-byte block at a time, every field checked, GNU long
// names understood; names that could climb out of the extraction directory stop the run.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "archive/tar.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/fileutil.h"

// Turns the archive stream into TarEntry records: read_next_header reads a block, verifies it,
// fills reader->entry and hands the member to accept_entry, on_header and on_data. Long name and
// long link records wait in the reader until the next member header takes them over.
// reader->offset counts the archive bytes consumed and is the sole source for padding, so whatever
// is read or skipped must also be added to it. The entry's texts belong to the reader and are
// freed as it moves on, so a callback must copy what it wants to keep.
constexpr size_t BLOCK = 512;

struct HeaderField {
    unsigned offset, width;
};
constexpr HeaderField F_NAME{0, 100}, F_MODE{100, 8}, F_UID{108, 8}, F_GID{116, 8},
    F_SIZE{124, 12}, F_MTIME{136, 12}, F_CHKSUM{148, 8}, F_LINKNAME{157, 100},
    F_MAGIC{257, 6}, F_DEVMAJOR{329, 8}, F_DEVMINOR{337, 8}, F_PREFIX{345, 155};
constexpr unsigned TYPEFLAG_AT = 156;

// Ties a typeflag to the file type bits of the entry's mode; keeps_size is false for kinds whose
// header is followed by no data, whatever its size field says.
struct TypeflagKind {
    char flag;
    uint32_t type_bits;
    bool keeps_size;
};
// A hard link ('1') is typed as a regular file; tar_extract_entry tells it apart by a link target
// together with size 0.
constexpr TypeflagKind member_kinds[] = {
    {'0', S_IFREG, true},  {'7', S_IFREG, true},  {'1', S_IFREG, true},
    {'2', S_IFLNK, false}, {'3', S_IFCHR, false}, {'4', S_IFBLK, false},
    {'5', S_IFDIR, false}, {'6', S_IFIFO, false},
};
// Records passed over with a warning, data included; a typeflag in neither table nor handled as
// 'L' or 'K' stops the run.
constexpr char skipped_kinds[] = "DMNSVgx";

// Copies the field out because it may fill its width with no terminator; the width must stay below
// 16. An empty field counts as 0, and the text must be a number up to its first zero byte:
// "0000644" gives 420.
static uint64_t octal_field(const unsigned char *block, HeaderField field) {
    char text[16];
    memcpy(text, block + field.offset, field.width);
    text[field.width] = '\0';
    size_t length = strlen(text);
    if (length == 0) return 0;
    char *end;
    // strtoull leaves errno alone on success, so an old ERANGE would look like an overflow here.
    errno = 0;
    uint64_t value = strtoull(text, &end, 8);
    if (end != text + length || errno == ERANGE) fatal_msg("corrupted octal value in tar header");
    return value;
}

// Base-256 (first byte 10xxxxxx): the whole field is one big-endian number.
static uint64_t size_field(const unsigned char *block) {
    const unsigned char *p = block + F_SIZE.offset;
    // A first byte of 0xFF, the mark of a negative number, is not taken as base-256; the octal
    // reader then refuses it.
    if ((p[0] & 0xC0) != 0x80) {
        // strtoull takes a sign: "-1" would be 2^64 - 1, which no seek can reach and
        // whose rounding to whole blocks wraps to nothing.
        uint64_t value = octal_field(block, F_SIZE);
        if (value > (uint64_t)INT64_MAX) fatal_msg("corrupted octal value in tar header");
        return value;
    }
    uint64_t value = p[0] & 0x3F;
    // The limit is tested before each shift: a value of at most 2^55 - 1 becomes at most 2^63 - 1
    // with the next byte. Final bytes 01 and 00 after zeros give 256.
    for (unsigned i = 1; i < F_SIZE.width; i++) {
        if (value > (UINT64_C(0x7FFFFFFFFFFFFFFF) >> 8))
            fatal_msg("corrupted octal value in tar header");
        value = value << 8 | p[i];
    }
    return value;
}

static void check_checksum(const unsigned char *block) {
    // The checksum field itself counts as eight spaces, 256 in all. If the other bytes add up to
    // 5000, the field must hold octal 12210, which is 5256.
    unsigned sum = 8 * ' ';
    for (unsigned i = 0; i < BLOCK; i++)
        if (i < F_CHKSUM.offset || i >= F_CHKSUM.offset + F_CHKSUM.width) sum += block[i];
    char text[9];
    memcpy(text, block + F_CHKSUM.offset, 8);
    text[8] = '\0';
    if (parse_uint_base(text, 8) != sum) fatal_msg("invalid tar header checksum");
}

static bool is_v7_magic(const unsigned char *block) {
    for (unsigned i = 0; i < F_MAGIC.width; i++)
        if (block[F_MAGIC.offset + i]) return false;
    return true;
}

static bool name_ends_in_slash(const unsigned char *block) {
    // A name of the full 100 bytes has no terminator, hence the bounded length.
    size_t length = strnlen(reinterpret_cast<const char *>(block) + F_NAME.offset, F_NAME.width);
    return length && block[F_NAME.offset + length - 1] == '/';
}

// Returns a copy the caller must free, ending at the first zero byte or at the field's width.
static char *field_text(const unsigned char *block, HeaderField field) {
    return checked_strndup(reinterpret_cast<const char *>(block) + field.offset, field.width);
}

// Compares whole components, so "a/../b" and "a/.." are caught while "a..b" and "..." pass.
static bool has_dotdot_component(const char *path) {
    for (const char *p = path; *p;) {
        const char *end = strchrnul(p, '/');
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// Leading '/' would put the member at an absolute path; drop them and say so once.
static void strip_leading_slashes(char *path, bool *told, const char *what) {
    size_t n = strspn(path, "/");
    if (!n) return;
    // The text moves within its own allocation, so the pointer can still be freed; "//etc/x"
    // becomes "etc/x" and "/" becomes empty.
    memmove(path, path + n, strlen(path + n) + 1);
    if (!*told) warn_msg("removing leading '/' from %s", what);
    *told = true;
}

static void read_long_record(TarReader *reader, char **pending, const char *what) {
    uint64_t size = reader->entry.size;
    // Checked before allocating, since the size comes from the archive; 65535 is the largest
    // accepted.
    if (size >= TAR_LONG_NAME_MAX)
        fatal_msg("%s of %llu bytes in tar header is too long", what, (unsigned long long)size);
    // Of two records of one kind before a member, the later one counts.
    free(*pending);
    *pending = static_cast<char *>(checked_malloc(size + 1));
    tar_read_exact(reader, *pending, size);
    (*pending)[size] = '\0';
    reader->offset += size;
}

static void drop_entry_texts(TarEntry *entry) {
    free(entry->name);
    free(entry->link_target);
    entry->name = entry->link_target = nullptr;
}

static void skip_to_block_boundary(TarReader *reader) {
    // The outer remainder turns a full block into no padding: offset 1300 gives 236, offset 1024
    // gives 0.
    uint64_t pad = (BLOCK - reader->offset % BLOCK) % BLOCK;
    if (pad) reader->skip_bytes(reader, pad);
    reader->offset += pad;
}

// Reads headers until one names a member (or the archive ends); 'L', 'K' and the
// skipped kinds loop here without returning.
int read_next_header(TarReader *reader) {
    TarEntry *entry = &reader->entry;
    unsigned char block[BLOCK];
    for (;;) {
        // Passes the padding after the previous member or long record, whose own size is already
        // in the offset.
        skip_to_block_boundary(reader);
        tar_read_exact(reader, block, BLOCK);
        reader->offset += BLOCK;

        // Such a block counts as an end block before its magic or checksum is looked at. Only two
        // in a row end the archive; the first returns 0 with no new member in the entry.
        if (block[F_NAME.offset] == 0 && block[F_PREFIX.offset] == 0) {
            if (!reader->end_seen) {
                reader->end_seen = true;
                return 0;
            }
            // Reads the rest so that a program writing into the pipe does not find it closed
            // early.
            tar_drain_input(reader);
            return 1;
        }
        reader->end_seen = false;
        // The old v7 layout has no magic: its fields end at the link name, the rest is
        // padding. Only its checksum tells a header from other data.
        bool v7 = is_v7_magic(block);
        // Five bytes are compared because the sixth differs: ustar has a zero there, GNU a space.
        if (!v7 && memcmp(block + F_MAGIC.offset, "ustar", 5) != 0) fatal_msg("invalid tar magic");
        check_checksum(block);

        char typeflag = block[TYPEFLAG_AT] ? block[TYPEFLAG_AT] : '0';
        // v7 knew no directory type: a plain file whose name ends in '/' is one.
        if (v7 && typeflag == '0' && name_ends_in_slash(block)) typeflag = '5';
        const TypeflagKind *kind = nullptr;
        for (const TypeflagKind &k : member_kinds)
            if (k.flag == typeflag) kind = &k;

        // The old texts must go before the fields are filled, or they would leak or pass to a
        // member without a link.
        drop_entry_texts(entry);
        entry->device = 0;
        if (!v7 && block[F_DEVMAJOR.offset])
            entry->device = makedev((uint32_t)octal_field(block, F_DEVMAJOR),
                                    (uint32_t)octal_field(block, F_DEVMINOR));
        // With a long link pending, the field is not copied, as the record replaces it.
        if (!reader->long_link && kind && block[F_LINKNAME.offset])
            entry->link_target = field_text(block, F_LINKNAME);
        entry->mtime = (block[F_MTIME.offset] & 0x80) ? 0 : (uint32_t)octal_field(block, F_MTIME);
        entry->size = size_field(block);
        entry->gid = (uint32_t)octal_field(block, F_GID);
        entry->uid = (uint32_t)octal_field(block, F_UID);
        // Type bits in the field are dropped; they come from the typeflag alone.
        entry->mode = (uint32_t)octal_field(block, F_MODE) & 07777;
        if (!reader->long_name && kind) {
            entry->name = field_text(block, F_NAME);
            if (!v7 && block[F_PREFIX.offset]) {
                char *prefix = field_text(block, F_PREFIX);
                char *joined = join_path(prefix, entry->name);
                free(prefix);
                free(entry->name);
                entry->name = joined;
            }
        }

        if (typeflag == 'L') {
            read_long_record(reader, &reader->long_name, "long name");
            continue;
        }
        if (typeflag == 'K') {
            read_long_record(reader, &reader->long_link, "long link");
            continue;
        }
        if (!kind) {
            // strchr would also find the string's terminator, but a zero typeflag has already
            // become '0'.
            if (!strchr(skipped_kinds, typeflag))
                fatal_msg("unknown typeflag: 0x%x", (unsigned char)typeflag);
            warn_msg("warning: skipping header '%c'", typeflag);
            // Size 700 is skipped as 1024. The sum cannot wrap, as size_field allows no more than
            // INT64_MAX.
            uint64_t blocks = (entry->size + BLOCK - 1) / BLOCK * BLOCK;
            reader->skip_bytes(reader, blocks);
            reader->offset += blocks;
            continue;
        }

        entry->mode |= kind->type_bits;
        // Otherwise a directory or device with a size would swallow the headers after it.
        if (!kind->keeps_size) entry->size = 0;
        if (reader->long_name) {
            free(entry->name);
            entry->name = reader->long_name;
            // Ownership passes to the entry; clearing the pointer keeps the name from being reused
            // or freed twice.
            reader->long_name = nullptr;
        }
        if (reader->long_link) {
            free(entry->link_target);
            entry->link_target = reader->long_link;
            reader->long_link = nullptr;
        }

        // The checks come after the long names are in place, so those are covered, and before
        // accept_entry, so even an unselected member can stop the run.
        strip_leading_slashes(entry->name, &reader->told_name_slash, "member names");
        if (has_dotdot_component(entry->name))
            fatal_msg("name with '..' encountered: '%s'", entry->name);
        // A hard link's target names a member of this archive, so it obeys the same rules.
        if (entry->link_target && S_ISREG(entry->mode)) {
            strip_leading_slashes(entry->link_target, &reader->told_link_slash,
                                  "hard link targets");
            if (has_dotdot_component(entry->link_target))
                fatal_msg("name with '..' encountered: '%s'", entry->link_target);
        }

        if (reader->accept_entry(reader) == 0) {
            reader->on_header(reader);
            // All of them: a leaf "l/" would make the directory "l" for a link or file.
            while (char *slash = ends_with_char(entry->name, '/')) *slash = '\0';
            reader->extract_flags |= TAR_QUIET;
            // The action must consume exactly entry->size bytes, because that amount is added to
            // the offset below regardless.
            reader->on_data(reader);
        } else {
            reader->skip_bytes(reader, entry->size);
        }
        reader->offset += entry->size;
        free(entry->link_target);
        entry->link_target = nullptr;
        return 0;
    }
}

// Nonzero skips the member, here one without a name, such as "/" after its slash was removed.
static int accept_named(TarReader *reader) { return !(reader->entry.name && *reader->entry.name); }
static void print_nothing(TarReader *) {}
static void skip_data(TarReader *reader) { reader->skip_bytes(reader, reader->entry.size); }

// Overwrites every field without freeing, so a used reader must be released first and callbacks
// set afterwards.
void tar_reader_init(TarReader *reader, int input) {
    *reader = TarReader{};
    reader->input = input;
    reader->accept_entry = accept_named;
    reader->on_header = print_nothing;
    reader->on_data = skip_data;
    reader->skip_bytes = tar_skip_by_seek;
}

// The include_list is left to whoever set it. The reader needs tar_reader_init before it is used
// again.
void tar_reader_release(TarReader *reader) {
    drop_entry_texts(&reader->entry);
    free(reader->long_name);
    free(reader->long_link);
    free(reader->parent_path);
    free(reader->input_buffer);
    reader->long_name = reader->long_link = reader->parent_path = reader->input_buffer = nullptr;
}

bool match_by_components(const char *pattern, const char *name) {
    unsigned slashes = 0;
    for (const char *p = pattern; *p; p++) slashes += *p == '/';
    char copy[4096];
    size_t n = 0;
    for (; name[n] && n < sizeof copy - 1; n++) {
        if (name[n] == '/' && slashes-- == 0) break;
        copy[n] = name[n];
    }
    copy[n] = '\0';
    return fnmatch(pattern, copy, 0) == 0;
}
