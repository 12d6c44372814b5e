// The applet registry: names, entries, privilege modes and usage texts.
#pragma once
#include <cstdint>
#include <sys/types.h>

using applet_entry = int (*)(int argc, char **argv);

constexpr unsigned PRIV_DROP = 0;
constexpr unsigned PRIV_KEEP = 1;
constexpr unsigned PRIV_REQUIRE_ROOT = 2;

// Counted from the build's table: 53 with every applet.
constexpr int APPLET_COUNT = 0
#define APPLET(name, entry, mode, dir, usage) +1
#include "core/applets.def"
#undef APPLET
    ;

extern const char *const applet_name_pool;
extern const uint16_t *const applet_flags;
extern const applet_entry applet_entries[APPLET_COUNT];
extern const unsigned char compressed_usage[];
extern const unsigned compressed_usage_size;
// Every text with its NUL, and the closing NUL: 1166 bytes with every applet.
constexpr unsigned USAGE_EXPANDED_SIZE = 1
#define APPLET(name, entry, mode, dir, usage) +sizeof(usage)
#include "core/applets.def"
#undef APPLET
    ;

extern const char build_banner[];
extern uid_t real_uid;

// Name of applet `index` inside the pool.
const char *applet_name(int index);
int find_applet(const char *name);
// Applies a privilege mode for a caller whose real user id is not root.
void apply_privilege_mode(unsigned mode);
void run_applet_by_name(const char *name, char **argv);
[[noreturn]] void run_applet(int index, char **argv);
[[noreturn]] void print_usage_and_exit();
[[noreturn]] void show_applet_list();
// Process entry body, separate from main() so tests can link the core.
[[noreturn]] void omnibin_entry(int argc, char **argv);

// Every applet's entry function.
#define APPLET(name, entry, mode, dir, usage) int entry(int argc, char **argv);
#include "core/applets.def"
#undef APPLET
