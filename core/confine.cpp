// Confinement: no new privileges, a capability subset, a Landlock layer and a seccomp
// filter, through raw system calls so that it builds with any C library.
#include "core/confine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <array>  // std::size, std::begin, std::end without <iterator>'s stream buffers
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/diag.h"

// Rights and fields newer than the oldest kernel headers we build against.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef __NR_landlock_create_ruleset
#if defined(__mips__)
#define __NR_landlock_create_ruleset 4444
#define __NR_landlock_add_rule 4445
#define __NR_landlock_restrict_self 4446
#else
#define __NR_landlock_create_ruleset 444
#define __NR_landlock_add_rule 445
#define __NR_landlock_restrict_self 446
#endif
#endif

namespace {

constexpr uint64_t cap_bit(int cap) { return 1ULL << cap; }

constexpr uint64_t FS_ABI1 = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
// Creating and changing anything a tar member can be, nothing read, nothing run.
constexpr uint64_t TREE_CHANGE =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM |
    LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;

// Owners, exact modes with set-id bits, device nodes, and writing into the read-only
// directories an archive may create before their contents.
constexpr uint64_t TAR_ROOT_CAPS = cap_bit(CAP_CHOWN) | cap_bit(CAP_DAC_OVERRIDE) |
                                   cap_bit(CAP_FOWNER) | cap_bit(CAP_FSETID) |
                                   cap_bit(CAP_MKNOD);

// In ConfineProfile order.
constexpr ConfineRules profile_rules[] = {
    {"wget", 0, 0, true, false},
    {"tftp", 0, 0, false, true},
    {"tar_list", 0, 0, false, true},
    {"tar_extract", TAR_ROOT_CAPS, TREE_CHANGE, false, true},
    {"ping", 0, 0, false, true},
    {"nc", 0, 0, false, true},
};

// A redirection names a new host: the resolver reads these again.
constexpr const char *resolver_files[] = {
    "/etc/hosts",    "/etc/resolv.conf", "/etc/nsswitch.conf", "/etc/host.conf",
    "/etc/gai.conf", "/etc/services",    "/etc/protocols",
};

// Program execution, tracing, mounts and namespaces, modules, kexec, reboot, bpf, swap,
// keys, personality and user or group ids: nothing a confined applet does after set-up.
constexpr uint32_t x86_64_refused[] = {
    59,  322,                                      // execve, execveat
    101, 310, 311,                                 // ptrace, process_vm_readv/writev
    165, 166, 155, 272, 308,                       // mount, umount2, pivot_root, unshare, setns
    428, 429, 430, 431, 432, 433, 442,             // the file-descriptor mount calls
    175, 313, 176,                                 // init_module, finit_module, delete_module
    246, 320, 169, 321, 167, 168,                  // kexec, reboot, bpf, swapon, swapoff
    248, 249, 250, 135,                            // add_key, request_key, keyctl, personality
    105, 106, 113, 114, 116, 117, 119, 122, 123,   // set*id, setgroups
};

constexpr uint32_t O32 = 4000;
// The same calls in the o32 table, which also has the old umount; its kexec_file_load
// does not exist.
constexpr uint32_t mips_o32_refused[] = {
    O32 + 0,  // the indirect syscall: the number it runs is an argument the filter misses
    O32 + 11,  O32 + 356,                                        // execve, execveat
    O32 + 26,  O32 + 345, O32 + 346,                             // ptrace, process_vm_*
    O32 + 21,  O32 + 22,  O32 + 52,  O32 + 216, O32 + 303, O32 + 344,  // mount .. setns
    O32 + 428, O32 + 429, O32 + 430, O32 + 431, O32 + 432, O32 + 433, O32 + 442,
    O32 + 128, O32 + 348, O32 + 129,                             // modules
    O32 + 311, O32 + 88,  O32 + 355, O32 + 87,  O32 + 115,       // kexec .. swapoff
    O32 + 280, O32 + 281, O32 + 282, O32 + 136,                  // keys, personality
    O32 + 23,  O32 + 46,  O32 + 70,  O32 + 71,  O32 + 81,        // set*id, setgroups
    O32 + 185, O32 + 190, O32 + 138, O32 + 139,
};

// The table of the ABI being built is checked against the kernel headers, name by name.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr uint32_t header_numbers[] = {
    __NR_execve,        __NR_execveat,      __NR_ptrace,        __NR_process_vm_readv,
    __NR_process_vm_writev, __NR_mount,     __NR_umount2,       __NR_pivot_root,
    __NR_unshare,       __NR_setns,         __NR_open_tree,     __NR_move_mount,
    __NR_fsopen,        __NR_fsconfig,      __NR_fsmount,       __NR_fspick,
    __NR_mount_setattr, __NR_init_module,   __NR_finit_module,  __NR_delete_module,
    __NR_kexec_load,    __NR_kexec_file_load, __NR_reboot,      __NR_bpf,
    __NR_swapon,        __NR_swapoff,       __NR_add_key,       __NR_request_key,
    __NR_keyctl,        __NR_personality,   __NR_setuid,        __NR_setgid,
    __NR_setreuid,      __NR_setregid,      __NR_setgroups,     __NR_setresuid,
    __NR_setresgid,     __NR_setfsuid,      __NR_setfsgid,
};
static_assert(std::size(header_numbers) == std::size(x86_64_refused) &&
              std::equal(std::begin(header_numbers), std::end(header_numbers),
                         std::begin(x86_64_refused)));
