// ifconfig's configuration: the words after the interface name, left to right, each a
// keyword of the table below or an address; every refusal of the kernel is fatal.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"
#include "net/address.h"
#include "net/ifconfig.h"

namespace {

// What one form of a keyword does; FORM_ARGUMENT may combine with FORM_SET (flag after).
constexpr uint8_t FORM_BAD = 0;
constexpr uint8_t FORM_ARGUMENT = 1;
constexpr uint8_t FORM_SET = 2;
constexpr uint8_t FORM_CLEAR = 4;

enum class ArgumentKind : unsigned char { none, number, address, hardware };

// plain and dash say what the word does as written and with a leading '-'; FORM_BAD refuses that
// spelling. argument tells how the next word is read, request is the ioctl that takes it, and
// flags are the interface flags that FORM_SET or FORM_CLEAR change.
struct IfconfigKeyword {
    const char *word;
    uint8_t plain, dash;
    ArgumentKind argument;
    unsigned long request;
    const char *request_name;  // shown as "SIOC%s"
    uint16_t flags;
};

constexpr unsigned long NO_REQUEST = 0;
constexpr uint16_t FLAGS_UP_RUNNING = 0x41;

// The flags behind "arp" and "trailers" are negative ones, NOARP and NOTRAILERS, so the plain word
// clears the bit and the dashed one sets it.
constexpr IfconfigKeyword ifconfig_keyword_table[] = {
    {"metric", FORM_ARGUMENT, FORM_BAD, ArgumentKind::number, SIOCSIFMETRIC, "SIFMETRIC", 0},
    {"mtu", FORM_ARGUMENT, FORM_BAD, ArgumentKind::number, SIOCSIFMTU, "SIFMTU", 0},
    {"txqueuelen", FORM_ARGUMENT, FORM_BAD, ArgumentKind::number, SIOCSIFTXQLEN, "SIFTXQLEN", 0},
    {"dstaddr", FORM_ARGUMENT, FORM_BAD, ArgumentKind::address, SIOCSIFDSTADDR, "SIFDSTADDR", 0},
    {"netmask", FORM_ARGUMENT, FORM_BAD, ArgumentKind::address, SIOCSIFNETMASK, "SIFNETMASK", 0},
    {"broadcast", FORM_ARGUMENT | FORM_SET, FORM_CLEAR, ArgumentKind::address, SIOCSIFBRDADDR,
     "SIFBRDADDR", 0x2},
    {"hw", FORM_ARGUMENT, FORM_BAD, ArgumentKind::hardware, SIOCSIFHWADDR, "SIFHWADDR", 0},
    {"pointopoint", FORM_ARGUMENT | FORM_SET, FORM_CLEAR, ArgumentKind::address, SIOCSIFDSTADDR,
     "SIFDSTADDR", 0x10},
    {"add", FORM_ARGUMENT, FORM_BAD, ArgumentKind::address, SIOCSIFADDR, "SIFADDR", 0},
    {"del", FORM_ARGUMENT, FORM_BAD, ArgumentKind::address, SIOCDIFADDR, "DIFADDR", 0},
    {"arp", FORM_CLEAR, FORM_SET, ArgumentKind::none, NO_REQUEST, nullptr, 0x80},
    {"trailers", FORM_CLEAR, FORM_SET, ArgumentKind::none, NO_REQUEST, nullptr, 0x20},
    {"promisc", FORM_SET, FORM_CLEAR, ArgumentKind::none, NO_REQUEST, nullptr, 0x100},
    {"multicast", FORM_SET, FORM_CLEAR, ArgumentKind::none, NO_REQUEST, nullptr, 0x1000},
    {"allmulti", FORM_SET, FORM_CLEAR, ArgumentKind::none, NO_REQUEST, nullptr, 0x200},
    {"dynamic", FORM_SET, FORM_CLEAR, ArgumentKind::none, NO_REQUEST, nullptr, 0x8000},
    {"up", FORM_SET, FORM_BAD, ArgumentKind::none, NO_REQUEST, nullptr, FLAGS_UP_RUNNING},
    {"down", FORM_CLEAR, FORM_BAD, ArgumentKind::none, NO_REQUEST, nullptr, 0x1},
};

// Any other word is itself the interface address.
constexpr IfconfigKeyword interface_address_row = {
    nullptr, FORM_ARGUMENT | FORM_SET, FORM_BAD, ArgumentKind::address, SIOCSIFADDR, "SIFADDR",
    FLAGS_UP_RUNNING};

constexpr unsigned HW_ADDRESS_BYTES = 6;

// The kernel's IPv6 interface request: address, prefix length, interface index.
struct Ipv6InterfaceRequest {
    // The kernel reads this struct by position, so the order and widths of the fields must not
    // change.
    in6_addr address;
    uint32_t prefix_length;
    int32_t interface_index;
};

// One ifreq serves the successive IPv4, hardware and flag requests: its name is filled in once and
// stays, while its union is overwritten by each step. address and netmask are remembered, in
// network byte order, to work out the broadcast address for "+".
struct ConfigureState {
    int fd = -1;
    ifreq request{};
    bool have_address = false, have_netmask = false;
    in_addr_t address = 0, netmask = 0;
};

const IfconfigKeyword *find_keyword(const char *word) {
    for (const IfconfigKeyword &k : ifconfig_keyword_table)
        if (strcmp(k.word, word) == 0) return &k;
    return nullptr;
}

// Reads the current flags first so that the other bits survive: clearing 0x1 turns 0x1043 into
// 0x1042. This overwrites the union in cs.request, so an address or number placed there must have
// been sent before.
void change_flags(ConfigureState &cs, uint16_t set, uint16_t clear) {
    checked_ioctl(cs.fd, SIOCGIFFLAGS, &cs.request, "SIOCGIFFLAGS");
    cs.request.ifr_flags = static_cast<short>((cs.request.ifr_flags & ~clear) | set);
    checked_ioctl(cs.fd, SIOCSIFFLAGS, &cs.request, "SIOCSIFFLAGS");
}

// Gives -1 for the terminating NUL too, which stops parse_hardware_address at the end of a short
// text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six bytes of one or two hex digits each, ':' between them optional; false otherwise.
bool parse_hardware_address(const char *text, unsigned char *bytes) {
    const char *p = text;
    for (unsigned i = 0; i < HW_ADDRESS_BYTES; i++) {
        int high = hex_digit(*p);
        if (high < 0) return false;
        int low = hex_digit(p[1]);
        if (low >= 0) {
            bytes[i] = static_cast<unsigned char>(high * 16 + low);
            p += 2;
        } else {
            // A single digit counts as a byte only before ':' or the end: "0:1b:2:3:4:5" gives 00
            // 1B 02 03 04 05.
            if (p[1] != ':' && p[1] != '\0') return false;
            bytes[i] = static_cast<unsigned char>(high);
            p += 1;
        }
        // No colon is skipped after the sixth byte, so a trailing ':' fails the test at the end.
        if (i + 1 < HW_ADDRESS_BYTES && *p == ':') p++;
    }
    return *p == '\0';
}

// A number argument, unchecked: a text without digits gives 0. Values beyond 32 bits
// saturate instead of wrapping round to a small, valid-looking setting.
int32_t loose_number(const char *text) {
    // Base 0 accepts prefixes: "0x5dc" is 1500, and a leading 0 means octal, so "010" is 8.
    unsigned long long n = strtoull(text, nullptr, 0);
    return static_cast<int32_t>(n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n));
}

