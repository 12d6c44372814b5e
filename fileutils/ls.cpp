// ls: list files and directory contents in columns, one per line, or with long fields.
// Nothing is sorted (entries come in the reverse of the order met); no owner names, no dates.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"

// Turns the options into one word of format bits, examines each argument, and prints the plain
// files together before the contents of each directory. Entries travel as linked lists: push_entry
// builds them, show_entries lays them out and print_entry writes the fields whose bits are set.
// apply_options has to run first, because the layout helps decide whether a symbolic link among
// the arguments is followed. A failure on one entry is noted in ls_status and does not stop the
// listing.
constexpr uint32_t LS_INODE = 0x1;
constexpr uint32_t LS_BLOCKS = 0x2;
constexpr uint32_t LS_PERMS = 0x4;
constexpr uint32_t LS_LINKS = 0x8;
constexpr uint32_t LS_OWNER = 0x10;
constexpr uint32_t LS_NUMERIC_IDS = 0x20;
constexpr uint32_t LS_SIZE = 0x80;
constexpr uint32_t LS_FULL_TIME = 0x400;
constexpr uint32_t LS_NAME = 0x800;
constexpr uint32_t LS_LINK_TARGET = 0x1000;
constexpr uint32_t LS_HEADINGS = 0x8000;
constexpr uint32_t LS_DOT_FILES = 0x10000;
constexpr uint32_t LS_DOT_DIRS = 0x20000;
constexpr uint32_t LS_DIRS_AS_FILES = 0x40000;
constexpr uint32_t LS_ACROSS = 0x100000;
constexpr uint32_t LS_ACROSS_CLEARS = 0x1F8000;
// The layout is a two-bit number, not a set of flags: compare it after masking, since the single
// layout contains the bits of both others. Zero means none is chosen yet.
constexpr uint32_t LS_LAYOUT_COLUMNS = 0x200000;
constexpr uint32_t LS_LAYOUT_LONG = 0x400000;
constexpr uint32_t LS_LAYOUT_SINGLE = 0x600000;
constexpr uint32_t LS_LAYOUT_MASK = 0x600000;

constexpr unsigned LS_SCREEN_WIDTH = 80;

struct LsOption {
    char letter;
    uint32_t bits;
};

// In the letter order of the option string, so option bit i is row i; applied in this
// order, whatever the command-line order was.
constexpr LsOption ls_option_table[] = {
    {'C', 0x200800}, {'a', 0x30000}, {'d', 0x40000}, {'i', 0x1},      {'l', 0x401a9c},
    {'1', 0x600800}, {'g', 0},       {'n', 0x20},    {'s', 0x2},      {'x', 0x100000},
    {'Q', 0},        {'A', 0x10000}, {'k', 0},
};
// The rows of these two add no format bits, so apply_options tests the option bits themselves.
constexpr uint32_t LS_OPT_G = 1u << 6;
constexpr uint32_t LS_OPT_Q = 1u << 10;

struct LsEntry {
    const char *name = nullptr;
    char *path = nullptr;
    bool path_owned = false;
    struct stat st {};
    LsEntry *next = nullptr;
};

static uint32_t ls_format = LS_NAME;
static bool quote_names;
static bool owner_only;
static int ls_status;

// The new entry becomes the head, so a list runs backwards: arguments a, b, c are shown as c, b,
// a. With owned set, the list takes over path and free_entries releases it.
static LsEntry *push_entry(LsEntry *head, const char *name, char *path, bool owned,
                           const struct stat *st) {
    auto *entry = static_cast<LsEntry *>(checked_malloc(sizeof(LsEntry)));
    *entry = LsEntry{name, path, owned, *st, head};
    return entry;
}

static void free_entries(LsEntry *entry) {
    while (entry) {
        LsEntry *next = entry->next;
        if (entry->path_owned) free(entry->path);
        free(entry);
        entry = next;
    }
}

// Characters a name takes on screen, quotes and backslashes of -Q included.
static size_t shown_length(const char *name) {
    // Has to agree with what print_name returns, or the columns drift: a"b under -Q takes 3 + 2
    // quotes + 1 backslash = 6 characters.
    size_t length = strlen(name);
    if (!quote_names) return length;
    length += 2;
    for (const char *p = name; *p; p++) length += *p == '"';
    return length;
}

