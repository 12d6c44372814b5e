// route: shows the kernel's IPv4 or IPv6 routing table, or adds or deletes one route.
// "-net" and "-host" look like options, so they are hidden from the option parser first.
#include "net/route_table.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"
#include "net/address.h"

namespace {

// Pairs one column letter with the route flag bit it stands for; format_route_flags walks an array
// of these.
struct FlagLetter {
    char letter;
    uint32_t bit;
};

// The order here is the order of the letters in the Flags column. D appears twice, for 0x10 and
// 0x10000, but each display masks the flags first so that one of the two bits can reach the table.
constexpr FlagLetter route_flag_letters[] = {
    {'G', 0x2},     {'H', 0x4},     {'R', 0x8},       {'D', 0x10},
    {'M', 0x20},    {'D', 0x10000}, {'A', 0x40000},   {'C', 0x1000000},
};

constexpr uint32_t ROUTE_UP = 0x1;
constexpr uint32_t ROUTE_GATEWAY = 0x2;
constexpr uint32_t ROUTE_HOST = 0x4;
constexpr uint32_t ROUTE_REJECT = 0x200;
// 0x3E is 0x2 through 0x20, so the IPv4 table can show G, H, R, D and M. The up bit is left out
// because U is written without a test, and the reject bit because it replaces U with an
// exclamation mark.
constexpr uint32_t IPV4_SHOWN_FLAGS = 0x3E;
// Keeps 0x2, 0x4, 0x10000, 0x40000 and 0x1000000, which the letter table turns into G, H, D, A and
// C.
constexpr uint32_t IPV6_SHOWN_FLAGS = 0x1050006;

// Bits of the option letters "A:ne", in order.
constexpr uint32_t OPT_n = 1u << 1;
constexpr uint32_t OPT_e = 1u << 2;

// The marked forms of "-net" and "-host": a leading character getopt leaves alone.
constexpr char TARGET_MARK = '#';
// Each word ends in a NUL and the list ends in an empty word. The position matters: index 0 means
// add, while 1 and 2 both mean delete.
constexpr char verb_words[] = "add\0del\0delete\0";
constexpr char family_words[] = "inet\0inet6\0";

// Selects the branch of the keyword switches. Aliases share one value, and flag covers the words
// that only set bits and take no argument.
enum class RouteOption : unsigned char { metric, netmask, gateway, mss, window, irtt, device, flag };

// One keyword of the add and delete commands. Its flag bits are merged into the route's flags
// whether or not the word also takes an argument, so "gw" both stores an address and sets
// ROUTE_GATEWAY.
struct RouteKeyword {
    const char *word;
    RouteOption option;
    uint32_t flag;
    bool ipv6;  // accepted with -A inet6
};

constexpr RouteKeyword route_keywords[] = {
    {"metric", RouteOption::metric, 0, true},      {"netmask", RouteOption::netmask, 0, false},
    {"gw", RouteOption::gateway, ROUTE_GATEWAY, true},
    {"gateway", RouteOption::gateway, ROUTE_GATEWAY, true},
    {"mss", RouteOption::mss, 0x40, false},        {"window", RouteOption::window, 0x80, false},
    {"irtt", RouteOption::irtt, 0x100, false},     {"dev", RouteOption::device, 0, true},
    {"device", RouteOption::device, 0, true},      {"reject", RouteOption::flag, 0x200, false},
    {"mod", RouteOption::flag, 0x20, true},        {"dyn", RouteOption::flag, 0x10, true},
    {"reinstate", RouteOption::flag, 0x8, false},
};

// Matches the whole word and is case sensitive. Null is not an error here: both callers then try
// the word as a device name.
const RouteKeyword *find_route_keyword(const char *word) {
    for (const RouteKeyword &k : route_keywords)
        if (strcmp(k.word, word) == 0) return &k;
    return nullptr;
}

// "U" and the letter of every bit of `flags` in table order.
void format_route_flags(char *text, uint32_t flags) {
    *text++ = 'U';
    // The caller's buffer must hold U, up to eight letters and the terminator, ten bytes at most;
    // both displays pass sixteen.
    for (const FlagLetter &f : route_flag_letters)
        if (flags & f.bit) *text++ = f.letter;
    *text = '\0';
}

// The value must already be in network byte order, as the kernel's IPv4 table and the mask fields
// hold it, so no swap is done here.
sockaddr_in ipv4_socket_address(uint32_t in_memory) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = in_memory;
    return a;
}

