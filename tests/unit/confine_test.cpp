// Each profile applied in a forked child, which then tries what the profile forbids and
// what it allows; and the system-call filter of both ABIs run through a BPF interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sched.h>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/confine.h"

namespace {

// --- the filter, interpreted --------------------------------------------------------

struct FilterCall {
    // arg0 is the low 32 bits of the first argument, enough for the clone flags tried here.
    uint32_t arch, nr, arg0;
};

// Reads in the byte order of the ABI under test, not of the host, so the big-endian filter can be
// checked on any machine.
uint32_t load_word(const unsigned char *data, unsigned offset, bool big_endian) {
    const unsigned char *p = data + offset;
    // The top byte is widened to unsigned first; as a plain int, a value of 0x80 or more shifted
    // by 24 would reach the sign bit.
    return big_endian ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                      : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// The inverse of load_word: in big-endian order 4120, or 0x1018, is stored as 00 00 10 18.
void store_word(unsigned char *data, unsigned offset, uint32_t value, bool big_endian) {
    for (int i = 0; i < 4; i++)
        data[offset + i] = static_cast<unsigned char>(value >> (big_endian ? 24 - 8 * i : 8 * i));
}

// The classic BPF subset the builder emits, over seccomp_data laid out for the ABI.
uint32_t run_filter(const SyscallTable &table, bool big_endian, FilterCall call) {
    sock_filter program[SYSCALL_FILTER_MAX];
    size_t length = build_syscall_filter(table, program);
    // Zeroed, so the upper half of the first argument and the other arguments read as 0.
    unsigned char data[sizeof(seccomp_data)] = {};
    store_word(data, offsetof(seccomp_data, nr), call.nr, big_endian);
    store_word(data, offsetof(seccomp_data, arch), call.arch, big_endian);
    // Arguments are 64-bit slots starting at offset 16. The low half of the first is at 16 in
    // little-endian order and at 20 in big-endian order; a filter reading the wrong half would see
    // zero and miss the flags.
    store_word(data, offsetof(seccomp_data, args) + (big_endian ? 4 : 0), call.arg0, big_endian);
    uint32_t a = 0;
    // Jump offsets count from the following instruction, so they are added to pc and the loop's
    // own increment does the rest: an offset of 0 simply falls through.
    for (size_t pc = 0; pc < length; pc++) {
        const sock_filter &i = program[pc];
        switch (i.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            // The marker value equals none of the three verdicts, so a load past the data fails
            // the case. Unknown instructions and a program that runs off its end give the same
            // marker.
            if (i.k + 4 > sizeof data) return 0xdeadbeef;
            a = load_word(data, i.k, big_endian);
            break;
        case BPF_JMP | BPF_JEQ | BPF_K: pc += a == i.k ? i.jt : i.jf; break;
        case BPF_JMP | BPF_JSET | BPF_K: pc += (a & i.k) ? i.jt : i.jf; break;
        case BPF_JMP | BPF_JGE | BPF_K: pc += a >= i.k ? i.jt : i.jf; break;
        case BPF_RET | BPF_K: return i.k;
        // If the builder starts to use another instruction, it must be added to this switch first.
        default: return 0xdeadbeef;
        }
    }
    return 0xdeadbeef;  // fell off the end
}

// SECCOMP_RET_ERRNO carries the errno the caller will see in its low 16 bits.
constexpr uint32_t REFUSED = SECCOMP_RET_ERRNO | EPERM;
// clone3 takes its flags in a structure in memory, which a filter can't follow. ENOSYS tells the C
// library that the call doesn't exist, so it falls back to clone, whose flags are in a register.
constexpr uint32_t NO_SUCH = SECCOMP_RET_ERRNO | ENOSYS;
constexpr uint32_t ALLOWED = SECCOMP_RET_ALLOW;
// FORK_FLAGS shares no bit with the two namespace flags. Combined with NEW_NET it is 0x41200011,
// which must be refused for the one namespace bit.
constexpr uint32_t NEW_USER = 0x10000000, NEW_NET = 0x40000000, FORK_FLAGS = 0x01200011;

// One call, the verdict wanted for it, and the label printed when they differ.
struct FilterCase {
    const char *what;
    FilterCall call;
    uint32_t expected;
};

// Numbers are written out because the build host's own SYS_ constants would fit just one of the
// ABIs. The x32 rows carry the ordinary x86-64 architecture word and differ by bit 0x40000000 in
// the number, so checking the architecture alone would let them pass.
constexpr FilterCase x86_64_cases[] = {
    {"read", {AUDIT_ARCH_X86_64, 0, 0}, ALLOWED},
    {"openat", {AUDIT_ARCH_X86_64, 257, 0}, ALLOWED},
    {"connect", {AUDIT_ARCH_X86_64, 42, 0}, ALLOWED},
    {"execve", {AUDIT_ARCH_X86_64, 59, 0}, REFUSED},
    {"execveat", {AUDIT_ARCH_X86_64, 322, 0}, REFUSED},
    {"ptrace", {AUDIT_ARCH_X86_64, 101, 0}, REFUSED},
    {"mount", {AUDIT_ARCH_X86_64, 165, 0}, REFUSED},
    {"fsopen", {AUDIT_ARCH_X86_64, 430, 0}, REFUSED},
    {"unshare", {AUDIT_ARCH_X86_64, 272, 0}, REFUSED},
    {"setns", {AUDIT_ARCH_X86_64, 308, 0}, REFUSED},
    {"init_module", {AUDIT_ARCH_X86_64, 175, 0}, REFUSED},
    {"kexec_file_load", {AUDIT_ARCH_X86_64, 320, 0}, REFUSED},
    {"reboot", {AUDIT_ARCH_X86_64, 169, 0}, REFUSED},
    {"bpf", {AUDIT_ARCH_X86_64, 321, 0}, REFUSED},
    {"swapon", {AUDIT_ARCH_X86_64, 167, 0}, REFUSED},
    {"keyctl", {AUDIT_ARCH_X86_64, 250, 0}, REFUSED},
    {"personality", {AUDIT_ARCH_X86_64, 135, 0}, REFUSED},
    {"setuid", {AUDIT_ARCH_X86_64, 105, 0}, REFUSED},
    {"setresgid", {AUDIT_ARCH_X86_64, 119, 0}, REFUSED},
    {"clone for fork", {AUDIT_ARCH_X86_64, 56, FORK_FLAGS}, ALLOWED},
    {"clone into a user namespace", {AUDIT_ARCH_X86_64, 56, NEW_USER}, REFUSED},
    {"clone into a network namespace", {AUDIT_ARCH_X86_64, 56, NEW_NET | FORK_FLAGS}, REFUSED},
    {"clone3", {AUDIT_ARCH_X86_64, 435, 0}, NO_SUCH},
    {"x32 execve", {AUDIT_ARCH_X86_64, 0x40000000 | 520, 0}, REFUSED},
    {"x32 read", {AUDIT_ARCH_X86_64, 0x40000000, 0}, REFUSED},
    {"i386 read", {AUDIT_ARCH_I386, 3, 0}, REFUSED},
    {"i386 execve", {AUDIT_ARCH_I386, 11, 0}, REFUSED},
};

// These numbers start at 4000. Number 59 is allowed, which shows that the x86-64 list isn't
// applied here. The indirect call at 4000 takes the real number as an argument, so allowing it
// would hide every other refusal. The two umount calls have separate numbers, and both are listed.
constexpr FilterCase mips_o32_cases[] = {
    {"read", {AUDIT_ARCH_MIPS, 4003, 0}, ALLOWED},
    {"openat", {AUDIT_ARCH_MIPS, 4288, 0}, ALLOWED},
    {"connect", {AUDIT_ARCH_MIPS, 4170, 0}, ALLOWED},
    {"the number x86-64 runs execve as", {AUDIT_ARCH_MIPS, 59, 0}, ALLOWED},
    {"indirect syscall", {AUDIT_ARCH_MIPS, 4000, 0}, REFUSED},
    {"execve", {AUDIT_ARCH_MIPS, 4011, 0}, REFUSED},
    {"execveat", {AUDIT_ARCH_MIPS, 4356, 0}, REFUSED},
    {"ptrace", {AUDIT_ARCH_MIPS, 4026, 0}, REFUSED},
    {"mount", {AUDIT_ARCH_MIPS, 4021, 0}, REFUSED},
    {"umount", {AUDIT_ARCH_MIPS, 4022, 0}, REFUSED},
    {"umount2", {AUDIT_ARCH_MIPS, 4052, 0}, REFUSED},
    {"pivot_root", {AUDIT_ARCH_MIPS, 4216, 0}, REFUSED},
    {"unshare", {AUDIT_ARCH_MIPS, 4303, 0}, REFUSED},
    {"setns", {AUDIT_ARCH_MIPS, 4344, 0}, REFUSED},
    {"finit_module", {AUDIT_ARCH_MIPS, 4348, 0}, REFUSED},
    {"kexec_load", {AUDIT_ARCH_MIPS, 4311, 0}, REFUSED},
    {"reboot", {AUDIT_ARCH_MIPS, 4088, 0}, REFUSED},
    {"bpf", {AUDIT_ARCH_MIPS, 4355, 0}, REFUSED},
    {"swapoff", {AUDIT_ARCH_MIPS, 4115, 0}, REFUSED},
    {"add_key", {AUDIT_ARCH_MIPS, 4280, 0}, REFUSED},
    {"personality", {AUDIT_ARCH_MIPS, 4136, 0}, REFUSED},
    {"setuid", {AUDIT_ARCH_MIPS, 4023, 0}, REFUSED},
    {"setfsgid", {AUDIT_ARCH_MIPS, 4139, 0}, REFUSED},
    {"clone for fork", {AUDIT_ARCH_MIPS, 4120, FORK_FLAGS}, ALLOWED},
    {"clone into a user namespace", {AUDIT_ARCH_MIPS, 4120, NEW_USER}, REFUSED},
    {"clone3", {AUDIT_ARCH_MIPS, 4435, 0}, NO_SUCH},
    {"little-endian o32 read", {AUDIT_ARCH_MIPSEL, 4003, 0}, REFUSED},
    {"x86-64 read", {AUDIT_ARCH_X86_64, 0, 0}, REFUSED},
};

TEST(SyscallFilter, x86_64_refuses_the_listed_calls_and_foreign_abis) {
    for (const FilterCase &c : x86_64_cases)
        EXPECT_EQ(run_filter(x86_64_syscalls, false, c.call), c.expected) << c.what;
}

TEST(SyscallFilter, mips_o32_refuses_the_listed_calls_and_foreign_abis) {
    for (const FilterCase &c : mips_o32_cases)
        EXPECT_EQ(run_filter(mips_o32_syscalls, true, c.call), c.expected) << c.what;
    // The little-endian table differs only in its architecture word and argument layout.
    EXPECT_EQ(run_filter(mipsel_o32_syscalls, false, {AUDIT_ARCH_MIPSEL, 4011, 0}), REFUSED);
    // Little-endian order puts the flags at offset 16 instead of 20, so this fails if the builder
    // ignores the table's argument layout.
    EXPECT_EQ(run_filter(mipsel_o32_syscalls, false, {AUDIT_ARCH_MIPSEL, 4120, NEW_USER}),
              REFUSED);
    EXPECT_EQ(run_filter(mipsel_o32_syscalls, false, {AUDIT_ARCH_MIPSEL, 4003, 0}), ALLOWED);
}

// Every listed number is refused and every other number up to past the last allowed:
// the search tree must neither lose a number nor catch a neighbour.
TEST(SyscallFilter, refuses_exactly_the_listed_numbers) {
    // Couples a table with the byte order for the interpreter and the range of numbers to sweep.
    struct Abi {
        const SyscallTable &table;
        bool big_endian;
        uint32_t first, last;
    };
    // Each range runs beyond clone3, at 435 and 4435, so the numbers above the highest special
    // case are covered too.
    const Abi abis[] = {{x86_64_syscalls, false, 0, 600},
                        {mips_o32_syscalls, true, 4000, 4600},
                        {mipsel_o32_syscalls, false, 4000, 4600}};
    for (const Abi &abi : abis) {
        const SyscallTable &t = abi.table;
        for (uint32_t nr = abi.first; nr <= abi.last; nr++) {
            // A plain linear search over the table gives the expected answer independently of the
            // tree the builder makes from it.
            bool listed = std::find(t.refused, t.refused + t.refused_count, nr) !=
                          t.refused + t.refused_count;
            // clone itself counts as allowed here, since its flags argument is 0 in this sweep.
            uint32_t expected = listed ? REFUSED : nr == t.clone3_nr ? NO_SUCH : ALLOWED;
            EXPECT_EQ(run_filter(t, abi.big_endian, {t.arch, nr, 0}), expected) << nr;
        }
    }
}

// --- the filter, in the kernel ---------------------------------------------------

// A raw clone, as fork makes it: a child that got through ends at once.
long clone_and_reap(unsigned long flags) {
    // With a null stack the child continues on its own copy of the parent's, as after fork. The
    // raw call passes the flags exactly as given.
    long child = syscall(SYS_clone, flags, 0, 0, 0, 0);
    // _exit skips the exit handlers and stream buffers copied from the parent.
    if (child == 0) _exit(0);
    // waitpid may overwrite errno, and the caller wants to know why clone failed.
    int error = errno;
    if (child > 0) waitpid(static_cast<pid_t>(child), nullptr, 0);
    errno = error;
    return child;
}

// The kernel lays out the data the filter reads: where clone's flags land in it (the low
// half of a 64-bit slot, placed by the byte order) only a real kernel shows. Root enters
// a new UTS namespace freely, so a refusal here is the filter's alone.
TEST(SyscallFilter, the_kernel_gives_clone_flags_where_the_filter_reads_them) {
    const SyscallTable *table = native_syscalls();
    if (!table) GTEST_SKIP() << "no system-call table for this ABI";
    // The values become the child's exit status, and the message at the end names 3, 4 and 5 by
    // number, so the order must stay.
    enum { DONE, NO_NAMESPACE, NO_FILTER, FORK_REFUSED, NAMESPACE_LET_THROUGH, WRONG_ERROR };
    // An installed filter can't be removed again, so it goes into a child and the other tests stay
    // unaffected.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Tried before the filter is in place: if the kernel already refuses here, a later refusal
        // would prove nothing, and the test is skipped.
        if (clone_and_reap(CLONE_NEWUTS | SIGCHLD) < 0) _exit(NO_NAMESPACE);
        sock_filter program[SYSCALL_FILTER_MAX];
        sock_fprog fprog{};
        fprog.len = static_cast<unsigned short>(build_syscall_filter(*table, program));
        fprog.filter = program;
        // Without CAP_SYS_ADMIN the kernel accepts a filter only after no_new_privs is set, so the
        // order matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0)
            _exit(NO_FILTER);
        // Checked first, so that a filter refusing clone altogether isn't mistaken for one that
        // recognises the namespace flag.
        if (clone_and_reap(SIGCHLD) < 0) _exit(FORK_REFUSED);
        if (clone_and_reap(CLONE_NEWUTS | SIGCHLD) >= 0) _exit(NAMESPACE_LET_THROUGH);
        // errno still belongs to the namespace clone, because clone_and_reap restores it.
        _exit(errno == EPERM ? DONE : WRONG_ERROR);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    if (WEXITSTATUS(status) == NO_NAMESPACE) GTEST_SKIP() << "no new UTS namespace for us here";
    if (WEXITSTATUS(status) == NO_FILTER)
        GTEST_SKIP() << "the kernel (or qemu-user) takes no filter";
    EXPECT_EQ(WEXITSTATUS(status), DONE)
        << "3: a plain clone refused, 4: a clone into a namespace let through, 5: not EPERM";
}

// --- profiles applied ---------------------------------------------------------------

std::string status_field(pid_t pid, const char *field) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    // An empty result stands for an unreadable file; hex_field turns it into 0.
    if (!f) return "";
    char line[256];
    std::string value;
    // The character after the name must be a colon, so "Seccomp" finds "Seccomp:" and not
    // "Seccomp_filters:".
    size_t length = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            const char *v = line + length + 1;
            while (*v == ' ' || *v == '\t') v++;
            // Drops the newline, so "Seccomp:\t2\n" gives "2".
            value.assign(v, strcspn(v, "\n"));
        }
    fclose(f);
    return value;
}