static_assert(__NR_clone == 56 && __NR_clone3 == 435);
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
constexpr uint32_t header_numbers[] = {
    __NR_syscall,       __NR_execve,        __NR_execveat,      __NR_ptrace,
    __NR_process_vm_readv, __NR_process_vm_writev, __NR_mount,  __NR_umount,
    __NR_umount2,       __NR_pivot_root,    __NR_unshare,       __NR_setns,
    __NR_open_tree,     __NR_move_mount,    __NR_fsopen,        __NR_fsconfig,
    __NR_fsmount,       __NR_fspick,        __NR_mount_setattr, __NR_init_module,
    __NR_finit_module,  __NR_delete_module, __NR_kexec_load,    __NR_reboot,
    __NR_bpf,           __NR_swapon,        __NR_swapoff,       __NR_add_key,
    __NR_request_key,   __NR_keyctl,        __NR_personality,   __NR_setuid,
    __NR_setgid,        __NR_setreuid,      __NR_setregid,      __NR_setgroups,
    __NR_setresuid,     __NR_setresgid,     __NR_setfsuid,      __NR_setfsgid,
};
static_assert(std::size(header_numbers) == std::size(mips_o32_refused) &&
              std::equal(std::begin(header_numbers), std::end(header_numbers),
                         std::begin(mips_o32_refused)));
static_assert(__NR_clone == O32 + 120 && __NR_clone3 == O32 + 435);
#endif

constexpr uint32_t NAMESPACE_CLONE_FLAGS = 0x00000080 /* NEWTIME */ | 0x00020000 /* NEWNS */ |
                                           0x02000000 /* NEWCGROUP */ | 0x04000000 /* NEWUTS */ |
                                           0x08000000 /* NEWIPC */ | 0x10000000 /* NEWUSER */ |
                                           0x20000000 /* NEWPID */ | 0x40000000 /* NEWNET */;

// A kernel (or qemu-user) without the facility: EINVAL for prctl options it lacks.
bool unsupported(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == EINVAL; }
// Landlock answered its version query: from here on, EINVAL would be our own fault.
bool landlock_absent(int error) { return error == ENOSYS || error == EOPNOTSUPP; }

// Kernels up to ABI 3 read only the first field, up to 5 the first two.
struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

void add_path_rule(int ruleset, int fd, uint64_t access) {
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = fd;
    if (syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        fatal_errno("can't confine");
}

void apply_landlock(const ConfineRules &rules, int tree_fd) {
    long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi <= 0) return;
    RulesetAttr attr{};
    size_t attr_size = sizeof attr.handled_access_fs;
    attr.handled_access_fs = FS_ABI1;
    if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    if (abi >= 4 && rules.tcp_refused) {
        attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        attr_size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        attr_size = sizeof attr;
    }
    int ruleset = static_cast<int>(syscall(__NR_landlock_create_ruleset, &attr, attr_size, 0));
    if (ruleset < 0) {
        if (landlock_absent(errno)) return;
        fatal_errno("can't confine");
    }
    if (rules.tree_access && tree_fd >= 0)
        add_path_rule(ruleset, tree_fd, rules.tree_access & attr.handled_access_fs);
    if (rules.resolver_files) {
        for (const char *path : resolver_files) {
            int fd = open(path, O_PATH | O_CLOEXEC);
            if (fd < 0) continue;
            add_path_rule(ruleset, fd, LANDLOCK_ACCESS_FS_READ_FILE);
            close(fd);
        }
    }
    if (syscall(__NR_landlock_restrict_self, ruleset, 0) != 0 && !landlock_absent(errno))
        fatal_errno("can't confine");
    close(ruleset);
}

void apply_capabilities(const ConfineRules &rules) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    uint64_t permitted = data[0].permitted | static_cast<uint64_t>(data[1].permitted) << 32;
    // The bounding set can only be narrowed with CAP_SETPCAP; without it nothing is held.
    if (permitted & cap_bit(CAP_SETPCAP))
        for (int cap = 0; cap < 64; cap++)
            if (!(rules.keep_caps & cap_bit(cap)) && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                break;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    uint64_t keep = permitted & rules.keep_caps;
    for (int i = 0; i < 2; i++) {
        data[i].effective = data[i].permitted = static_cast<uint32_t>(keep >> (32 * i));
        data[i].inheritable = 0;
    }
    if (syscall(SYS_capset, &header, data) != 0) fatal_errno("can't confine");
}

