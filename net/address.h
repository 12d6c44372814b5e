// Socket-address helpers of the networking applets: host-and-port parsing, address
// text, service ports, connecting, socket options, raw ICMP sockets, route/ifconfig columns.
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// A resolved socket address; heap record owned by the caller, released with free().
// Ports inside it are in network byte order.
struct host_address {
    socklen_t length;
    union {
        struct sockaddr sa;
        struct sockaddr_in sin;
        struct sockaddr_in6 sin6;
    } address;
};

// resolve_host_port flag of its own (removed before the resolver sees the flags):
// a bad text or an unknown host ends the process after the warning.
constexpr int RESOLVE_FATAL = 2;

// text: "host", "host:port", "[v6]" or "[v6]:port"; default_port in host byte order.
// family: AF_UNSPEC, AF_INET or AF_INET6. Returns null after a warning (without RESOLVE_FATAL).
host_address *resolve_host_port(const char *text, uint16_t default_port, int family, int flags);
host_address *resolve_numeric_host(const char *text, uint16_t default_port);
host_address *resolve_any_host(const char *text, uint16_t default_port);
host_address *resolve_host_of_family(const char *text, uint16_t default_port, int family);

// New strings, or null when getnameinfo fails.
char *address_to_numeric_host(const struct sockaddr *address);
char *address_to_numeric_host_port(const struct sockaddr *address);
char *address_to_host_name(const struct sockaddr *address);

// A decimal port up to 65535 or a service name; result in host byte order. errno is kept.
uint16_t port_from_text(const char *name, const char *protocol, uint16_t default_port);

void connect_or_die(int fd, const struct sockaddr *address, socklen_t length);
int open_tcp_to(const host_address *address);
int connect_tcp_host_port(const char *text, uint16_t port);
void enable_reuse_address(int fd);
void enable_broadcast(int fd);
// Warns and returns non-zero when the kernel refuses; the caller goes on.
int bind_socket_to_interface(int fd, const char *name);

// Give up set-user-id privileges as soon as the socket is open.
int open_icmp_raw_socket();
int open_icmpv6_raw_socket();

// Options of ipv4_address_to_name / ipv6_address_to_text.
constexpr unsigned ADDR_NUMERIC = 0x0FFF;     // IPv4: any of these bits prints numerically
constexpr unsigned ADDR_NUMERIC_V6 = 0x7FFF;  // IPv6: any of these bits prints numerically
constexpr unsigned ADDR_HOST_ADDRESS = 0x4000;  // resolve even what looks like a network
constexpr unsigned ADDR_ZERO_AS_DEFAULT = 0x8000;  // all-zero prints "default", not "*"

// One remembered IPv4 address-to-name result; the list lives until the process ends.
struct Ipv4NameEntry {
    struct sockaddr_in address;
    int resolve;
    char *text;
    Ipv4NameEntry *next;
};
extern Ipv4NameEntry *ipv4_name_cache;  // newest first

// Fills an IPv4 socket address (port 0): 1 for "default", 0 on success, -1 unknown name.
int ipv4_text_to_address(const char *text, struct sockaddr *address);
// netmask in network byte order. Null with errno EAFNOSUPPORT for a non-IPv4 address.
char *ipv4_address_to_name(const struct sockaddr *address, unsigned options, uint32_t netmask);
// 0 on success; -1 after the warning "getaddrinfo: %s: %d".
int ipv6_text_to_address(const char *text, struct sockaddr_in6 *address);
char *ipv6_address_to_text(const struct sockaddr *address, unsigned options);
