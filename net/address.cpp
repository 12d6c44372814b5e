// Socket-address helpers shared by the networking applets. All names go through the
// C library resolver; IPv4 reverse lookups are remembered for the process's lifetime.
#include "net/address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"

// Turns host and port text into socket addresses and addresses back into text, and opens client,
// raw and option-carrying sockets on top of that. The resolve functions funnel into
// resolve_host_port, which splits a private copy of the text, looks the host up and returns a heap
// record the caller frees. The address_to functions share name_info_text, and the text they return
// is the caller's to free too. This list head is the file's one piece of shared state:
// ipv4_address_to_name searches it before asking the resolver and pushes new answers at the front.
Ipv4NameEntry *ipv4_name_cache;

// getnameinfo wants the exact length of the family's record.
static socklen_t address_length_of(const struct sockaddr *address) {
    return address->sa_family == AF_INET ? sizeof(struct sockaddr_in)
                                         : sizeof(struct sockaddr_in6);
}

// The record ends in the address, so its size follows from the address length. It is never smaller
// than the full struct: a 16-byte IPv4 address still gets room for the larger IPv6 member, so
// every member can be accessed within the allocation.
static host_address *new_host_address(const struct sockaddr *address, socklen_t length) {
    size_t size = offsetof(host_address, address) + length;
    if (size < sizeof(host_address)) size = sizeof(host_address);
    auto *result = static_cast<host_address *>(checked_zalloc(size));
    result->length = length;
    memcpy(&result->address, address, length);
    return result;
}

// Splits text in place into host and port text; false when the brackets are malformed.
static bool split_host_port(char *text, char **host, char **port_text) {
    *host = text;
    *port_text = nullptr;
    // Brackets keep an IPv6 address's own colons apart from the port: "[::1]:80" gives "::1" and
    // "80", "[::1]" gives no port, and "[::1]x" is refused.
    if (*text == '[') {
        char *close = strchr(text, ']');
        if (!close || (close[1] != ':' && close[1] != '\0')) return false;
        *close = '\0';
        *host = text + 1;
        if (close[1] == ':') *port_text = close + 2;
        return true;
    }
    // Two colons or more is a bare IPv6 address, which carries no port.
    char *colon = strchr(text, ':');
    // Exactly one colon separates a port, so "host:80" splits while "::1" stays whole. "host:"
    // yields an empty port text, not a null one.
    if (colon && !strchr(colon + 1, ':')) {
        *colon = '\0';
        *port_text = colon + 1;
    }
    return true;
}

// Takes the pieces cut by split_host_port; text is the uncut original, kept for messages because
// host now ends at the cut. A port in the text replaces the port argument. Failure is warned about
// and returned as null, leaving the decision to exit to resolve_host_port.
static host_address *resolve_split(const char *text, char *host, char *port_text,
                                   uint16_t port, int family, int flags) {
    if (port_text) {
        uint32_t value = text_to_ulong(port_text, nullptr, 10);
        if (errno || value > 65535) {
            warn_msg("bad port spec '%s'", text);
            return nullptr;
        }
        port = static_cast<uint16_t>(value);
    }
    struct addrinfo hints {};
    // RESOLVE_FATAL is this program's own bit and must not reach getaddrinfo, which rejects flags
    // it does not know.
    hints.ai_flags = flags & ~RESOLVE_FATAL;
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from repeating each address for stream, datagram
    // and raw.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *answer = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || !answer) {
        warn_msg("bad address '%s'", text);
        return nullptr;
    }
    // Prefer IPv4: the devices this runs on rarely have a working IPv6 route.
    const struct addrinfo *chosen = answer;
    // Without an IPv4 answer, as when the family is AF_INET6, the first answer stays chosen.
    for (const struct addrinfo *a = answer; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    host_address *result = nullptr;
    // The copy goes into a fixed-size union, so a longer address is refused. No service was passed
    // to getaddrinfo, so the port is filled in afterwards, in network byte order.
    if (chosen->ai_addrlen <= sizeof(host_address::address)) {
        result = new_host_address(chosen->ai_addr, chosen->ai_addrlen);
        if (result->address.sa.sa_family == AF_INET)
            result->address.sin.sin_port = htons(port);
        else if (result->address.sa.sa_family == AF_INET6)
            result->address.sin6.sin6_port = htons(port);
    } else {
        warn_msg("bad address '%s'", text);
    }
    freeaddrinfo(answer);
    return result;
}