// Returns heap text that the caller frees. The fallback is duplicated because inet_ntoa hands out
// a static buffer that its next call overwrites.
char *ipv4_route_text(uint32_t address, unsigned options, uint32_t mask) {
    sockaddr_in a = ipv4_socket_address(address);
    char *text = ipv4_address_to_name(reinterpret_cast<sockaddr *>(&a), options, mask);
    return text ? text : checked_strdup(inet_ntoa(a.sin_addr));
}

// An empty string passes too, so ipv6_table_text checks the length separately.
bool is_hex_text(const char *text) { return strspn(text, "0123456789abcdefABCDEF") == strlen(text); }

// 32 hex digits to the address text of the table, "xxxx:xxxx:...".
void regroup_ipv6(const char *digits, char *grouped) {
    for (int group = 0; group < 8; group++) {
        // Each group fills five bytes, four digits and a separator. Eight groups make exactly the
        // 40 bytes of the caller's buffer, with the last separator being the terminator.
        memcpy(grouped, digits + group * 4, 4);
        grouped[4] = group == 7 ? '\0' : ':';
        grouped += 5;
    }
}

// Turns one address column into heap text that the caller frees. The length check must come before
// regrouping, which reads 32 characters without looking for a terminator.
char *ipv6_table_text(const char *digits) {
    if (strlen(digits) != 32 || !is_hex_text(digits)) fatal_msg("fscanf");
    char grouped[40];
    regroup_ipv6(digits, grouped);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, grouped, &a.sin6_addr) != 1) fatal_msg("fscanf");
    char *text = ipv6_address_to_text(reinterpret_cast<sockaddr *>(&a), ADDR_NUMERIC_V6);
    return text ? text : checked_strdup(grouped);
}

void show_ipv6_routes() {
    FILE *table = checked_fopen_read("/proc/net/ipv6_route");
    printf("Kernel IPv6 routing table\n%-44s%-40sFlags Metric Ref    Use Iface\n", "Destination",
           "Next Hop");
    char destination[33], next_hop[33], iface[64];
    unsigned prefix, source_prefix, metric, refs, use, flags;
    for (;;) {
        // The interface field is bounded: the kernel's names are short, a hostile table is not.
        int got = fscanf(table, "%32s%x%*s%x%32s%x%x%x%x%63s\n", destination, &prefix,
                         &source_prefix, next_hop, &metric, &refs, &use, &flags, iface);
        if (got != 9) {
            if (got == EOF || feof(table)) break;
            fatal_msg("fscanf");
        }
        char *dest_text = ipv6_table_text(destination);
        char *hop_text = ipv6_table_text(next_hop);
        // Both texts are built before this test, so the frees below it apply to hidden rows as
        // well.
        if (flags & ROUTE_UP) {
            char flag_text[16], dest_column[128];
            format_route_flags(flag_text, flags & IPV6_SHOWN_FLAGS);
            snprintf(dest_column, sizeof dest_column, "%s/%d", dest_text, (int)prefix);
            printf("%-43s %-39s %-5s %-6d %-2d %7d %-8s\n", dest_column, hop_text, flag_text,
                   (int)metric, (int)refs, (int)use, iface);
        }
        free(dest_text);
        free(hop_text);
    }
    fclose(table);
}

// --- adding and deleting -----------------------------------------------------------

// Cuts a "/N" suffix off `target` in place; returns N, or `absent` when there is none.
uint32_t cut_prefix_length(char *target, uint32_t upper, uint32_t absent) {
    // Searches from the end, so only the text after the last slash is taken as the length.
    char *slash = strrchr(target, '/');
    if (!slash) return absent;
    *slash = '\0';
    return parse_uint_range(slash + 1, 0, upper);
}

// The shown text is separate because the target may have lost its "/N" suffix by now, and the
// message should quote what the user typed.
void resolve_ipv4_or_die(const char *text, sockaddr *address, const char *shown) {
    if (ipv4_text_to_address(text, address) < 0)
        fatal_msg("resolving %s", shown);
}

// The word after a keyword that takes one; a missing word is a usage error.
char *keyword_argument(char **&words) {
    if (!words[1]) print_usage_and_exit();
    return *++words;
}

