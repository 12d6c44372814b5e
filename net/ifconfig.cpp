// ifconfig: shows the interfaces that are up (all with -a, or one by name), or configures
// one. Names come from /proc/net/dev and SIOCGIFCONF, so aliases without counters show too.
#include "net/ifconfig.h"

#include <arpa/inet.h>
#include <cerrno>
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
#include "core/diag.h"
#include "net/address.h"

namespace {

constexpr unsigned IFNAME_BYTES = 16;

// Field widths have to agree with dev_line_formats: packets and bytes are scanned with %llu, the
// other counters with %u. Changing a type here without its conversion makes sscanf write the wrong
// number of bytes.
struct InterfaceStatistics {
    unsigned long long rx_packets, tx_packets, rx_bytes, tx_bytes;
    unsigned rx_errors, tx_errors, rx_dropped, tx_dropped, rx_multicast, rx_compressed,
        tx_compressed, collisions, rx_frame_errors, rx_fifo_errors, tx_carrier_errors,
        tx_fifo_errors;
};

struct DeviceMap {
    uint32_t memory_start, memory_end;
    uint16_t base_address;
    uint8_t interrupt, dma, port;
};

// One interface of the sorted list. It starts zeroed apart from its name; read_dev_counters fills
// stats and fetch_interface the rest. A failed address query thus leaves family 0, which prints as
// "[NONE SET]".
struct InterfaceRecord {
    InterfaceRecord *next, *previous;
    char name[IFNAME_BYTES];
    int16_t hardware_type;
    uint16_t flags;
    int32_t metric, mtu, tx_queue_length;
    DeviceMap map;
    sockaddr address, destination, broadcast, netmask;
    bool has_address;
    unsigned char hardware_address[32];
    bool has_statistics;
    InterfaceStatistics stats;
};

struct AddressFamily {
    const char *name;
    const char *title;
    int family;
    int address_bytes;
};

// family_row falls back on the third row by its index, so "unspec" has to stay there.
constexpr AddressFamily address_family_table[] = {
    {"inet", "DARPA Internet", AF_INET, 4},
    {"inet6", "IPv6", AF_INET6, 16},
    {"unspec", "UNSPEC", 0, 0},
};

enum class HardwareText : unsigned char { none, ether, hex };

struct HardwareType {
    const char *name;
    const char *title;
    int type;
    int address_bytes;
    HardwareText text;
    bool hide_zero;
};

// The sit row has zero address_bytes, so print_link_line finds no byte set and hide_zero keeps its
// address off the line. The unspec row also serves types that are not listed.
constexpr HardwareType hardware_type_table[] = {
    {"loop", "Local Loopback", 772, 0, HardwareText::none, false},
    {"ether", "Ethernet", 1, 6, HardwareText::ether, false},
    {"ppp", "Point-to-Point Protocol", 512, 0, HardwareText::none, false},
    {"unspec", "UNSPEC", -1, 0, HardwareText::hex, false},
    {"sit", "IPv6-in-IPv4", 776, 0, HardwareText::hex, true},
};
// Index of the "unspec" row above; a row inserted before it must move this number too.
constexpr int UNSPEC_HARDWARE_ROW = 3;

struct FlagName {
    const char *name;
    uint16_t bit;
};

constexpr FlagName interface_flag_names[] = {
    {"UP", 0x1},          {"BROADCAST", 0x2}, {"DEBUG", 0x4},     {"LOOPBACK", 0x8},
    {"POINTOPOINT", 0x10}, {"NOTRAILERS", 0x20}, {"RUNNING", 0x40}, {"NOARP", 0x80},
    {"PROMISC", 0x100},   {"ALLMULTI", 0x200}, {"SLAVE", 0x800},   {"MASTER", 0x400},
    {"MULTICAST", 0x1000},
};

// Indexed by map.port; the bound of 7 in print_link_line is the length of this list.
constexpr const char *media_names[] = {"unknown",  "10base2",   "10baseT", "AUI",
                                       "100baseT", "100baseTX", "100baseFX"};

constexpr uint16_t FLAG_UP = 0x1;
constexpr uint16_t FLAG_BROADCAST = 0x2;
constexpr uint16_t FLAG_POINTOPOINT = 0x10;
// This bit and the next are not in interface_flag_names; they show on the link line as the medium
// and "(auto)".
constexpr uint16_t FLAG_PORTSEL = 0x2000;
constexpr uint16_t FLAG_AUTOMEDIA = 0x4000;

struct ScopeName {
    unsigned scope;
    const char *name;
};
constexpr ScopeName ipv6_scope_names[] = {
    {0x00, "Global"}, {0x10, "Host"}, {0x20, "Link"}, {0x40, "Site"}, {0x80, "Compat"},
};

constexpr const char *byte_units[] = {"", "Ki", "Mi", "Gi", "Ti"};

// /proc/net/dev counter layouts by header: 2 has "compressed", 1 has "bytes", 0 neither.
constexpr const char *dev_line_formats[] = {
    "%n%llu%u%u%u%u%n%n%n%llu%u%u%u%u%u",
    "%llu%llu%u%u%u%u%n%n%llu%llu%u%u%u%u%u",
    "%llu%llu%u%u%u%u%u%u%llu%llu%u%u%u%u%u%u",
};

// State of one display run. The list is kept in name order and nothing here frees its records.
// dev_file_read is set only by a pass without a wanted name, since a search for one name may stop
// early.
struct DisplayState {
    InterfaceRecord *interface_list = nullptr;
    bool dev_file_read = false;
};

constinit DisplayState ds;

// Returns the record of that name, or adds a zeroed one at its sorted place, so two sources can
// report the same interface without doubling it. The order is by bytes: "eth10" comes before
// "eth2".
InterfaceRecord *find_or_create_interface(const char *name) {
    // link is the pointer an insertion has to change, the list head or some next field, so the
    // front needs no special case.
    InterfaceRecord **link = &ds.interface_list, *previous = nullptr;
    for (; *link; previous = *link, link = &(*link)->next) {
        int order = strncmp((*link)->name, name, IFNAME_BYTES);
        if (order == 0) return *link;
        if (order > 0) break;
    }
    auto *record = static_cast<InterfaceRecord *>(checked_zalloc(sizeof(InterfaceRecord)));
    // At most 15 characters are copied; the zeroed allocation supplies the terminating NUL.
    strncpy(record->name, name, IFNAME_BYTES - 1);
    record->next = *link;
    record->previous = previous;
    if (*link) (*link)->previous = record;
    *link = record;
    return record;
}

// Scans one line's counters. The arguments follow the columns, not the struct: fifo comes before
// frame, and compressed before multicast. A line that ends early leaves the remaining counters at
// the zero set first.
void read_dev_counters(InterfaceRecord *r, const char *numbers, int format) {
    InterfaceStatistics &s = r->stats;
    s = {};
    int slot;  // where %n puts the positions that stand in for missing columns
    switch (format) {
    case 2:
        sscanf(numbers, dev_line_formats[2], &s.rx_bytes, &s.rx_packets, &s.rx_errors,
               &s.rx_dropped, &s.rx_fifo_errors, &s.rx_frame_errors, &s.rx_compressed,
               &s.rx_multicast, &s.tx_bytes, &s.tx_packets, &s.tx_errors, &s.tx_dropped,
               &s.tx_fifo_errors, &s.collisions, &s.tx_carrier_errors, &s.tx_compressed);
        break;
    case 1:
        sscanf(numbers, dev_line_formats[1], &s.rx_bytes, &s.rx_packets, &s.rx_errors,
               &s.rx_dropped, &s.rx_fifo_errors, &s.rx_frame_errors, &slot, &slot, &s.tx_bytes,
               &s.tx_packets, &s.tx_errors, &s.tx_dropped, &s.tx_fifo_errors, &s.collisions,
               &s.tx_carrier_errors);
        break;
    // Without byte columns the first number is the packet count. %n reads no input and just uses
    // up an argument, so the argument list keeps the column order.
    default:
        sscanf(numbers, dev_line_formats[0], &slot, &s.rx_packets, &s.rx_errors, &s.rx_dropped,
               &s.rx_fifo_errors, &s.rx_frame_errors, &slot, &slot, &slot, &s.tx_packets,
               &s.tx_errors, &s.tx_dropped, &s.tx_fifo_errors, &s.collisions,
               &s.tx_carrier_errors);
        break;
    }
    if (format < 2) s.rx_compressed = s.tx_compressed = s.rx_multicast = 0;
    if (format == 0) s.rx_bytes = s.tx_bytes = 0;
    r->has_statistics = true;
}

// Reads /proc/net/dev, up to `wanted` when given; false after a read error.
bool read_dev_file(const char *wanted) {
    if (ds.dev_file_read) return true;
    FILE *dev = try_fopen("/proc/net/dev", "r");
    // Failing to open the file is no error: names can still come from SIOCGIFCONF or the command
    // line, and only the statistics are missing.
    if (!dev) return true;
    char *line = read_line_chomp(dev);
    free(line);
    line = read_line_chomp(dev);
    int format = 0;
    // "compressed" has to be tested first, because a header with that column also names "bytes"
    // and would otherwise select the shorter layout.
    if (line && strstr(line, "compressed")) format = 2;
    else if (line && strstr(line, "bytes")) format = 1;
    free(line);
    bool found = false;
    while (!found && (line = read_line_chomp(dev))) {
        char *name = skip_blanks(line);
        size_t length = strcspn(name, ": \t");
        // Overwriting the ':' ends the name in place, so "eth0:123 4" splits into "eth0" and "123
        // 4" even though no blank follows the colon.
        char *numbers = name + length;
        if (*numbers == ':' && length < IFNAME_BYTES) {
            *numbers++ = '\0';
        } else {
            // No usable name: the line still creates (and later fails) an unnamed record.
            numbers = strchr(name, ':');
            numbers = numbers ? numbers + 1 : name + strlen(name);
            name = const_cast<char *>("");
        }
        InterfaceRecord *r = find_or_create_interface(name);
        read_dev_counters(r, numbers, format);
        found = wanted && strcmp(name, wanted) == 0;
        free(line);
    }
    bool ok = !ferror(dev);
    if (!ok) warn_errno("/proc/net/dev");
    fclose(dev);
    if (!wanted) ds.dev_file_read = true;
    return ok;
}

// Interfaces already listed are found again by name; new ones get records without statistics. On
// false, show_all_interfaces prints nothing.
bool read_interface_conf() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        warn_errno("error: no inet socket available");
        return false;
    }
    ifconf conf{};
    // Grow while the kernel fills the buffer completely: then it may have had more.
    for (int size = 30 * sizeof(ifreq);; size += 10 * sizeof(ifreq)) {
        // ifc_len is the buffer size going in and the bytes used coming out, so it is set again
        // each round. If 30 entries fill the first buffer exactly, the next round offers room for
        // 40.
        conf.ifc_len = size;
        conf.ifc_buf = static_cast<char *>(checked_realloc(conf.ifc_buf, size));
        if (try_ioctl(fd, SIOCGIFCONF, &conf, "SIOCGIFCONF") < 0) {
            free(conf.ifc_buf);
            close(fd);
            return false;
        }
        if (conf.ifc_len != size) break;
    }
    int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; i++) {
        char name[IFNAME_BYTES + 1] = {};
        memcpy(name, conf.ifc_req[i].ifr_name, IFNAME_BYTES);
        find_or_create_interface(name);
    }
    free(conf.ifc_buf);
    close(fd);
    return true;
}