// Works on a copy because splitting writes terminators into the text. The result holds no pointer
// into that copy, so it can be freed at once. Null comes back only without RESOLVE_FATAL; with it,
// failure ends the process, so callers passing it need no null check.
host_address *resolve_host_port(const char *text, uint16_t default_port, int family, int flags) {
    char *copy = checked_strdup(text);
    char *host, *port_text;
    host_address *result = nullptr;
    if (split_host_port(copy, &host, &port_text))
        result = resolve_split(text, host, port_text, default_port, family, flags);
    else
        warn_msg("bad address '%s'", text);
    free(copy);
    if (!result && (flags & RESOLVE_FATAL)) exit_failure();
    return result;
}

host_address *resolve_numeric_host(const char *text, uint16_t default_port) {
    return resolve_host_port(text, default_port, AF_UNSPEC, AI_NUMERICHOST | RESOLVE_FATAL);
}

host_address *resolve_any_host(const char *text, uint16_t default_port) {
    return resolve_host_port(text, default_port, AF_UNSPEC, RESOLVE_FATAL);
}

host_address *resolve_host_of_family(const char *text, uint16_t default_port, int family) {
    return resolve_host_port(text, default_port, family, RESOLVE_FATAL);
}

// with_port: 0 host only, 1 host and port.
static char *name_info_text(const struct sockaddr *address, int flags, bool with_port) {
    char host[128], service[16];
    if (getnameinfo(address, address_length_of(address), host, sizeof host, service,
                    sizeof service, flags) != 0)
        return nullptr;
    if (!with_port) return checked_strdup(host);
    return checked_asprintf(strchr(host, ':') ? "[%s]:%s" : "%s:%s", host, service);
}

char *address_to_numeric_host(const struct sockaddr *address) {
    return name_info_text(address, NI_NUMERICHOST | NI_NUMERICSERV, false);
}

char *address_to_numeric_host_port(const struct sockaddr *address) {
    return name_info_text(address, NI_NUMERICHOST | NI_NUMERICSERV, true);
}

// Without NI_NAMEREQD, an address that has no name comes back in numeric form, not as a failure.
char *address_to_host_name(const struct sockaddr *address) {
    return name_info_text(address, NI_NUMERICSERV, false);
}

// A number up to 65535 wins, then a service name, then the default: "8080" gives 8080, "http" is
// looked up for the protocol, and 70000 is tried as a service name before the default applies. The
// caller's errno is put back because the conversion reports through it.
uint16_t port_from_text(const char *name, const char *protocol, uint16_t default_port) {
    if (!name) return default_port;
    int saved_errno = errno;
    uint16_t port = default_port;
    uint32_t value = text_to_ulong(name, nullptr, 10);
    if (errno == 0 && value <= 65535) {
        port = static_cast<uint16_t>(value);
    } else if (const struct servent *service = getservbyname(name, protocol)) {
        port = ntohs(static_cast<uint16_t>(service->s_port));
    }
    errno = saved_errno;
    return port;
}

void connect_or_die(int fd, const struct sockaddr *address, socklen_t length) {
    if (connect(fd, address, length) == 0) return;
    if (address->sa_family == AF_INET) {
        // fatal_errno reports errno, so the connect error is kept across the address formatting.
        int saved = errno;
        const char *dotted =
            inet_ntoa(reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr);
        errno = saved;
        fatal_errno("%s (%s)", "cannot connect to remote host", dotted);
    }
    fatal_errno("cannot connect to remote host");
}

int open_tcp_to(const host_address *address) {
    int fd = checked_socket(address->address.sa.sa_family, SOCK_STREAM, 0);
    connect_or_die(fd, &address->address.sa, address->length);
    return fd;
}

// The resolver exits on failure, so address is not null here. SO_REUSEADDR is set before connect
// because connecting picks the local port.
int connect_tcp_host_port(const char *text, uint16_t port) {
    host_address *address = resolve_any_host(text, port);
    int fd = checked_socket(address->address.sa.sa_family, SOCK_STREAM, 0);
    enable_reuse_address(fd);
    connect_or_die(fd, &address->address.sa, address->length);
    free(address);
    return fd;
}

static void enable_socket_flag(int fd, int option) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
}

void enable_reuse_address(int fd) { enable_socket_flag(fd, SO_REUSEADDR); }

void enable_broadcast(int fd) { enable_socket_flag(fd, SO_BROADCAST); }