// A program under construction; jump targets are fixed once everything is laid out.
enum FilterLabel : int { TO_NEXT = -1, TO_CLONE = -2, TO_ALLOW = -3, TO_REFUSE = -4,
                         TO_NO_SUCH = -5, LABEL_COUNT = 5 };

struct FilterEmitter {
    sock_filter *p;
    size_t n = 0;
    int jt[SYSCALL_FILTER_MAX] = {}, jf[SYSCALL_FILTER_MAX] = {};
    size_t labels[LABEL_COUNT] = {};

    constexpr void statement(uint16_t code, uint32_t k) {
        p[n] = sock_filter{code, 0, 0, k};
        jt[n] = jf[n] = TO_NEXT;
        n++;
    }
    constexpr size_t jump(uint16_t code, uint32_t k, int when_true, int when_false) {
        p[n] = sock_filter{code, 0, 0, k};
        jt[n] = when_true;
        jf[n] = when_false;
        return n++;
    }
    constexpr void place(FilterLabel label) { labels[-label - 1] = n; }
    constexpr uint8_t offset(size_t at, int target) const {
        size_t to = target >= 0 ? static_cast<size_t>(target) : labels[-target - 1];
        return static_cast<uint8_t>(target == TO_NEXT ? 0 : to - at - 1);
    }
    constexpr void resolve() {
        for (size_t i = 0; i < n; i++) {
            if (BPF_CLASS(p[i].code) != BPF_JMP) continue;
            p[i].jt = offset(i, jt[i]);
            p[i].jf = offset(i, jf[i]);
        }
    }
};

// One number the filter singles out, and where it goes.
struct FilterCase {
    uint32_t nr;
    FilterLabel target;
};

// A search tree over the sorted numbers: a handful of compares per call, and the
// kernel's per-number precomputation at install time stays short too. A number the
// tree does not hold is allowed.
constexpr void emit_cases(FilterEmitter &e, const FilterCase *cases, size_t count) {
    if (count <= 3) {
        for (size_t i = 0; i < count; i++)
            e.jump(BPF_JMP | BPF_JEQ | BPF_K, cases[i].nr, cases[i].target,
                   i + 1 == count ? TO_ALLOW : TO_NEXT);
        return;
    }
    size_t half = count / 2;
    size_t split = e.jump(BPF_JMP | BPF_JGE | BPF_K, cases[half].nr, 0, TO_NEXT);
    emit_cases(e, cases, half);
    e.jt[split] = static_cast<int>(e.n);
    emit_cases(e, cases + half, count - half);
}

// Layout: architecture check, one tree over the refused numbers, clone3 and clone, then
// clone's flags and the returns. clone3 gets ENOSYS so that the C library falls back to
// clone, whose flags are visible.
constexpr size_t emit_filter(const SyscallTable &t, sock_filter *program) {
    FilterCase cases[SYSCALL_FILTER_MAX / 2] = {};
    size_t count = std::min(t.refused_count, std::size(cases) - 2);
    for (size_t i = 0; i < count; i++) cases[i] = {t.refused[i], TO_REFUSE};
    cases[count++] = {t.clone3_nr, TO_NO_SUCH};
    cases[count++] = {t.clone_nr, TO_CLONE};
    std::sort(cases, cases + count,
              [](const FilterCase &x, const FilterCase &y) { return x.nr < y.nr; });
    FilterEmitter e{program};
    e.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    e.jump(BPF_JMP | BPF_JEQ | BPF_K, t.arch, TO_NEXT, TO_REFUSE);
    e.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    if (t.foreign_bit) e.jump(BPF_JMP | BPF_JSET | BPF_K, t.foreign_bit, TO_REFUSE, TO_NEXT);
    emit_cases(e, cases, count);
    e.place(TO_CLONE);
    e.statement(BPF_LD | BPF_W | BPF_ABS, t.arg0_low_offset);
    e.jump(BPF_JMP | BPF_JSET | BPF_K, NAMESPACE_CLONE_FLAGS, TO_REFUSE, TO_ALLOW);
    e.place(TO_ALLOW);
    e.statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    e.place(TO_REFUSE);
    e.statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    e.place(TO_NO_SUCH);
    e.statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
    e.resolve();
    return e.n;
}

}  // namespace

