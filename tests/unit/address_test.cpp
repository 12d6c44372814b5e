// Checks the network address helpers: host-and-port splitting, address texts, service
// ports, connecting, socket options and the address columns of route and ifconfig.
#include "net/address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <unistd.h>

#include "core/diag.h"

using testing::ExitedWithCode;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Takes over a malloc'd text and frees it. A null result becomes "(null)", so a failed call shows
// up as a mismatch instead of a crash.
std::string take(char *text) {
    std::string copy = text ? text : "(null)";
    free(text);
    return copy;
}

// The port is given in host order. The result of inet_pton is not checked, so the text must be a
// valid dotted address.
struct sockaddr_in ipv4(const char *dotted, uint16_t port = 0) {
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

// Zeroing leaves the scope id at 0, so no %interface suffix appears when the address is printed.
struct sockaddr_in6 ipv6(const char *text, uint16_t port = 0) {
    struct sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
}

const sockaddr *sa(const void *p) { return static_cast<const sockaddr *>(p); }

struct ResolveCase {
    const char *text;
    uint16_t default_port;
    int flags;
    const char *expected;  // numeric host and port, or the whole warning line
};

const ResolveCase resolve_cases[] = {
    {"[::1]:8080", 1, 0, "[::1]:8080"},
    {"[::1]", 7, 0, "[::1]:7"},
    {"::1", 7, 0, "[::1]:7"},
    {"127.0.0.1", 80, 0, "127.0.0.1:80"},
    {"127.0.0.1:0", 80, 0, "127.0.0.1:0"},
    {"127.0.0.1:65535", 80, 0, "127.0.0.1:65535"},
    {"localhost:21", 80, 0, "127.0.0.1:21"},
    {"[::1]x", 1, 0, "addr: bad address '[::1]x'\n"},
    {"[::1", 1, 0, "addr: bad address '[::1'\n"},
    {"127.0.0.1:", 1, 0, "addr: bad port spec '127.0.0.1:'\n"},
    {"127.0.0.1:65536", 1, 0, "addr: bad port spec '127.0.0.1:65536'\n"},
    {"127.0.0.1:8x", 1, 0, "addr: bad port spec '127.0.0.1:8x'\n"},
    {"127.0.0.1:-1", 1, 0, "addr: bad port spec '127.0.0.1:-1'\n"},
    {"[::1]:", 1, 0, "addr: bad port spec '[::1]:'\n"},
    {"localhost", 1, AI_NUMERICHOST, "addr: bad address 'localhost'\n"},
    {"", 1, 0, "addr: bad address ''\n"},
};

TEST(ResolveHostPort, SplitsHostAndPortOrWarns) {
    // The expected warnings begin with this name.
    invoked_name = "addr";
    for (const ResolveCase &c : resolve_cases) {
        // Capturing per case lets a success be checked for silence too.
        CaptureStderr();
        host_address *a = resolve_host_port(c.text, c.default_port, AF_UNSPEC, c.flags);
        std::string err = GetCapturedStderr();
        // A failed call is judged by its warning, so an unexpected failure prints its reason in
        // the mismatch.
        std::string got = a ? take(address_to_numeric_host_port(&a->address.sa)) : err;
        EXPECT_EQ(got, c.expected) << c.text;
        if (a) {
            // On Linux sockaddr_in has 16 bytes and sockaddr_in6 has 28.
            EXPECT_EQ(a->length, a->address.sa.sa_family == AF_INET ? 16u : 28u) << c.text;
            EXPECT_EQ(err, "") << c.text;
        }
        // Also reached with null after an expected failure, which free accepts.
        free(a);
    }
}

TEST(ResolveHostPort, HonoursTheFamily) {
    host_address *a = resolve_host_of_family("::1", 5, AF_INET6);
    EXPECT_EQ(a->address.sa.sa_family, AF_INET6);
    free(a);
    invoked_name = "addr";
    CaptureStderr();
    // The text is a valid address, just not of the requested family, and that counts as a bad
    // address.
    EXPECT_EQ(resolve_host_port("::1", 5, AF_INET, 0), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "addr: bad address '::1'\n");
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the test run. The
// patterns are anchored at both ends, so one warning line must be the child's whole error output.
TEST(ResolveHostPortDeathTest, FatalFormsExit) {
    invoked_name = "addr";
    EXPECT_EXIT(resolve_any_host("[::1]x", 1), ExitedWithCode(1),
                "^addr: bad address '\\[::1\\]x'\n$");
    EXPECT_EXIT(resolve_numeric_host("localhost", 1), ExitedWithCode(1),
                "^addr: bad address 'localhost'\n$");
    // The name h need not resolve: the expected message is about the port, so the port has to be
    // checked before any lookup.
    EXPECT_EXIT(resolve_host_of_family("h:99999", 1, AF_INET), ExitedWithCode(1),
                "^addr: bad port spec 'h:99999'\n$");
}

TEST(AddressText, NumericAndNamedForms) {
    auto v4 = ipv4("192.0.2.1", 21);
    auto v6 = ipv6("2001:db8::1", 21);
    auto lo = ipv4("127.0.0.1", 80);
    EXPECT_EQ(take(address_to_numeric_host(sa(&v4))), "192.0.2.1");
    EXPECT_EQ(take(address_to_numeric_host(sa(&v6))), "2001:db8::1");
    EXPECT_EQ(take(address_to_numeric_host_port(sa(&v4))), "192.0.2.1:21");
    // IPv6 needs the brackets because its own colons would run into the port.
    EXPECT_EQ(take(address_to_numeric_host_port(sa(&v6))), "[2001:db8::1]:21");
    EXPECT_EQ(take(address_to_host_name(sa(&lo))), "localhost");
}

struct PortCase {
    const char *name;
    const char *protocol;
    uint16_t default_port;
    uint16_t expected;
};

// Each default differs from the number a successful parse gives, so a wrong fallback shows. 70000
// is out of range and " 80" starts with a space, so both give the default. The http and tftp rows
// need the system's services database.
const PortCase port_cases[] = {
    {"80", "tcp", 1, 80},         {"0", "tcp", 1, 0},
    {"65535", "tcp", 1, 65535},   {"http", "tcp", 1, 80},
    {"tftp", "udp", 1, 69},       {"70000", "tcp", 9, 9},
    {"nosuchservice", "tcp", 9, 9}, {nullptr, "tcp", 9, 9},
    {"", "tcp", 9, 9},            {" 80", "tcp", 9, 9},
};

TEST(PortFromText, NumbersServicesAndDefaults) {
    for (const PortCase &c : port_cases) {
        // An arbitrary marker: number parsing and service lookups may set errno, and the caller's
        // value must survive them.
        errno = 1234;
        EXPECT_EQ(port_from_text(c.name, c.protocol, c.default_port), c.expected)
            << (c.name ? c.name : "(null)");
        EXPECT_EQ(errno, 1234);
    }
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// caller closes the socket.
int listening_socket(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    auto a = ipv4("127.0.0.1");
    bind(fd, sa(&a), sizeof a);
    listen(fd, 4);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
}

int option_value(int fd, int option) {
    // If getsockopt fails the value stays 0, so the option reads as off.
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return value;
}

// Nothing calls accept: the kernel completes the connections into the backlog of 4, which has room
// for the three made here.
TEST(Connect, ReachesAListener) {
    uint16_t port;
    int server = listening_socket(&port);
    int fd = connect_tcp_host_port("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    EXPECT_NE(option_value(fd, SO_REUSEADDR), 0);
    close(fd);
    // A port in the text wins over the one given.
    std::string text = "127.0.0.1:" + std::to_string(port);
    fd = connect_tcp_host_port(text.c_str(), 1);
    EXPECT_GE(fd, 0);
    close(fd);
    host_address *a = resolve_any_host("127.0.0.1", port);
    fd = open_tcp_to(a);
    EXPECT_GE(fd, 0);
    close(fd);
    // The address still belongs to the caller after connecting.
    free(a);
    close(server);
}

TEST(ConnectDeathTest, RefusedNamesTheAddress) {
    invoked_name = "addr";
    uint16_t port;
    int server = listening_socket(&port);
    // Opening and closing a listener gives a port number that was free a moment ago, so the
    // connection is refused.
    close(server);  // nothing listens there now
    EXPECT_EXIT(connect_tcp_host_port("127.0.0.1", port), ExitedWithCode(1),
                "^addr: cannot connect to remote host \\(127.0.0.1\\): Connection refused\n$");
    // For IPv6 the message carries no address in parentheses. This case needs a working IPv6
    // loopback, or the error would be a different one.
    EXPECT_EXIT(connect_tcp_host_port("::1", port), ExitedWithCode(1),
                "^addr: cannot connect to remote host: Connection refused\n$");
}

TEST(SocketOptions, SetFlagsAndWarnOnBadInterface) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    enable_broadcast(fd);
    EXPECT_NE(option_value(fd, SO_BROADCAST), 0);
    enable_reuse_address(fd);
    EXPECT_NE(option_value(fd, SO_REUSEADDR), 0);
    // Binding to an interface can need privileges, so other users skip this part without failing.
    if (geteuid() == 0) {
        invoked_name = "addr";
        CaptureStderr();
        EXPECT_NE(bind_socket_to_interface(fd, "nosuchif0"), 0);
        EXPECT_EQ(GetCapturedStderr(), "addr: can't bind to interface nosuchif0: No such device\n");
        // The same socket must still be usable after the failed attempt.
        EXPECT_EQ(bind_socket_to_interface(fd, "lo"), 0);
    }
    close(fd);
}

TEST(RawSockets, OpenForRoot) {
    // Linux allows raw sockets only with root rights or the matching capability.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    int fd = open_icmp_raw_socket();
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST(Ipv4Text, DefaultDottedAndNames) {
    struct sockaddr_in a;
    // Filled with ones so that the zero address and port checked below must have been written by
    // the call.
    memset(&a, 0xff, sizeof a);
    auto *out = reinterpret_cast<sockaddr *>(&a);
    // The result is 1 for "default", 0 for an address or a name that resolves, and -1 on failure.
    EXPECT_EQ(ipv4_text_to_address("default", out), 1);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_addr.s_addr, 0u);
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_EQ(ipv4_text_to_address("192.0.2.7", out), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0xC0000207));
    EXPECT_EQ(ipv4_text_to_address("localhost", out), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // The .invalid domain is reserved and never resolves.
    EXPECT_EQ(ipv4_text_to_address("no-such-host.invalid", out), -1);
}

struct NameCase {
    const char *dotted;
    unsigned options;
    const char *netmask;
    const char *expected;
};

const NameCase ipv4_name_cases[] = {
    {"0.0.0.0", 0, "0.0.0.0", "*"},
    {"0.0.0.0", ADDR_ZERO_AS_DEFAULT, "0.0.0.0", "default"},
    {"0.0.0.0", 1 | ADDR_ZERO_AS_DEFAULT, "0.0.0.0", "0.0.0.0"},
    {"127.0.0.1", 1, "0.0.0.0", "127.0.0.1"},
    {"127.0.0.1", 0, "0.0.0.0", "localhost"},
    // Within its netmask it is a network: no name unless flagged as a host.
    {"127.0.0.1", 0, "255.255.255.255", "127.0.0.1"},
    {"127.0.0.1", ADDR_HOST_ADDRESS, "255.255.255.255", "localhost"},
    {"10.0.0.0", 0, "255.0.0.0", "10.0.0.0"},
};

TEST(Ipv4Name, ZeroNumericNetworksAndHosts) {
    for (const NameCase &c : ipv4_name_cases) {
        auto a = ipv4(c.dotted);
        auto mask = ipv4(c.netmask);
        // The mask is passed in network byte order, just as inet_pton stored it.
        EXPECT_EQ(take(ipv4_address_to_name(sa(&a), c.options, mask.sin_addr.s_addr)), c.expected)
            << c.dotted << " " << c.options;
    }
    auto v6 = ipv6("::1");
    // Cleared so that an old error cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(ipv4_address_to_name(sa(&v6), 0, 0), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST(Ipv4Name, SecondLookupComesFromTheCache) {
    auto a = ipv4("127.0.0.1");
    // Makes sure the address is in the cache, whether or not an earlier test put it there.
    EXPECT_EQ(take(ipv4_address_to_name(sa(&a), 0, 0)), "localhost");
    Ipv4NameEntry *found = nullptr;
    for (Ipv4NameEntry *e = ipv4_name_cache; e; e = e->next)
        if (e->address.sin_addr.s_addr == a.sin_addr.s_addr && e->resolve == 1) found = e;
    // Stops the test here, since found is dereferenced next.
    ASSERT_NE(found, nullptr);
    // A changed entry text shows that no resolver call answered the second time.
    found->text = strdup("from-cache");
    // A cache hit must not add an entry, so the head has to be the same after the lookup.
    Ipv4NameEntry *head = ipv4_name_cache;
    EXPECT_EQ(take(ipv4_address_to_name(sa(&a), 0, 0)), "from-cache");
    EXPECT_EQ(ipv4_name_cache, head);
}

TEST(Ipv6Text, ParseAndFormat) {
    // Left uninitialised, so the family and address checked below come from the parser.
    struct sockaddr_in6 a;
    EXPECT_EQ(ipv6_text_to_address("2001:db8::5", &a), 0);
    EXPECT_EQ(a.sin6_family, AF_INET6);
    EXPECT_EQ(take(ipv6_address_to_text(sa(&a), 1)), "2001:db8::5");
    // The host bit lies inside the numeric mask for IPv6.
    EXPECT_EQ(take(ipv6_address_to_text(sa(&a), ADDR_HOST_ADDRESS)), "2001:db8::5");
    auto zero = ipv6("::");
    EXPECT_EQ(take(ipv6_address_to_text(sa(&zero), 0)), "*");
    EXPECT_EQ(take(ipv6_address_to_text(sa(&zero), ADDR_ZERO_AS_DEFAULT)), "default");
    // As for IPv4, the numeric bit wins over the word "default".
    EXPECT_EQ(take(ipv6_address_to_text(sa(&zero), 1 | ADDR_ZERO_AS_DEFAULT)), "::");
    auto v4 = ipv4("127.0.0.1");
    errno = 0;
    EXPECT_EQ(ipv6_address_to_text(sa(&v4), 1), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    invoked_name = "addr";
    CaptureStderr();
    EXPECT_EQ(ipv6_text_to_address("no-such-host.invalid", &a), -1);
    // The number comes from EAI_NONAME because its value differs between systems. The resolver has
    // to answer that the name does not exist; a temporary failure would give another number.
    EXPECT_EQ(GetCapturedStderr(),
              "addr: getaddrinfo: no-such-host.invalid: " + std::to_string(EAI_NONAME) + "\n");
}

}  // namespace
