// Confinement of the applets that parse what a stranger sends: once their set-up is done
// they give up for good what they will never need, so a parser fault gains little.
#pragma once
#include <cstddef>
#include <cstdint>
#include <linux/filter.h>
#include <sys/types.h>

enum class ConfineProfile : uint8_t { wget, tftp, tar_list, tar_extract, ping, nc };

// What a profile keeps; everything else is given up.
struct ConfineRules {
    const char *name;
    uint64_t keep_caps;     // bit n keeps capability n in the effective and permitted sets
    uint64_t tree_access;   // Landlock rights beneath the directory handed to confine_process
    bool resolver_files;    // may read the resolver's files again (names looked up later)
    bool tcp_refused;       // binds and connects no TCP socket after set-up
};

const ConfineRules &confine_rules(ConfineProfile profile);

// Sets no-new-privileges, keeps only the profile's capabilities (bounding set too), adds
// its Landlock layer (the newest ABI the kernel has) and the system-call filter. `tree_fd`
// is the directory beneath which tar_extract creates. A facility the kernel lacks is
// skipped without a word; any other failure is fatal.
void confine_process(ConfineProfile profile, int tree_fd = -1);

// The system-call filter for one architecture, built from its table; exposed for tests.
struct SyscallTable {
    uint32_t arch;           // AUDIT_ARCH_* the kernel reports for this ABI
    uint32_t foreign_bit;    // numbers with this bit belong to another ABI (x32), or 0
    const uint32_t *refused;
    size_t refused_count;
    uint32_t clone_nr, clone3_nr;
    unsigned arg0_low_offset;  // offset of the low 32 bits of argument 0 in seccomp_data
};

extern const SyscallTable x86_64_syscalls;
extern const SyscallTable mips_o32_syscalls;
extern const SyscallTable mipsel_o32_syscalls;
// The table of the ABI this program is built for, or null where there is none.
const SyscallTable *native_syscalls();

constexpr size_t SYSCALL_FILTER_MAX = 128;
// Returns the number of instructions written to `program` (at most SYSCALL_FILTER_MAX).
size_t build_syscall_filter(const SyscallTable &table, sock_filter *program);

// One file action kept outside the confinement: a process started before confining does
// it on request, for the one path fixed now, and nothing else.
struct FileHelper {
    int channel = -1;
    pid_t pid = -1;
};
constexpr int FILE_HELPER_REMOVE = -1;

// `open_flags` for open(path, open_flags, 0666), or FILE_HELPER_REMOVE for unlink(path).
FileHelper start_file_helper(const char *path, int open_flags);
// The opened descriptor (or 0 after a removal); -1 with errno on failure. Once only.
int ask_file_helper(FileHelper *helper);