static int print_name(const char *name) {
    if (!quote_names) return printf("%s", name);
    int count = 2;
    putchar('"');
    for (const char *p = name; *p; p++, count++) {
        if (*p == '"') {
            putchar('\\');
            count++;
        }
        putchar(*p);
    }
    putchar('"');
    return count;
}

// The fields of one entry, each when its bit is set; returns the characters printed.
static int print_entry(const LsEntry *entry) {
    const struct stat &st = entry->st;
    int count = 0;
    if (ls_format & LS_INODE)
        count += printf("%7llu ", static_cast<unsigned long long>(st.st_ino));
    if (ls_format & LS_BLOCKS)
        count += printf("%4llu ", static_cast<unsigned long long>(st.st_blocks) / 2);
    if (ls_format & LS_PERMS) count += printf("%-10s ", format_perm_string(st.st_mode));
    if (ls_format & LS_LINKS)
        count += printf("%4llu ", static_cast<unsigned long long>(st.st_nlink));
    if (ls_format & LS_NUMERIC_IDS) {
        if (owner_only)
            count += printf("%-8u", static_cast<unsigned>(st.st_uid));
        else
            count += printf("%-8u %-8u", static_cast<unsigned>(st.st_uid),
                            static_cast<unsigned>(st.st_gid));
    }
    if (ls_format & LS_SIZE) {
        // Device nodes show major and minor numbers in place of a size; both formats fill at least
        // ten characters, which keeps the names aligned.
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            count += printf("%4u, %3u ", major(st.st_rdev), minor(st.st_rdev));
        else
            count += printf("%9llu ", static_cast<unsigned long long>(st.st_size));
    }
    if (ls_format & LS_NAME) count += print_name(entry->name);
    if ((ls_format & LS_LINK_TARGET) && S_ISLNK(st.st_mode)) {
        // The full path is needed because a bare name would be looked up in the current directory.
        if (char *target = try_read_link_text(entry->path)) {
            count += printf(" -> ");
            count += print_name(target);
            free(target);
        }
    }
    return count;
}

// Entries in list order, as an array for the column arithmetic.
static unsigned collect_array(const LsEntry *head, const LsEntry ***array) {
    unsigned count = 0;
    for (const LsEntry *e = head; e; e = e->next) count++;
    // The extra slot keeps the request above zero bytes for an empty list. The caller frees the
    // array, but the entries stay with the list.
    auto **items = static_cast<const LsEntry **>(checked_malloc((count + 1) * sizeof(LsEntry *)));
    unsigned i = 0;
    for (const LsEntry *e = head; e; e = e->next) items[i++] = e;
    *array = items;
    return count;
}

static void show_entries(const LsEntry *head) {
    const LsEntry **items;
    unsigned count = collect_array(head, &items);
    unsigned columns = 1;
    size_t width = 0;
    if ((ls_format & LS_LAYOUT_MASK) == LS_LAYOUT_COLUMNS) {
        for (unsigned i = 0; i < count; i++) {
            size_t length = shown_length(items[i]->name);
            if (length > width) width = length;
        }
        // Two blanks of gap, plus the eight characters of the inode field when shown. A longest
        // name of 18 gives width 20 and four columns; one longer than 78 gives zero columns and so
        // falls into the one-per-line branch.
        width += (ls_format & LS_INODE) ? 10 : 2;
        if (ls_format & LS_BLOCKS) width += 5;
        columns = LS_SCREEN_WIDTH / width;
    }
    if (columns <= 1) {
        for (unsigned i = 0; i < count; i++) {
            print_entry(items[i]);
            putchar('\n');
        }
        free(items);
        return;
    }
    unsigned rows = (count + columns - 1) / columns;
    for (unsigned r = 0; r < rows; r++) {
        size_t printed = 0;
        for (unsigned c = 0; c < columns; c++) {
            // For 10 entries in 4 columns there are 3 rows. Going down, row 0 takes 0, 3, 6, 9 and
            // row 1 takes 1, 4, 7 and stops at 10; going across, row 0 takes 0, 1, 2, 3. The index
            // grows with c, so the first one out of range ends the row.
            unsigned index = (ls_format & LS_ACROSS) ? r * columns + c : c * rows + r;
            if (index >= count) break;
            size_t start = c * width;
            // A name wider than its column never pulls the next one onto it.
            if (c && printed < start) printed += printf("%*s", static_cast<int>(start - printed), "");
            printed += print_entry(items[index]);
        }
        putchar('\n');
    }
    free(items);
}