constexpr SyscallTable x86_64_syscalls = {
    AUDIT_ARCH_X86_64, 0x40000000, x86_64_refused, std::size(x86_64_refused), 56, 435, 16,
};
constexpr SyscallTable mips_o32_syscalls = {
    AUDIT_ARCH_MIPS, 0, mips_o32_refused, std::size(mips_o32_refused), O32 + 120, O32 + 435, 20,
};
constexpr SyscallTable mipsel_o32_syscalls = {
    AUDIT_ARCH_MIPSEL, 0, mips_o32_refused, std::size(mips_o32_refused), O32 + 120, O32 + 435, 16,
};

namespace {

#if defined(__x86_64__) && !defined(__ILP32__)
constexpr const SyscallTable *native_table = &x86_64_syscalls;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32 && defined(__MIPSEB__)
constexpr const SyscallTable *native_table = &mips_o32_syscalls;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
constexpr const SyscallTable *native_table = &mipsel_o32_syscalls;
#else
constexpr const SyscallTable *native_table = nullptr;
#endif

struct FilterProgram {
    sock_filter code[SYSCALL_FILTER_MAX];
    size_t length;
};

constexpr FilterProgram make_program(const SyscallTable *table) {
    FilterProgram program{};
    if (table) program.length = emit_filter(*table, program.code);
    return program;
}

// Laid out by the compiler: a start-up only hands it to the kernel.
constexpr FilterProgram native_program = make_program(native_table);

}  // namespace

const SyscallTable *native_syscalls() { return native_table; }

size_t build_syscall_filter(const SyscallTable &t, sock_filter *program) {
    return emit_filter(t, program);
}

namespace {

void apply_syscall_filter() {
    if (!native_program.length) return;
    sock_fprog fprog{};
    fprog.len = static_cast<unsigned short>(native_program.length);
    // The kernel only reads the program.
    fprog.filter = const_cast<sock_filter *>(native_program.code);
    // qemu-user and kernels without seccomp answer EINVAL: the applet runs as before.
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0 && !unsupported(errno))
        fatal_errno("can't confine");
}

}  // namespace

const ConfineRules &confine_rules(ConfineProfile profile) {
    return profile_rules[static_cast<size_t>(profile)];
}

void confine_process(ConfineProfile profile, int tree_fd) {
    const ConfineRules &rules = confine_rules(profile);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 && !unsupported(errno))
        fatal_errno("can't confine");
    apply_landlock(rules, tree_fd);
    apply_capabilities(rules);
    apply_syscall_filter();
}

// --- the file helper ----------------------------------------------------------------

namespace {

[[noreturn]] void serve_file_action(int channel, const char *path, int open_flags) {
    char byte;
    ssize_t got;
    do got = read(channel, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) _exit(0);
    int result = open_flags == FILE_HELPER_REMOVE ? unlink(path) : open(path, open_flags, 0666);
    int error = result < 0 ? errno : 0;
    iovec io{&error, sizeof error};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (open_flags != FILE_HELPER_REMOVE && result >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &result, sizeof(int));
    }
    sendmsg(channel, &message, MSG_NOSIGNAL);
    // Tearing down this copy of the applet's memory takes longer than the action: wait
    // until the applet has its answer and closes the channel, so it is not kept waiting
    // on a CPU the two share.
    do got = read(channel, &byte, 1);
    while (got < 0 && errno == EINTR);
    _exit(0);
}

}  // namespace

FileHelper start_file_helper(const char *path, int open_flags) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fatal_errno("socketpair");
    pid_t pid = checked_fork();
    if (pid == 0) {
        close(ends[0]);
        // Holding the applet's pipes and sockets open would delay the ends its peers see.
#ifdef __NR_close_range
        if (ends[1] > 0) syscall(__NR_close_range, 0u, static_cast<unsigned>(ends[1] - 1), 0u);
        syscall(__NR_close_range, static_cast<unsigned>(ends[1] + 1), ~0u, 0u);
#endif
        // A terminal's interrupt is for the applet; the helper ends when its channel does.
        signal(SIGINT, SIG_IGN);
        serve_file_action(ends[1], path, open_flags);
    }
    close(ends[1]);
    return FileHelper{ends[0], pid};
}

int ask_file_helper(FileHelper *helper) {
    int result = -1, error = EIO;
    char byte = 1;
    if (helper->channel >= 0 && write_all(helper->channel, &byte, 1) == 1) {
        iovec io{&error, sizeof error};
        msghdr message{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got;
        do got = recvmsg(helper->channel, &message, MSG_CMSG_CLOEXEC);
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof error)) error = EIO;
        cmsghdr *c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
        if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            memcpy(&result, CMSG_DATA(c), sizeof(int));
        else if (!error)
            result = 0;
    }
    if (helper->channel >= 0) close(helper->channel);
    // Its exit is not waited for: it is on its way out, and the applet's start-up is not.
    if (helper->pid > 0) waitpid(helper->pid, nullptr, WNOHANG);
    helper->channel = helper->pid = -1;
    if (result < 0) errno = error ? error : EIO;
    return result;
}
