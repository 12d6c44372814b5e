// The applet registry and dispatch: invocation name to applet, privilege mode, run.
// The name pool and flag words are computed at compile time from the applet table.
#include "core/registry.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "core/diag.h"

namespace {

constexpr std::string_view table_names[] = {
#define APPLET(name, entry, mode, dir, usage) name,
#include "core/applets.def"
#undef APPLET
};
constexpr unsigned table_modes[] = {
#define APPLET(name, entry, mode, dir, usage) mode,
#include "core/applets.def"
#undef APPLET
};
static_assert(std::size(table_names) == APPLET_COUNT);

constexpr bool names_sorted() {
    for (size_t i = 1; i < std::size(table_names); i++)
        if (!(table_names[i - 1] < table_names[i])) return false;
    return true;
}
static_assert(names_sorted(), "applet table must be in strcmp order");

constexpr size_t pool_size() {
    size_t n = 1;
    for (auto name : table_names) n += name.size() + 1;
    return n;
}
static_assert(pool_size() < 4096, "name offsets must fit 12 bits");

constexpr auto make_pool() {
    std::array<char, pool_size()> pool{};
    size_t at = 0;
    for (auto name : table_names) {
        for (char c : name) pool[at++] = c;
        pool[at++] = '\0';
    }
    return pool;
}
constexpr auto pool_bytes = make_pool();

constexpr auto make_flags() {
    std::array<uint16_t, APPLET_COUNT> flags{};
    unsigned at = 0;
    for (size_t i = 0; i < std::size(table_names); i++) {
        flags[i] = static_cast<uint16_t>(at | (table_modes[i] << 14));
        at += table_names[i].size() + 1;
    }
    return flags;
}
constexpr auto flag_words = make_flags();

[[noreturn]] void applet_not_found() {
    // The name may be anything the caller typed; write it as it is, one line.
    size_t len = strlen(invoked_name);
    char *line = static_cast<char *>(checked_malloc(len + sizeof(": applet not found\n")));
    memcpy(line, invoked_name, len);
    memcpy(line + len, ": applet not found\n", sizeof(": applet not found\n"));
    write_all(2, line, strlen(line));
    exit_failure();
}

// The last component for a name given under the product's own name.
const char *reduced_name(const char *path) {
    if (strcmp(path, "/") == 0) return path;
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

const char *const applet_name_pool = pool_bytes.data();
const uint16_t *const applet_flags = flag_words.data();
const applet_entry applet_entries[APPLET_COUNT] = {
#define APPLET(name, entry, mode, dir, usage) entry,
#include "core/applets.def"
#undef APPLET
};
uid_t real_uid;

void apply_privilege_mode(unsigned mode) {
    if (real_uid == 0) return;
    if (mode == PRIV_DROP) {
        checked_setgid(getgid());
        checked_setuid(getuid());
    } else if (mode == PRIV_REQUIRE_ROOT) {
        if (geteuid() != 0) fatal_msg("must be suid to work properly");
    }
}

const char *applet_name(int index) { return applet_name_pool + (flag_words[index] & 0xFFF); }

int find_applet(const char *name) {
    int low = 0, high = APPLET_COUNT - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int order = strcmp(name, applet_name(mid));
        if (order == 0) return mid;
        if (order < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

void run_applet(int index, char **argv) {
    int argc = 0;
    while (argv[argc]) argc++;
    exit_failure_code = 1;
    invoked_name = applet_name(index);
    if (argc == 2 && strcmp(argv[1], "--help") == 0 && strcmp(invoked_name, "test") != 0)
        print_usage_and_exit();
    apply_privilege_mode(flag_words[index] >> 14);
    exit(applet_entries[index](argc, argv));
}

void run_applet_by_name(const char *name, char **argv) {
    int index = find_applet(name);
    if (index >= 0) run_applet(index, argv);
    if (strncmp(name, "omnibin", 7) != 0) return;
    if (!argv[1]) show_applet_list();
    if (strcmp(argv[1], "--help") == 0) {
        if (!argv[2]) show_applet_list();
        // "omnibin --help NAME" is "NAME --help".
        argv[0] = argv[2];
        argv[2] = nullptr;
    } else {
        argv++;
    }
    invoked_name = reduced_name(argv[0]);
    run_applet_by_name(invoked_name, argv);
    applet_not_found();
}

void omnibin_entry(int argc, char **argv) {
    (void)argc;
    invoked_name = "omnibin";
#ifndef __GLIBC__
    // Standard output is fully buffered unless it is a terminal, from the start as with
    // glibc: musl decides only at the first line, which it writes before it knows, and an
    // applet's closing flush would then miss that line's failed write.
    if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, 0);
#endif
    const char *name = argv[0] ? argv[0] : "";
    if (*name == '-') name++;
    if (const char *slash = strrchr(name, '/')) name = slash + 1;
    invoked_name = name;
    real_uid = getuid();
    static char *empty_argv[] = {const_cast<char *>(""), nullptr};
    run_applet_by_name(invoked_name, argv[0] ? argv : empty_argv);
    applet_not_found();
}