// The record must fit the family: an rtentry for AF_INET, an in6_rtmsg for AF_INET6. The device
// argument matters only for IPv6, since an rtentry carries the name in rt_dev.
void issue_route_ioctl(int family, bool add, void *record, const char *device) {
    int fd = checked_socket(family, SOCK_DGRAM, 0);
    // The IPv6 record names its interface by index, so the name is looked up first on the same
    // socket. Without a device the index stays zero from the caller's initialisation.
    if (family == AF_INET6 && device) {
        ifreq request{};
        copy_ifname(request.ifr_name, device);
        checked_ioctl(fd, SIOCGIFINDEX, &request, "SIOGIFINDEX");
        static_cast<in6_rtmsg *>(record)->rtmsg_ifindex = request.ifr_ifindex;
    }
    if (add) checked_ioctl(fd, SIOCADDRT, record, "SIOCADDRT");
    else checked_ioctl(fd, SIOCDELRT, record, "SIOCDELRT");
    close(fd);
}

uint32_t prefix_to_mask(uint32_t length) {
    // Zero is handled apart because shifting a 32-bit value by 32 is undefined. A length of 24
    // gives 0xFFFFFF00, then network byte order; lengths above 32 must be excluded by the caller.
    return length == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - length));
}

// Fills an rtentry in stages: optional mark, target, keywords, then checks that need the final
// mask and flags. The words are changed in place, and rt_dev points into them, so they must
// outlive the ioctl.
void change_ipv4_route(bool add, char **words) {
    rtentry route{};
    bool network = false, host_kind = false;
    if (words[0] && words[0][0] == TARGET_MARK) {
        if (strcmp(words[0] + 1, "net") == 0) network = true;
        else if (strcmp(words[0] + 1, "host") == 0) host_kind = true;
        else print_usage_and_exit();
        words++;
    }
    char *target = *words;
    if (!target) print_usage_and_exit();
    // Copied before the prefix is cut, so that messages can show the whole target.
    char *shown = checked_strdup(target);
    bool mask_set = false;
    const char *mask_text = nullptr;
    if (strchr(target, '/')) {
        uint32_t length = cut_prefix_length(target, 32, 32);
        route.rt_genmask = {};
        reinterpret_cast<sockaddr_in *>(&route.rt_genmask)->sin_addr.s_addr = prefix_to_mask(length);
        mask_set = true;
    }
    // Set after the mask branch, because the reset in that branch would clear the family again.
    route.rt_genmask.sa_family = AF_INET;
    route.rt_gateway.sa_family = AF_INET;
    resolve_ipv4_or_die(target, &route.rt_dst, shown);
    if (!network && !host_kind && strcmp(target, "default") == 0) network = true;
    uint32_t flags = network ? ROUTE_UP : ROUTE_UP | ROUTE_HOST;

    bool have_gateway = false;
    for (char **w = words + 1; *w; w++) {
        const RouteKeyword *k = find_route_keyword(*w);
        if (!k) {
            // A bare word names the device, but only as the last word.
            if (w[1] || route.rt_dev) print_usage_and_exit();
            route.rt_dev = *w;
            continue;
        }
        // Merged before the switch, which is why the flag case has nothing left to do.
        flags |= k->flag;
        switch (k->option) {
        // The record holds the metric plus one: 0 is stored as 1, and the upper bound 32766
        // becomes 32767, the largest short.
        case RouteOption::metric:
            // The kernel record's metric is a short: larger values would wrap.
            route.rt_metric = static_cast<short>(parse_uint_range(keyword_argument(w), 0, 32766) + 1);
            break;
        case RouteOption::netmask:
            // A mask may be given once, either as "/N" or with this keyword.
            if (mask_set) print_usage_and_exit();
            mask_text = keyword_argument(w);
            resolve_ipv4_or_die(mask_text, &route.rt_genmask, mask_text);
            mask_set = true;
            break;
        case RouteOption::gateway: {
            if (have_gateway) print_usage_and_exit();
            char *gateway = keyword_argument(w);
            int r = ipv4_text_to_address(gateway, &route.rt_gateway);
            if (r < 0) fatal_msg("resolving %s", gateway);
            // A positive result marks the text as a network, which cannot serve as a next hop.
            if (r > 0) fatal_msg("gateway %s is a NETWORK", gateway);
            have_gateway = true;
            break;
        }
        case RouteOption::mss:
            route.rt_mtu = parse_uint_range(keyword_argument(w), 64, 32768);
            break;
        case RouteOption::window:
            route.rt_window = parse_uint_range(keyword_argument(w), 128, 2147483647u);
            break;
        case RouteOption::irtt: {
            // The record keeps 16 bits; a longer time would silently become another one.
            uint32_t per_tick = static_cast<uint32_t>(sysconf(_SC_CLK_TCK) / 100);
            // A clock rate below 100 ticks divides to zero; one keeps the division below valid.
            if (per_tick == 0) per_tick = 1;
            // The upper bound is divided by the same factor as the value is multiplied by. At 200
            // ticks the factor is 2, the largest input 32767, and the product 65534 still fits 16
            // bits.
            route.rt_irtt = static_cast<unsigned short>(
                parse_uint_range(keyword_argument(w), 0, 65535 / per_tick) * per_tick);
            break;
        }
        case RouteOption::device:
            if (route.rt_dev) print_usage_and_exit();
            route.rt_dev = keyword_argument(w);
            break;
        case RouteOption::flag:
            break;
        }
    }
    // A reject route without a device is attached to the loopback interface. This waits until all
    // words are read, since a device may follow "reject".
    if ((flags & ROUTE_REJECT) && !route.rt_dev) route.rt_dev = const_cast<char *>("lo");

    uint32_t mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask)->sin_addr.s_addr;
    // A zero mask, whether given or left unset, skips these checks.
    if (mask != 0) {
        uint32_t host_mask = ntohl(mask);
        if (flags & ROUTE_HOST) fatal_msg("netmask %.8x and host route conflict", host_mask);
        uint32_t inverse = ~host_mask;
        if (inverse & (inverse + 1)) fatal_msg("bogus netmask %s", mask_text ? mask_text : shown);
        if (reinterpret_cast<sockaddr_in *>(&route.rt_dst)->sin_addr.s_addr & ~mask)
            fatal_msg("netmask and route address conflict");
    }
    // Must follow the checks above, which would otherwise report this all-ones mask as a conflict
    // with the host flag.
    if (add && (flags & ROUTE_HOST))
        reinterpret_cast<sockaddr_in *>(&route.rt_genmask)->sin_addr.s_addr = 0xFFFFFFFFu;
    // The highest bit a keyword can set is 0x200, so nothing is lost in the 16-bit field.
    route.rt_flags = static_cast<unsigned short>(flags);
    issue_route_ioctl(AF_INET, add, &route, nullptr);
    free(shown);
}