// Asks the kernel for everything but the counters. Only a refused SIOCGIFFLAGS counts as failure,
// which is how an unknown name is noticed; the other queries may fail singly. The members of
// ifreq's union overlap, so each answer must be copied out before the next ioctl.
bool fetch_interface(int fd, InterfaceRecord *r) {
    ifreq request{};
    copy_ifname(request.ifr_name, r->name);
    if (ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
        warn_msg("%s: error fetching interface information: %s", r->name,
                 errno == ENODEV ? "Device not found" : strerror(errno));
        return false;
    }
    r->flags = static_cast<uint16_t>(request.ifr_flags);
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
        // Eight bytes are taken; the rest of the 32 stay zero and fill up the sixteen-byte hex
        // form.
        memcpy(r->hardware_address, request.ifr_hwaddr.sa_data, 8);
        r->hardware_type = static_cast<int16_t>(request.ifr_hwaddr.sa_family);
    }
    if (ioctl(fd, SIOCGIFMETRIC, &request) == 0) r->metric = request.ifr_metric;
    if (ioctl(fd, SIOCGIFMTU, &request) == 0) r->mtu = request.ifr_mtu;
    if (ioctl(fd, SIOCGIFMAP, &request) == 0) {
        r->map = {static_cast<uint32_t>(request.ifr_map.mem_start),
                  static_cast<uint32_t>(request.ifr_map.mem_end), request.ifr_map.base_addr,
                  request.ifr_map.irq, request.ifr_map.dma, request.ifr_map.port};
    }
    // -1 marks an unknown queue length, which print_statistics leaves out; 0 is a real value and
    // is shown.
    r->tx_queue_length = ioctl(fd, SIOCGIFTXQLEN, &request) == 0 ? request.ifr_qlen : -1;
    request.ifr_addr.sa_family = AF_INET;
    if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        r->has_address = true;
        r->address = request.ifr_addr;
        if (ioctl(fd, SIOCGIFDSTADDR, &request) == 0) r->destination = request.ifr_dstaddr;
        if (ioctl(fd, SIOCGIFBRDADDR, &request) == 0) r->broadcast = request.ifr_broadaddr;
        if (ioctl(fd, SIOCGIFNETMASK, &request) == 0) r->netmask = request.ifr_netmask;
    }
    return true;
}