static bool shows_name(const char *name) {
    if (name[0] != '.') return true;
    // Matches exactly "." and "..", which need both bits, as -a sets them; -A sets one and leaves
    // them out. A name like "..." is an ordinary dot file.
    if (!name[1] || (name[1] == '.' && !name[2]))
        return (ls_format & (LS_DOT_FILES | LS_DOT_DIRS)) == (LS_DOT_FILES | LS_DOT_DIRS);
    return ls_format & LS_DOT_FILES;
}

static void list_directory(const char *path) {
    DIR *dir = try_opendir(path);
    if (!dir) {
        ls_status = 1;
        return;
    }
    LsEntry *head = nullptr;
    while (struct dirent *d = readdir(dir)) {
        if (!shows_name(d->d_name)) continue;
        char *full = join_path(path, d->d_name);
        struct stat st;
        // Links found inside a directory are not followed, whatever the layout.
        if (lstat(full, &st) != 0) {
            warn_errno("%s", full);
            ls_status = 1;
            free(full);
            continue;
        }
        // The joined path ends with the entry's name; no second copy is needed.
        const char *name = full + strlen(full) - strlen(d->d_name);
        head = push_entry(head, name, full, true, &st);
    }
    closedir(dir);
    show_entries(head);
    free_entries(head);
}

static void apply_options(uint32_t given) {
    for (unsigned i = 0; i < sizeof(ls_option_table) / sizeof(ls_option_table[0]); i++) {
        if (!(given & (1u << i))) continue;
        uint32_t bits = ls_option_table[i].bits;
        // Without clearing, two layouts would blend: -C (0x200000) and -l (0x400000) would add up
        // to the single layout. This way the later table row wins.
        if (bits & LS_LAYOUT_MASK) ls_format &= ~LS_LAYOUT_MASK;
        if (bits & LS_ACROSS) ls_format &= ~LS_ACROSS_CLEARS;
        ls_format |= bits;
    }
    if ((ls_format & LS_LAYOUT_MASK) != LS_LAYOUT_LONG)
        ls_format &= ~(LS_OWNER | LS_NUMERIC_IDS | LS_FULL_TIME);
    if (!(ls_format & LS_LAYOUT_MASK))
        ls_format |= isatty(STDOUT_FILENO) ? LS_LAYOUT_COLUMNS : LS_LAYOUT_SINGLE;
    quote_names = given & LS_OPT_Q;
    owner_only = given & LS_OPT_G;
}

int ls_main(int argc, char **argv) {
    (void)argc;
    apply_options(PARSE_APPLET_OPTIONS(argv, OPTS_LS));
    char **args = argv + optind;
    static char dot[] = ".";
    static char *dot_only[] = {dot, nullptr};
    if (!*args) args = dot_only;
    else if (args[1]) ls_format |= LS_HEADINGS;

    // Long and -s listings describe a link argument itself; otherwise a link to a directory is
    // listed as that directory.
    bool no_follow = (ls_format & LS_LAYOUT_MASK) == LS_LAYOUT_LONG || (ls_format & LS_BLOCKS);
    LsEntry *head = nullptr;
    for (; *args; args++) {
        struct stat st;
        if ((no_follow ? lstat(*args, &st) : stat(*args, &st)) != 0) {
            warn_errno("%s", *args);
            ls_status = 1;
            continue;
        }
        head = push_entry(head, *args, *args, false, &st);
    }
    if (ls_format & LS_DIRS_AS_FILES) {
        show_entries(head);
        flush_out_then_exit(ls_status);
    }

    LsEntry *files = nullptr, *dirs = nullptr;
    LsEntry **file_tail = &files, **dir_tail = &dirs;
    // Relinks the same nodes into two lists, keeping their order. A step writes only a list head
    // or the next field of a node already passed, so e->next is still the original when the loop
    // advances.
    for (LsEntry *e = head; e; e = e->next) {
        LsEntry ***tail = S_ISDIR(e->st.st_mode) ? &dir_tail : &file_tail;
        **tail = e;
        *tail = &e->next;
    }
    *file_tail = *dir_tail = nullptr;
    if (files) show_entries(files);
    // A blank line precedes the first heading only if files were printed above it.
    bool first_heading = !files;
    for (LsEntry *d = dirs; d; d = d->next) {
        if (ls_format & LS_HEADINGS) {
            if (!first_heading) putchar('\n');
            printf("%s:\n", d->path);
            first_heading = false;
        }
        list_directory(d->path);
    }
    flush_out_then_exit(ls_status);
}
