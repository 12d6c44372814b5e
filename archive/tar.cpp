// tar: lists or extracts an uncompressed ustar or GNU archive read from a file or a pipe.
// It never writes archives; nothing a member says can make it write outside the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/tar.h"
#include "core/confine.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"
#include "core/stdout_buffer.h"

// Sets up one TarReader from the options and runs it over the archive; the callbacks stored in it
// decide whether a member is listed, written to standard output or extracted. Operands become
// patterns that accept_by_pattern marks during the run, and the marks are checked once the archive
// has ended. The archive, the extraction root and the zone file are opened before confine_process,
// so a new file access belongs ahead of that call.
constexpr uint32_t OPT_X = 1 << 1, OPT_O = 1 << 4, OPT_K = 1 << 7;

// Runs before read_next_header cuts trailing slashes, so a directory stored as "d/" is listed with
// its slash.
static void print_name(TarReader *reader) { printf("%s\n", reader->entry.name); }

static void print_verbose(TarReader *reader) {
    const TarEntry *entry = &reader->entry;
    time_t mtime = entry->mtime;
    struct tm tm {};
    localtime_r(&mtime, &tm);
    printf("%s %d/%d %9llu %4u-%02u-%02u %02u:%02u:%02u %s", format_perm_string(entry->mode),
           (int)entry->uid, (int)entry->gid, (unsigned long long)entry->size, tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, entry->name);
    if (entry->link_target) printf(" -> %s", entry->link_target);
    putchar('\n');
}

// Every pattern is tried, so that each one that selected a member counts as found.
static int accept_by_pattern(TarReader *reader) {
    // Zero means take the member, the reverse of a usual truth value.
    int skip = 1;
    for (unsigned i = 0; i < reader->include_count; i++) {
        TarPattern *pattern = &reader->include_list[i];
        if (match_by_components(pattern->text, reader->entry.name)) {
            pattern->matched = true;
            skip = 0;
        }
    }
    return skip;
}

static void data_to_stdout(TarReader *reader) {
    // Names printed so far sit in the stdio buffer while the data goes straight to descriptor 1;
    // without the flush they could come out after it.
    fflush(stdout);
    tar_copy_data(reader, 1, reader->entry.size);
}

static void collect_patterns(TarReader *reader, char **operands) {
    unsigned count = 0;
    while (operands[count]) count++;
    if (!count) return;
    reader->include_list = static_cast<TarPattern *>(checked_malloc(count * sizeof(TarPattern)));
    for (unsigned i = 0; i < count; i++) {
        char *text = operands[i];
        char *slash = ends_with_char(text, '/');
        // "dir/" becomes "dir", which also selects "dir/file", because match_by_components cuts
        // that name to one component. A lone "/" is kept.
        if (slash && slash != text) *slash = '\0';
        reader->include_list[i] = TarPattern{text, false};
    }
    reader->include_count = count;
    reader->accept_entry = accept_by_pattern;
}

int tar_main(int, char **argv) {
    TarReader reader;
    tar_reader_init(&reader, 0);
    reader.extract_flags = TAR_SET_TIMES | TAR_MAKE_PARENTS | TAR_REPLACE_OLD;
    // Without root, modes are left to the creating calls and so trimmed by the umask; as root, the
    // extractor sets them exactly afterwards.
    if (getuid() != 0) reader.extract_flags |= TAR_KEEP_PERMS;

    char *directory = nullptr, *archive = const_cast<char *>("-");
    int verbosity = 0;
    uint32_t opts = PARSE_APPLET_OPTIONS(argv, OPTS_TAR, &directory, &archive, &verbosity, &verbosity);
    if (verbosity == 1) reader.on_header = print_name;
    if (verbosity >= 2) reader.on_header = print_verbose;
    if (opts & OPT_X) reader.on_data = tar_extract_entry;
    // Assigned after the extraction action, so this one wins when both options are given; later
    // tests look at on_data for that reason.
    if (opts & OPT_O) reader.on_data = data_to_stdout;
    if (opts & OPT_K) reader.extract_flags &= ~TAR_REPLACE_OLD;
    collect_patterns(&reader, argv + optind);

    // Opened before the change of directory, so a relative archive path counts from where the
    // command was started.
    if (strcmp(archive, "-") != 0) reader.input = checked_open(archive, O_RDONLY);
    if (directory) checked_chdir(directory);
    if (reader.on_data == tar_extract_entry) {
        reader.root_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (reader.root_fd < 0) fatal_errno("can't open '%s'", ".");
        // The umask can only be read by setting it, so it is put back at once.
        reader.umask_bits = umask(0);
        umask(reader.umask_bits);
    }
    // The verbose times need the zone file, which the confined reader may not open.
    if (verbosity >= 2) tzset();
    if (reader.on_data == tar_extract_entry)
        confine_process(ConfineProfile::tar_extract, reader.root_fd);
    else
        confine_process(ConfineProfile::tar_list);

    // A 0 also comes back for the first end block, not just for a member.
    while (read_next_header(&reader) == 0) {
    }

    for (unsigned i = 0; i < reader.include_count; i++)
        if (!reader.include_list[i].matched)
            fatal_msg("%s: not found in archive", reader.include_list[i].text);
    check_stdout_written();
    flush_out_then_exit(0);
}