// The text helper fills a whole socket address, while in6_rtmsg holds bare addresses, so a local
// one is used in between.
void resolve_ipv6_or_die(const char *text, in6_addr *address, const char *shown) {
    sockaddr_in6 a{};
    if (ipv6_text_to_address(text, &a) < 0) fatal_msg("resolving %s", shown);
    *address = a.sin6_addr;
}

// The IPv6 counterpart uses a prefix length in place of a mask, takes no "#net" or "#host" mark,
// and keeps the device name aside for issue_route_ioctl to turn into an index.
void change_ipv6_route(bool add, char **words) {
    in6_rtmsg route{};
    char *target = *words;
    if (!target) print_usage_and_exit();
    // The record starts zeroed, so its destination is already the all-zero address and a length of
    // 0 makes it match everything.
    if (strcmp(target, "default") == 0) {
        route.rtmsg_dst_len = 0;
    } else {
        char *shown = checked_strdup(target);
        route.rtmsg_dst_len = static_cast<unsigned short>(cut_prefix_length(target, 128, 128));
        resolve_ipv6_or_die(target, &route.rtmsg_dst, shown);
        free(shown);
    }
    // A target without a suffix gets length 128, so it counts as a host exactly like one written
    // with "/128".
    uint32_t flags = route.rtmsg_dst_len == 128 ? ROUTE_UP | ROUTE_HOST : ROUTE_UP;
    route.rtmsg_metric = 1;
    bool have_gateway = false;
    const char *device = nullptr;
    for (char **w = words + 1; *w; w++) {
        const RouteKeyword *k = find_route_keyword(*w);
        if (!k) {
            if (w[1] || device) print_usage_and_exit();
            device = *w;
            continue;
        }
        // Words such as "netmask" or "reject" are known but have no IPv6 form here, so they end in
        // a usage error.
        if (!k->ipv6) print_usage_and_exit();
        flags |= k->flag;
        switch (k->option) {
        case RouteOption::metric:
            // Stored as given, without the added one of the IPv4 record.
            route.rtmsg_metric = parse_uint(keyword_argument(w));
            break;
        case RouteOption::gateway: {
            if (have_gateway) print_usage_and_exit();
            char *gateway = keyword_argument(w);
            resolve_ipv6_or_die(gateway, &route.rtmsg_gateway, gateway);
            have_gateway = true;
            break;
        }
        case RouteOption::device:
            if (device) print_usage_and_exit();
            device = keyword_argument(w);
            break;
        // Only "mod" and "dyn" get here, and their bits are already in flags.
        default:
            break;
        }
    }
    route.rtmsg_flags = flags;
    issue_route_ioctl(AF_INET6, add, &route, device);
}

}  // namespace