long landlock_abi() {
#if defined(__mips__)
    // The o32 numbers are the common ones plus 4000.
    constexpr long create_ruleset = 4444;
#else
    constexpr long create_ruleset = 444;
#endif
    // With no attributes and the version flag, the call creates nothing and returns the highest
    // Landlock ABI the kernel supports, or -1 when there is none.
    return syscall(create_ruleset, nullptr, 0, 1 /* LANDLOCK_CREATE_RULESET_VERSION */);
}

// What the child may expect, learnt by the parent once the profile is in force.
struct Expect {
    // A child under Landlock can't read its own /proc entry, so the parent looks and sends this
    // structure through a pipe as raw bytes. Its members must therefore stay plain values without
    // pointers.
    bool landlock;
    bool landlock_net;
    bool seccomp;
    bool root;
};

// Set in the child after the fork; in the parent it stays -1.
int child_failures_fd = -1;

// Sends one line to the parent through the pipe, since a gtest failure recorded in the child would
// be lost with it.
void fail(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had. A message of 600 characters is
    // cut to 510, which leaves room for the newline at index 510.
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    if (write(child_failures_fd, line, n) < 0) _exit(3);
}

// An outcome: the call's result and errno, checked against success or one error.
void expect_result(const char *what, long result, int expected_errno) {
    // errno is taken before anything else can change it. An expected_errno of 0 means the call
    // should succeed.
    int error = result < 0 ? errno : 0;
    if (expected_errno == 0 && result < 0)
        fail("%s: failed with %s, should be allowed", what, strerror(error));
    else if (expected_errno != 0 && result >= 0)
        fail("%s: allowed, should fail with %s", what, strerror(expected_errno));
    else if (expected_errno != 0 && error != expected_errno)
        fail("%s: failed with %s, should fail with %s", what, strerror(error),
             strerror(expected_errno));
}