const AddressFamily &family_row(int family) {
    for (const AddressFamily &row : address_family_table)
        if (row.family == family) return row;
    return address_family_table[2];
}

// The hex form: 16 bytes as "%02X-", without the last '-'; text holds 48 bytes.
void format_hex_bytes(char *text, const unsigned char *bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Each byte takes three places: 0x0A at i = 1 puts '0', 'A' and '-' at 3, 4 and 5. The
    // sixteenth dash falls on index 47 and gives way to the NUL.
    for (int i = 0; i < 16; i++) {
        text[i * 3] = digits[bytes[i] >> 4];
        text[i * 3 + 1] = digits[bytes[i] & 0xF];
        text[i * 3 + 2] = '-';
    }
    text[47] = '\0';
}

// Text of a socket address for the display; the caller frees it.
char *socket_address_text(const sockaddr &address) {
    const AddressFamily &row = family_row(address.sa_family);
    // Family 0 is what a failed address query leaves in the record; without this test it would
    // match the unspec row and print as hex bytes.
    if (address.sa_family == 0 || address.sa_family == 0xFFFF) return checked_strdup("[NONE SET]");
    char *text = nullptr;
    if (row.family == AF_INET) {
        text = ipv4_address_to_name(&address, ADDR_NUMERIC, htonl(0xFFFFFF00u));
    } else if (row.family == AF_INET6) {
        // The record's 16 bytes cannot hold all of an IPv6 socket address: pad with zeros.
        sockaddr_in6 wide{};
        memcpy(&wide, &address, sizeof address);
        text = ipv6_address_to_text(reinterpret_cast<sockaddr *>(&wide), ADDR_NUMERIC_V6);
    } else {
        // sa_data has 14 bytes but the hex form reads 16, so the last two are zero padding.
        unsigned char data[16] = {};
        memcpy(data, address.sa_data, sizeof address.sa_data);
        char hex[48];
        format_hex_bytes(hex, data);
        text = checked_strdup(hex);
    }
    return text ? text : checked_strdup("[NONE SET]");
}