// IPv6 addresses go through a socket of their own family and a request that names the interface by
// index, hence the lookup first. The interface flags are not touched.
void set_ipv6_address(const char *name, const IfconfigKeyword &k,
                      const sockaddr_in6 &address, uint32_t prefix_length) {
    int fd6 = checked_socket(AF_INET6, SOCK_DGRAM, 0);
    ifreq index_request{};
    copy_ifname(index_request.ifr_name, name);
    checked_ioctl(fd6, SIOCGIFINDEX, &index_request, "SIOGIFINDEX");
    Ipv6InterfaceRequest request{address.sin6_addr, prefix_length, index_request.ifr_ifindex};
    checked_ioctl_fmt(fd6, k.request, &request, "SIOC%s", k.request_name);
    close(fd6);
}

// Applies an address argument; returns false when it was the word "inet", which is skipped.
bool apply_address(ConfigureState &cs, const char *name, const IfconfigKeyword &k, char *word) {
    if (strcmp(word, "inet") == 0) return false;
    uint32_t prefix_length = 128;
    // Cuts the prefix off in place, so "host/64" leaves "host" to resolve and 64 for
    // set_ipv6_address.
    if (char *slash = strchr(word, '/')) {
        *slash = '\0';
        prefix_length = parse_uint_range(slash + 1, 0, 128);
    }
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    if (strcmp(word, "default") == 0) {
        ipv4.sin_addr.s_addr = INADDR_ANY;
    } else if (strcmp(word, "+") == 0 && k.request == SIOCSIFBRDADDR && cs.have_address &&
               cs.have_netmask) {
        // Keeps the network bits and sets all host bits: under mask byte 255 an address byte
        // stays, under mask byte 0 a 5 becomes 255. Both values come from earlier words; without
        // them "+" goes to the resolver like a host name.
        ipv4.sin_addr.s_addr = (cs.address & cs.netmask) | ~cs.netmask;
    } else {
        host_address *resolved = resolve_any_host(word, 0);
        const sockaddr *sa = &resolved->address.sa;
        if (sa->sa_family == AF_INET6) {
            set_ipv6_address(name, k, *reinterpret_cast<const sockaddr_in6 *>(sa), prefix_length);
            free(resolved);
            return true;
        }
        ipv4.sin_addr = reinterpret_cast<const sockaddr_in *>(sa)->sin_addr;
        free(resolved);
    }
    // Compared by row, not by request: "add" uses SIOCSIFADDR too, but its address is not the one
    // "+" builds on.
    if (&k == &interface_address_row) cs.address = ipv4.sin_addr.s_addr, cs.have_address = true;
    if (k.request == SIOCSIFNETMASK) cs.netmask = ipv4.sin_addr.s_addr;
    memcpy(&cs.request.ifr_addr, &ipv4, sizeof ipv4);
    checked_ioctl_fmt(cs.fd, k.request, &cs.request, "SIOC%s", k.request_name);
    size_t name_length = strlen(name);
    // An alias name ending in '-' gets its address but keeps its flags.
    bool alias_without_flags = strchr(name, ':') && name_length && name[name_length - 1] == '-';
    // Flags come last because change_flags overwrites the union that held the address. A plain
    // IPv4 address thus also brings the interface up, while "add" and "netmask" leave the flags
    // alone.
    if ((k.plain & FORM_SET) && !(&k == &interface_address_row && alias_without_flags))
        change_flags(cs, k.flags, 0);
    return true;
}