int bind_socket_to_interface(int fd, const char *name) {
    // The kernel reads an interface request record; only its name field matters here.
    char request[32] = {};
    copy_ifname(request, name);
    int rc = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, request, sizeof request);
    if (rc != 0) warn_errno("can't bind to interface %s", name);
    return rc;
}

static int open_raw_socket(int family, int protocol) {
    int fd = socket(family, SOCK_RAW, protocol);
    if (fd < 0) {
        if (errno == EPERM) fatal_msg("permission denied. (are you root?)");
        fatal_errno("can't create raw socket");
    }
    // Raw sockets need privilege only at creation. Setting the user id to the real one afterwards
    // drops set-user-id root rights while the open descriptor keeps working, so this must follow
    // socket().
    checked_setuid(getuid());
    return fd;
}

int open_icmp_raw_socket() { return open_raw_socket(AF_INET, IPPROTO_ICMP); }

int open_icmpv6_raw_socket() { return open_raw_socket(AF_INET6, IPPROTO_ICMPV6); }

int ipv4_text_to_address(const char *text, struct sockaddr *address) {
    auto *in = reinterpret_cast<struct sockaddr_in *>(address);
    memset(in, 0, sizeof *in);
    in->sin_family = AF_INET;
    if (strcmp(text, "default") == 0) return 1;
    if (inet_aton(text, &in->sin_addr)) return 0;
    const struct hostent *host = gethostbyname(text);
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list[0])
        return -1;
    memcpy(&in->sin_addr, host->h_addr_list[0], 4);
    return 0;
}

char *ipv4_address_to_name(const struct sockaddr *address, unsigned options, uint32_t netmask) {
    if (address->sa_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(address);
    uint32_t host = in->sin_addr.s_addr;
    if (host == INADDR_ANY && !(options & ADDR_NUMERIC))
        return checked_strdup(options & ADDR_ZERO_AS_DEFAULT ? "default" : "*");
    if (options & ADDR_NUMERIC) return checked_strdup(inet_ntoa(in->sin_addr));
    // A network number has no name of its own unless the caller says it is a host.
    int resolve = (host & ~netmask) == 0 ? (options & ADDR_HOST_ADDRESS ? 1 : 0) : 1;
    // The resolve flag is part of the key, since the same address may be wanted dotted as a
    // network and by name as a host. Callers get a copy, so freeing it leaves the cache intact.
    for (const Ipv4NameEntry *entry = ipv4_name_cache; entry; entry = entry->next) {
        if (entry->address.sin_addr.s_addr == host && entry->resolve == resolve)
            return checked_strdup(entry->text);
    }
    const struct hostent *found =
        resolve ? gethostbyaddr(&in->sin_addr, 4, AF_INET) : nullptr;
    auto *entry = static_cast<Ipv4NameEntry *>(checked_zalloc(sizeof(Ipv4NameEntry)));
    entry->address = *in;
    entry->resolve = resolve;
    // A failed lookup is stored as dotted text, so later calls do not wait for the resolver again.
    entry->text = checked_strdup(found && found->h_name ? found->h_name : inet_ntoa(in->sin_addr));
    entry->next = ipv4_name_cache;
    ipv4_name_cache = entry;
    return checked_strdup(entry->text);
}

int ipv6_text_to_address(const char *text, struct sockaddr_in6 *address) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET6;
    struct addrinfo *answer = nullptr;
    int rc = getaddrinfo(text, nullptr, &hints, &answer);
    if (rc != 0 || !answer) {
        warn_msg("getaddrinfo: %s: %d", text, rc);
        return -1;
    }
    memset(address, 0, sizeof *address);
    // Copies no more than the caller's record holds; a shorter answer leaves the rest zero. On
    // failure the record is untouched.
    size_t length = answer->ai_addrlen < sizeof *address ? answer->ai_addrlen : sizeof *address;
    memcpy(address, answer->ai_addr, length);
    freeaddrinfo(answer);
    return 0;
}

char *ipv6_address_to_text(const struct sockaddr *address, unsigned options) {
    if (address->sa_family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(address);
    char text[128];
    // Tested before the unspecified address, so numeric output shows "::" instead of "*" or
    // "default".
    if (options & ADDR_NUMERIC_V6) {
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return checked_strdup(text);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr))
        return checked_strdup(options & ADDR_ZERO_AS_DEFAULT ? "default" : "*");
    if (getnameinfo(address, sizeof *in6, text, sizeof text, nullptr, 0, 0) != 0) {
        warn_msg("getnameinfo failed");
        return nullptr;
    }
    return checked_strdup(text);
}