// format must hold exactly one %s, because it goes to printf with the text as its only argument.
void print_address_part(const char *format, const sockaddr &address) {
    char *text = socket_address_text(address);
    printf(format, text);
    free(text);
}

const HardwareType &hardware_row(int type) {
    for (const HardwareType &row : hardware_type_table)
        if (row.type == type) return row;
    return hardware_type_table[UNSPEC_HARDWARE_ROW];
}

void print_link_line(const InterfaceRecord *r) {
    const HardwareType &hw = hardware_row(r->hardware_type);
    printf("%-9.9s Link encap:%s  ", r->name, hw.title);
    bool any_set = false;
    for (int i = 0; i < hw.address_bytes; i++) any_set |= r->hardware_address[i] != 0;
    if (hw.text != HardwareText::none && (any_set || !hw.hide_zero)) {
        const unsigned char *a = r->hardware_address;
        char text[48];
        if (hw.text == HardwareText::ether)
            snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3],
                     a[4], a[5]);
        else format_hex_bytes(text, a);
        printf("HWaddr %s  ", text);
    }
    if (r->flags & FLAG_PORTSEL) {
        printf("Media:%s", r->map.port < 7 ? media_names[r->map.port] : "unknown");
        if (r->flags & FLAG_AUTOMEDIA) fputs("(auto)", stdout);
    }
    putchar('\n');
}