struct Fixture {
    std::string dir;      // scratch directory, outside any tree
    std::string tree;     // the extraction root
    std::string outside;  // an existing file outside the tree
    int listener = -1;    // a TCP listener on loopback
    // Stays 0 when no listener could be set up, and the TCP check is then left out.
    uint16_t port = 0;
};

// Everything is created before a profile is applied, so later refusals concern files that really
// exist. The caller closes the listener and removes the directory.
Fixture make_fixture() {
    Fixture f;
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/confine.XXXXXX";
    // mkdtemp writes into its argument and needs a terminated buffer, which a vector with an added
    // NUL provides.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    f.dir = mkdtemp(name.data());
    f.tree = f.dir + "/tree";
    f.outside = f.dir + "/outside";
    mkdir(f.tree.c_str(), 0755);
    int fd = open(f.outside.c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    fd = open((f.tree + "/inside").c_str(), O_WRONLY | O_CREAT, 0644);
    close(fd);
    // A board started bare may have no loopback up: the TCP checks are then skipped.
    f.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the kernel picks a free one and getsockname below reports which.
    // Nothing ever accepts: a connection completes in the listen queue.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(f.listener, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
        listen(f.listener, 8) == 0 &&
        getsockname(f.listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        f.port = ntohs(address.sin_port);
    else
        printf("[ SKIPPED  ] TCP: no loopback address to listen on: %s\n", strerror(errno));
    return f;
}

long tcp_connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    long rc = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // close may change errno, and the caller compares the error of connect.
    int error = errno;
    close(fd);
    errno = error;
    return rc;
}

// What every profile refuses, whatever it keeps.
void try_forbidden(const Fixture &f, const Expect &e, bool tree_writable) {
    // Should the exec get through, the new program would just list its tests, and the parent would
    // notice the missing END line.
    char *args[] = {const_cast<char *>("confine_test"), const_cast<char *>("--gtest_list_tests"),
                    nullptr};
    // With neither mechanism in force the exec would succeed and replace the child, so it isn't
    // tried.
    if (e.seccomp || e.landlock) {
        // The test binary itself stands in for any program: it exists on every board.
        const char *program = getenv("CONFINE_TEST_EXEC");
        // The system-call filter acts on entry, ahead of Landlock, so its EPERM wins when both are
        // active.
        expect_result("exec", execv(program ? program : "/proc/self/exe", args),
                      e.seccomp ? EPERM : EACCES);
    }
    // Not guarded by e.seccomp: without the needed capability the kernel itself answers EPERM to
    // this and to the raw socket.
    expect_result("mount", mount("none", f.tree.c_str(), "tmpfs", 0, nullptr), EPERM);
    expect_result("raw socket", socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP), EPERM);
    if (e.seccomp) {
        // Even the present id: the call itself is refused.
        expect_result("setuid", setuid(getuid()), EPERM);
        expect_result("setgid", setgid(getgid()), EPERM);
        // A new user namespace normally needs no privilege, so dropping capabilities alone
        // wouldn't stop this call.
        expect_result("unshare", unshare(CLONE_NEWUSER), EPERM);
        expect_result("ptrace", syscall(SYS_ptrace, 0 /* TRACEME */, 0, 0, 0), EPERM);
        // This argument merely queries the present personality, which normally succeeds, so an
        // error must come from the filter.
        expect_result("personality", syscall(SYS_personality, 0xffffffff), EPERM);
    }
    if (e.landlock) {
        expect_result("read outside", open(f.outside.c_str(), O_RDONLY | O_CLOEXEC), EACCES);
        expect_result("write outside", open(f.outside.c_str(), O_WRONLY | O_CLOEXEC), EACCES);
        expect_result("create outside",
                      open((f.dir + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), EACCES);
        expect_result("remove outside", unlink(f.outside.c_str()), EACCES);
        expect_result("read /proc", open("/proc/self/status", O_RDONLY | O_CLOEXEC), EACCES);
        // Even beneath the tree nothing is read: the archive is the only input.
        expect_result("read inside", open((f.tree + "/inside").c_str(), O_RDONLY | O_CLOEXEC),
                      EACCES);
        // Left out for a profile that may write the tree, where try_tree_changes checks the
        // opposite.
        if (!tree_writable)
            expect_result("create inside",
                          open((f.tree + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644),
                          EACCES);
    }
}

// The steps build on each other: "file", "d" and "d/link" are made early and reused below, so one
// failed creation brings several reports.
void try_tree_changes(const Fixture &f, const Expect &e) {
    std::string t = f.tree;
    // O_EXCL makes sure the file is really created and not just opened.
    int fd = open((t + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    expect_result("create beneath", fd, 0);
    if (fd >= 0) {
        expect_result("write beneath", write(fd, "data", 4), 0);
        close(fd);
    }
    expect_result("mkdir beneath", mkdir((t + "/d").c_str(), 0755), 0);
    expect_result("create deeper", open((t + "/d/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644),
                  0);
    expect_result("symlink beneath", symlink("file", (t + "/d/link").c_str()), 0);
    // Landlock judges a link from one directory into another separately from creating a file in
    // either.
    expect_result("hard link across directories", link((t + "/file").c_str(), (t + "/d/hard").c_str()),
                  0);
    expect_result("fifo beneath", mkfifo((t + "/fifo").c_str(), 0644), 0);
    expect_result("chmod beneath", chmod((t + "/file").c_str(), 04755), 0);
    // Explicit times, unlike setting the current time, require being the owner or holding
    // CAP_FOWNER, which makes the later repeat on a file owned by someone else meaningful.
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    expect_result("utimes beneath", utimensat(AT_FDCWD, (t + "/file").c_str(), times, 0), 0);
    expect_result("remove beneath", unlink((t + "/d/f").c_str()), 0);
    // Ordinary users can't do these even unconfined; for root they show that the profile kept the
    // capabilities extraction needs.
    if (e.root) {
        // lchown changes the link itself. Its target "file" is looked up inside "d", where no such
        // file exists, so following it would fail.
        expect_result("chown beneath", lchown((t + "/d/link").c_str(), 1234, 5678), 0);
        expect_result("chown file", chown((t + "/file").c_str(), 1234, 5678), 0);
        // The owner is someone else now: modes and times need CAP_FOWNER, set-id CAP_FSETID.
        expect_result("chmod set-gid of another's file", chmod((t + "/file").c_str(), 02755), 0);
        expect_result("utimes of another's file",
                      utimensat(AT_FDCWD, (t + "/file").c_str(), times, 0), 0);
        expect_result("device node beneath",
                      mknod((t + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        expect_result("mkdir read-only", mkdir((t + "/ro").c_str(), 0555), 0);
        // Without CAP_DAC_OVERRIDE even uid 0 is bound by mode 0555, so this depends on that
        // capability being kept.
        expect_result("create in a read-only directory",
                      open((t + "/ro/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0);
    }
}

using ChildBody = void (*)(const Fixture &, const Expect &, int pre_opened);

struct ProfileCase {
    ConfineProfile profile;
    // Selects the tree as working directory and passes its descriptor to confine_process;
    // otherwise the scratch directory and -1 are used.
    bool tree;
    bool tcp_allowed;
    // Runs in the child once the profile is in force.
    ChildBody body;
};

void no_more(const Fixture &f, const Expect &e, int) { try_forbidden(f, e, false); }

// Landlock checks a file's rights when it is opened, so a descriptor obtained beforehand goes on
// working although the same path can no longer be opened.
void pre_opened_output(const Fixture &f, const Expect &e, int pre_opened) {
    try_forbidden(f, e, false);
    expect_result("write to the file opened before", write(pre_opened, "abc", 3), 0);
    expect_result("truncate the file opened before", ftruncate(pre_opened, 1), 0);
}

void resolver_reads(const Fixture &f, const Expect &e, int pre_opened) {
    pre_opened_output(f, e, pre_opened);
    // Landlock doesn't govern access(), so this skips just systems without a readable file; a
    // profile that left it out still fails at the open.
    if (access("/etc/hosts", R_OK) == 0)
        expect_result("read /etc/hosts", open("/etc/hosts", O_RDONLY | O_CLOEXEC), 0);
}

void tree_changes(const Fixture &f, const Expect &e, int) {
    try_forbidden(f, e, true);
    try_tree_changes(f, e);
}

// A new profile needs a row here to be tested.
constexpr ProfileCase profile_cases[] = {
    {ConfineProfile::wget, false, true, resolver_reads},
    {ConfineProfile::tftp, false, false, pre_opened_output},
    {ConfineProfile::tar_list, false, false, no_more},
    {ConfineProfile::tar_extract, true, false, tree_changes},
    {ConfineProfile::ping, false, false, no_more},
    {ConfineProfile::nc, false, false, no_more},
};

// The status file prints capability sets in hexadecimal without a prefix. Empty text gives 0.
uint64_t hex_field(const std::string &text) { return strtoull(text.c_str(), nullptr, 16); }

// The child applies the profile, reports that it is ready and waits. The parent then inspects it
// from outside through /proc, sends it what to expect, and collects its failure lines until the
// pipe closes.
void run_profile(const ProfileCase &c) {
    SCOPED_TRACE(confine_rules(c.profile).name);
    Fixture f = make_fixture();
    // Opened before the fork, to stand for an output file a program opens before confining itself.
    int pre_opened = open((f.dir + "/pre").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(pre_opened, 0);
    int tree_fd = open(f.tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(tree_fd, 0);
    // Capabilities held before confinement, which the child inherits; what it may keep is computed
    // from these.
    uint64_t permitted_before = hex_field(status_field(getpid(), "CapPrm"));
    uint64_t bounding_before = hex_field(status_field(getpid(), "CapBnd"));
    long abi = landlock_abi();
    // ready carries the child's signal, go the parent's answer, and failures the report lines.
    int ready[2], go[2], failures[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(failures), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        child_failures_fd = failures[1];
        // Done before the profile takes effect. Exit codes 4, 5 and 6 tell setup and pipe errors
        // apart from reported failures.
        if (chdir(c.tree ? f.tree.c_str() : f.dir.c_str()) != 0) _exit(4);
        confine_process(c.profile, c.tree ? tree_fd : -1);
        Expect e{};
        // The child stays blocked in the read until the parent has examined its status, so it is
        // alive and fully confined at that moment.
        if (write(ready[1], "r", 1) != 1 || read(go[0], &e, sizeof e) != sizeof e) _exit(5);
        c.body(f, e, pre_opened);
        // Where the kernel has no Landlock TCP rules, the connection is expected to succeed even
        // for a profile that doesn't allow it.
        if (f.port)
            expect_result("tcp connect", tcp_connect(f.port),
                          c.tcp_allowed || !e.landlock_net ? 0 : EACCES);
        // The last word: a program that replaced the child could not write it.
        if (write(failures[1], "END\n", 4) != 4) _exit(6);
        _exit(0);
    }
    // The parent's own copy of the write end must go, or the read loop below would never see the
    // end of the pipe.
    close(failures[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    Expect e{};
    // Mode 2 in the status file means a filter is installed.
    e.seccomp = status_field(pid, "Seccomp") == "2";
    e.landlock = abi > 0;
    // Landlock can restrict TCP from ABI 4 on.
    e.landlock_net = abi >= 4;
    e.root = geteuid() == 0;
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    // A profile can't grant what the process never had: run without privileges, the expected set
    // is 0 whatever keep_caps says.
    uint64_t kept = confine_rules(c.profile).keep_caps & permitted_before;
    EXPECT_EQ(hex_field(status_field(pid, "CapEff")), kept);
    EXPECT_EQ(hex_field(status_field(pid, "CapPrm")), kept);
    // The bounding set can only be narrowed by a process holding CAP_SETPCAP.
    if (permitted_before & (1ull << 8)) {
        // Compared against the earlier bounding set and not a full one, since a container may have
        // narrowed it already.
        EXPECT_EQ(hex_field(status_field(pid, "CapBnd")),
                  confine_rules(c.profile).keep_caps & bounding_before);
    }
    // A missing kernel feature is announced, not failed; the child is told through Expect and
    // leaves out the matching checks.
    if (native_syscalls() && !e.seccomp)
        printf("[ SKIPPED  ] seccomp: the kernel (or qemu-user) installs no filter here\n");
    if (!e.landlock) printf("[ SKIPPED  ] Landlock: the kernel offers none here\n");
    ASSERT_EQ(write(go[1], &e, sizeof e), static_cast<ssize_t>(sizeof e));
    // Read to the end before waiting: a child with a long report could fill the pipe and block,
    // and waitpid would then never return.
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = read(failures[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // Exact equality covers both cases: a failure line puts text before END, and a child that
    // ended early or was replaced leaves END out.
    EXPECT_EQ(report, "END\n");
    for (int fd : {ready[0], ready[1], go[0], go[1], failures[0], pre_opened, tree_fd, f.listener})
        close(fd);
    std::filesystem::remove_all(f.dir);
}

TEST(Confine, each_profile_refuses_what_it_never_needs_and_allows_its_job) {
    for (const ProfileCase &c : profile_cases) run_profile(c);
}

// --- the file helper ----------------------------------------------------------------

TEST(FileHelper, opens_and_removes_its_one_file_for_a_confined_process) {
    // The confining happens in a forked child, because it can't be undone, and the parent then
    // checks the results on disk.
    Fixture f = make_fixture();
    std::string created = f.dir + "/created", removed = f.dir + "/removed";
    // The file to be removed must exist before its helper is asked.
    int fd = open(removed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    close(fd);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The helpers are started before confine_process, while the paths can still be reached.
        // Each is bound to one path and one action, so the confined process can ask for nothing
        // else.
        FileHelper opener = start_file_helper(created.c_str(), O_WRONLY | O_CREAT | O_EXCL);
        FileHelper remover = start_file_helper(removed.c_str(), FILE_HELPER_REMOVE);
        FileHelper refused = start_file_helper(f.outside.c_str(), O_WRONLY | O_CREAT | O_EXCL);
        confine_process(ConfineProfile::tftp);
        // A successful open returns a descriptor that the confined process can write to, though it
        // couldn't have opened the path itself.
        int out = ask_file_helper(&opener);
        if (out < 0 || write(out, "ok", 2) != 2) _exit(10);
        // For a removal, success is 0 instead of a descriptor.
        if (ask_file_helper(&remover) != 0) _exit(11);
        // The helper's own failure comes back as the errno of the open.
        if (ask_file_helper(&refused) >= 0 || errno != EEXIST) _exit(12);
        // Asked once only: the helper is gone.
        if (ask_file_helper(&opener) >= 0) _exit(13);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // The codes 10 to 13 name the step that failed in the child.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    EXPECT_EQ(stat(created.c_str(), &st), 0);
    // The two bytes of "ok", which shows that the descriptor led to the named file.
    EXPECT_EQ(st.st_size, 2);
    EXPECT_NE(stat(removed.c_str(), &st), 0);
    // The refused helper used O_EXCL on an existing file, which must still be there.
    EXPECT_EQ(stat(f.outside.c_str(), &st), 0);
    close(f.listener);
    std::filesystem::remove_all(f.dir);
}

TEST(FileHelper, ends_without_acting_when_never_asked) {
    Fixture f = make_fixture();
    std::string name = f.dir + "/never";
    FileHelper helper = start_file_helper(name.c_str(), O_WRONLY | O_CREAT);
    // Closing the channel without asking tells the helper that no request will come, and it should
    // exit with status 0.
    close(helper.channel);
    int status = -1;
    // The helper is a direct child of the process that started it, so its exit status can be
    // collected here.
    EXPECT_EQ(waitpid(helper.pid, &status, 0), helper.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // O_CREAT was among the flags, so the file would exist if the helper had acted before being
    // asked.
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    close(f.listener);
    std::filesystem::remove_all(f.dir);
}

}  // namespace