// w is the caller's cursor: it moves from "hw" to the address, so the loop goes on with the word
// after it. Testing w[1] before w[2] keeps the check from reading past the null that ends the
// list.
void set_hardware_address(ConfigureState &cs, const IfconfigKeyword &k, char **&w) {
    if (!w[1] || prefix_index_in_list("ether\0", w[1]) != 0 || !w[2]) print_usage_and_exit();
    w += 2;
    unsigned char bytes[HW_ADDRESS_BYTES];
    if (!parse_hardware_address(*w, bytes)) fatal_msg("invalid hw-addr %s", *w);
    // Clears leftovers of earlier requests, since only 6 of the 14 bytes of sa_data are written.
    cs.request.ifr_hwaddr = {};
    cs.request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    memcpy(cs.request.ifr_hwaddr.sa_data, bytes, sizeof bytes);
    checked_ioctl_fmt(cs.fd, k.request, &cs.request, "SIOC%s", k.request_name);
}

}  // namespace

void configure_interface(const char *name, char **words) {
    ConfigureState cs;
    cs.fd = checked_socket(AF_INET, SOCK_DGRAM, 0);
    copy_ifname(cs.request.ifr_name, name);
    for (char **w = words; *w; w++) {
        bool dash = (*w)[0] == '-';
        const IfconfigKeyword *k = find_keyword(dash ? *w + 1 : *w);
        if (!k) {
            if (dash) fatal_msg("bad: '%s'", *w);
            apply_address(cs, name, interface_address_row, *w);
            continue;
        }
        uint8_t form = dash ? k->dash : k->plain;
        if (form == FORM_BAD) fatal_msg("bad: '%s'", *w);
        // "-broadcast" ends here too: its dashed form is FORM_CLEAR alone, so unlike "broadcast"
        // it takes no argument.
        if (!(form & FORM_ARGUMENT)) {
            change_flags(cs, (form & FORM_SET) ? k->flags : 0, (form & FORM_CLEAR) ? k->flags : 0);
            continue;
        }
        if (k->request == SIOCSIFNETMASK) {
            if (cs.have_netmask) print_usage_and_exit();
            cs.have_netmask = true;
        }
        // A missing argument at the end of the line is accepted only for "add" and "del", where
        // the flags are read and written back unchanged.
        if (!w[1]) {
            if (k->request != SIOCSIFADDR && k->request != SIOCDIFADDR) print_usage_and_exit();
            change_flags(cs, 0, 0);
            continue;
        }
        switch (k->argument) {
        case ArgumentKind::number:
            // Metric, MTU and queue length share one int-sized place in ifreq's union, so storing
            // through ifr_mtu serves all three requests.
            cs.request.ifr_mtu = loose_number(*++w);
            checked_ioctl_fmt(cs.fd, k->request, &cs.request, "SIOC%s", k->request_name);
            break;
        case ArgumentKind::hardware:
            set_hardware_address(cs, *k, w);
            break;
        case ArgumentKind::address:
            apply_address(cs, name, *k, *++w);
            break;
        case ArgumentKind::none:
            break;
        }
    }
    close(cs.fd);
    flush_out_then_exit(0);
}