// The high half of the scope byte selects the name: 0x20 gives "Link", while a combination such as
// 0x30 matches no entry and gives "Unknown".
const char *scope_name(unsigned scope) {
    for (const ScopeName &s : ipv6_scope_names)
        if (s.scope == (scope & 0xF0)) return s.name;
    return "Unknown";
}

// Reads the table from the start for each interface and prints the lines whose last field is its
// name. If it cannot be opened, the interface is shown without IPv6 lines.
void print_ipv6_addresses(const InterfaceRecord *r) {
    FILE *table = fopen_read("/proc/net/if_inet6");
    if (!table) return;
    char group[8][5], name[21];
    unsigned index, prefix, scope, flags;
    // The address stands in the table as 32 hex digits without colons, which the %4s conversions
    // cut into eight groups. The prefix is hex as well: "40" is printed as /64. Fewer than 13
    // converted fields end the loop.
    while (fscanf(table, "%4s%4s%4s%4s%4s%4s%4s%4s %08x %02x %02x %02x %20s\n", group[0],
                  group[1], group[2], group[3], group[4], group[5], group[6], group[7], &index,
                  &prefix, &scope, &flags, name) == 13) {
        if (strcmp(name, r->name) != 0) continue;
        // Eight groups of four, seven colons and the NUL make exactly 40.
        char joined[40];
        snprintf(joined, sizeof joined, "%s:%s:%s:%s:%s:%s:%s:%s", group[0], group[1], group[2],
                 group[3], group[4], group[5], group[6], group[7]);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, joined, &a.sin6_addr) != 1) continue;
        char *text = ipv6_address_to_text(reinterpret_cast<sockaddr *>(&a), ADDR_NUMERIC_V6);
        printf("          inet6 addr: %s/%d", text ? text : joined, static_cast<int>(prefix));
        printf(" Scope:%s\n", scope_name(scope));
        free(text);
    }
    fclose(table);
}

// Prints a byte count exactly and scaled by 1024. The tenth comes from the remainder of the last
// division and is cut, not rounded: 1536 gives 1 with remainder 512, and 512 * 10 / 1024 is 5,
// hence "1.5 KiB".
void print_byte_count(unsigned long long count, const char *tail) {
    unsigned long long shown = count;
    unsigned tenth = 0, unit = 0;
    // Stopping at unit 4 keeps the index inside byte_units; larger counts just get more digits,
    // such as 2048.0 TiB.
    while (shown > 1023 && unit < 4) {
        tenth = static_cast<unsigned>((shown % 1024) * 10 / 1024);
        shown /= 1024;
        unit++;
    }
    printf("X bytes:%llu (%llu.%u %sB)%s", count, shown, tenth, byte_units[unit], tail);
}

void print_statistics(const InterfaceRecord *r) {
    const InterfaceStatistics &s = r->stats;
    bool compressing = r->hardware_type == 257 || r->hardware_type == 259;
    printf("          RX packets:%llu errors:%lu dropped:%lu overruns:%lu frame:%lu\n",
           s.rx_packets, static_cast<unsigned long>(s.rx_errors),
           static_cast<unsigned long>(s.rx_dropped), static_cast<unsigned long>(s.rx_fifo_errors),
           static_cast<unsigned long>(s.rx_frame_errors));
    if (compressing) printf("             compressed:%lu\n", static_cast<unsigned long>(s.rx_compressed));
    printf("          TX packets:%llu errors:%lu dropped:%lu overruns:%lu carrier:%lu\n",
           s.tx_packets, static_cast<unsigned long>(s.tx_errors),
           static_cast<unsigned long>(s.tx_dropped), static_cast<unsigned long>(s.tx_fifo_errors),
           static_cast<unsigned long>(s.tx_carrier_errors));
    printf("          collisions:%lu ", static_cast<unsigned long>(s.collisions));
    if (compressing) printf("compressed:%lu ", static_cast<unsigned long>(s.tx_compressed));
    if (r->tx_queue_length != -1) printf("txqueuelen:%d ", r->tx_queue_length);
    // This R and the T in the first tail complete the "X bytes" of print_byte_count, giving "RX
    // bytes" and "TX bytes" on one line.
    fputs("\n          R", stdout);
    print_byte_count(s.rx_bytes, "  T");
    print_byte_count(s.tx_bytes, "\n");
}