void show_ipv4_routes(unsigned options, bool extended) {
    FILE *table = checked_fopen_read("/proc/net/route");
    printf("Kernel IP routing table\nDestination     Gateway         Genmask         Flags %s Iface\n",
           extended ? "  MSS Window  irtt" : "Metric Ref    Use");
    // Skips the heading row. Nothing is assigned, so success returns 0, and EOF means the table is
    // empty.
    if (fscanf(table, "%*[^\n]\n") == EOF) {
        fclose(table);
        return;
    }
    char iface[64];
    unsigned long destination, gateway, mask;
    unsigned flags;
    int refs, use, metric, mss, window, irtt;
    for (;;) {
        int got = fscanf(table, "%63s%lx%lx%X%d%d%d%lx%d%d%d\n", iface, &destination, &gateway,
                         &flags, &refs, &use, &metric, &mask, &mss, &window, &irtt);
        if (got != 11) {
            if (got == EOF || feof(table)) break;
            fatal_msg("fscanf");
        }
        if (!(flags & ROUTE_UP)) continue;
        char flag_text[16];
        format_route_flags(flag_text, flags & IPV4_SHOWN_FLAGS);
        // The exclamation mark takes the place of the leading U, so a reject route keeps its other
        // letters.
        if (flags & ROUTE_REJECT) flag_text[0] = '!';
        // The columns are read as unsigned long, which may be 64 bits wide; the addresses occupy
        // the low 32.
        uint32_t mask32 = static_cast<uint32_t>(mask);
        char *dest_text = ipv4_route_text(static_cast<uint32_t>(destination),
                                          options | ADDR_ZERO_AS_DEFAULT, mask32);
        char *gateway_text = ipv4_route_text(static_cast<uint32_t>(gateway),
                                             options | ADDR_HOST_ADDRESS, mask32);
        // inet_ntoa is called once in this statement, and the other two texts are heap copies, so
        // its static buffer is not overwritten before printing. Longer names are cut to 15
        // characters to keep the columns aligned.
        printf("%-15.15s %-15.15s %-16s%-6s", dest_text, gateway_text,
               inet_ntoa(ipv4_socket_address(mask32).sin_addr), flag_text);
        if (extended) printf("%5d %-5d %6d %s\n", mss, window, irtt, iface);
        else printf("%-6d %-2d %7d %s\n", metric, refs, use, iface);
        free(dest_text);
        free(gateway_text);
    }
    fclose(table);
}

int route_main(int, char **argv) {
    for (char **w = argv + 1; *w; w++)
        if (strcmp(*w, "-net") == 0 || strcmp(*w, "-host") == 0) **w = TARGET_MARK;
    const char *family = "inet";
    // Must run after the marking loop, otherwise "-net" would be taken apart as the letters n, e
    // and t.
    uint32_t bits = PARSE_APPLET_OPTIONS(argv, OPTS_ROUTE, &family);
    int family_index = word_index_in_list(family_words, family);
    if (family_index < 0) print_usage_and_exit();
    char **words = argv + optind;
    if (!*words) {
        if (family_index == 1) show_ipv6_routes();
        else show_ipv4_routes((bits & OPT_n) ? ADDR_NUMERIC : 0, (bits & OPT_e) != 0);
        flush_out_then_exit(0);
    }
    int verb = word_index_in_list(verb_words, words[0]);
    // A verb needs at least a target after it.
    if (verb < 0 || !words[1]) print_usage_and_exit();
    // Only index 0 adds. The verb is skipped, so the callee sees the optional mark or the target
    // first.
    if (family_index == 1) change_ipv6_route(verb == 0, words + 1);
    else change_ipv4_route(verb == 0, words + 1);
    return 0;
}