void print_interface(const InterfaceRecord *r) {
    print_link_line(r);
    if (r->has_address) {
        printf("          %s addr:", family_row(r->address.sa_family).name);
        print_address_part("%s ", r->address);
        if (r->flags & FLAG_POINTOPOINT) print_address_part(" P-t-P:%s ", r->destination);
        if (r->flags & FLAG_BROADCAST) print_address_part(" Bcast:%s ", r->broadcast);
        print_address_part(" Mask:%s\n", r->netmask);
    }
    print_ipv6_addresses(r);
    fputs("          ", stdout);
    if (r->flags == 0) fputs("[NO FLAGS] ", stdout);
    for (const FlagName &f : interface_flag_names)
        if (r->flags & f.bit) printf("%s ", f.name);
    // A metric of 0, which is also what a failed query leaves, is shown as 1.
    printf(" MTU:%d  Metric:%d\n", r->mtu, r->metric ? r->metric : 1);
    // False for an interface without a line in /proc/net/dev; printing would pass zeros off as
    // real counts.
    if (r->has_statistics) print_statistics(r);
    const DeviceMap &m = r->map;
    if (m.interrupt || m.memory_start || m.base_address || m.dma) {
        fputs("          ", stdout);
        if (m.interrupt) printf("Interrupt:%d ", m.interrupt);
        if (m.base_address > 0xFF) printf("Base address:0x%lx ", static_cast<unsigned long>(m.base_address));
        if (m.memory_start)
            printf("Memory:%lx-%lx ", static_cast<unsigned long>(m.memory_start),
                   static_cast<unsigned long>(m.memory_end));
        if (m.dma) printf("DMA chan:%x ", m.dma);
        putchar('\n');
    }
    putchar('\n');
}

// Both name sources are read before the first query, so the output is in name order. The first
// interface that cannot be queried ends the listing with status 1; those before it are already
// printed.
int show_all_interfaces(bool all) {
    if (!read_dev_file(nullptr) || !read_interface_conf()) return 1;
    int fd = checked_socket(AF_INET, SOCK_DGRAM, 0);
    int status = 0;
    for (InterfaceRecord *r = ds.interface_list; r; r = r->next) {
        if (!fetch_interface(fd, r)) {
            status = 1;
            break;
        }
        if (all || (r->flags & FLAG_UP)) print_interface(r);
    }
    close(fd);
    return status;
}

// Shows the interface even when it is down. The name needs no line in /proc/net/dev: its record is
// created anyway, and fetch_interface finds out whether the kernel knows it.
int show_one_interface(const char *name) {
    if (!read_dev_file(name)) return 1;
    InterfaceRecord *r = find_or_create_interface(name);
    int fd = checked_socket(AF_INET, SOCK_DGRAM, 0);
    bool fetched = fetch_interface(fd, r);
    close(fd);
    if (!fetched) return 1;
    print_interface(r);
    return 0;
}

}  // namespace

// No name lists the interfaces, one word shows that interface, more words configure it. The last
// case does not return, so status is set wherever it is read below.
int ifconfig_main(int, char **argv) {
    bool all = argv[1] && strcmp(argv[1], "-a") == 0;
    char **words = argv + (all ? 2 : 1);
    int status;
    if (!words[0]) status = show_all_interfaces(all);
    else if (!words[1]) status = show_one_interface(words[0]);
    else configure_interface(words[0], words + 1);
    // Buffered output may fail only when flushed, for example on a full disk; that turns a
    // successful display into status 1.
    if (fflush(stdout) != 0) status = 1;
    return status;
}
