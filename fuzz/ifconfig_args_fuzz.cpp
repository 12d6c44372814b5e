// ifconfig's configuration words on arbitrary arguments, the kernel calls replaced by a
// check of each request: it names the interface given (cut to the field's size), flags
// are changed only on flags just read, a hardware address is an Ethernet one, an IPv6
// prefix is at most 128 bits; hardware address texts read back as what they print.
// Name lookups stay local: the harness runs in a network namespace of its own when it
// can. The applet's file is compiled into this harness so that its calls come here.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/config.h"
#include "core/convert.h"
#include "core/diag.h"
#include "core/registry.h"
#include "fuzz/fuzz_support.h"
#include "net/address.h"
#include "net/ifconfig.h"

static char interface_name[IFNAMSIZ];
static unsigned long previous_request;

static void check_request(unsigned long request, void *argument) {
    // The IPv6 form carries no name: it goes by the index just looked up.
    if (previous_request == SIOCGIFINDEX && request != SIOCGIFINDEX) {
        if (static_cast<const uint32_t *>(argument)[4] > 128) __builtin_trap();
        previous_request = request;
        return;
    }
    const ifreq *r = static_cast<const ifreq *>(argument);
    // The name field holds 16 bytes, unterminated when full: the kernel ends it itself.
    if (strncmp(r->ifr_name, interface_name, IFNAMSIZ) != 0) __builtin_trap();
    if (request == SIOCSIFFLAGS && previous_request != SIOCGIFFLAGS) __builtin_trap();
    if (request == SIOCSIFHWADDR && r->ifr_hwaddr.sa_family != ARPHRD_ETHER) __builtin_trap();
    previous_request = request;
}

static int fuzz_ioctl(int, unsigned long request, void *argument, const char *) {
    check_request(request, argument);
    ifreq *r = static_cast<ifreq *>(argument);
    if (request == SIOCGIFFLAGS) r->ifr_flags = 0x1043;
    if (request == SIOCGIFINDEX) r->ifr_ifindex = 2;
    return 0;
}

static int fuzz_ioctl_fmt(int fd, unsigned long request, void *argument, const char *, ...) {
    return fuzz_ioctl(fd, request, argument, nullptr);
}

// A fatal diagnostic leaves the applet's sockets open: they are closed after each run.
static int open_sockets[4];
static unsigned socket_count;
static int fuzz_socket(int domain, int type, int protocol) {
    int fd = checked_socket(domain, type, protocol);
    if (socket_count == std::size(open_sockets)) __builtin_trap();
    open_sockets[socket_count++] = fd;
    return fd;
}
static int fuzz_close(int fd) {
    for (unsigned i = 0; i < socket_count; i++)
        if (open_sockets[i] == fd) open_sockets[i] = open_sockets[--socket_count];
    return close(fd);
}

[[noreturn]] static void fuzz_exit(int) { fuzz_jump_back(); }
[[noreturn]] static void fuzz_usage() { fuzz_jump_back(); }

#define checked_ioctl fuzz_ioctl
#define checked_socket fuzz_socket
#define close fuzz_close
#define checked_ioctl_fmt fuzz_ioctl_fmt
#define flush_out_then_exit fuzz_exit
#define print_usage_and_exit fuzz_usage
#define configure_interface fuzz_configure_interface
#include "net/ifconfig_set.cpp"
#undef checked_ioctl
#undef checked_socket
#undef close
#undef checked_ioctl_fmt
#undef flush_out_then_exit
#undef print_usage_and_exit
#undef configure_interface

static void check_hardware_text(const char *text, const uint8_t *raw) {
    unsigned char bytes[HW_ADDRESS_BYTES];
    if (parse_hardware_address(text, bytes)) {
        char printed[3 * HW_ADDRESS_BYTES];
        snprintf(printed, sizeof printed, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1],
                 bytes[2], bytes[3], bytes[4], bytes[5]);
        unsigned char again[HW_ADDRESS_BYTES];
        if (!parse_hardware_address(printed, again) || memcmp(bytes, again, sizeof bytes))
            __builtin_trap();
    }
    char printed[3 * HW_ADDRESS_BYTES];
    snprintf(printed, sizeof printed, "%02X%02x%02X:%02x:%x:%02x", raw[0], raw[1], raw[2], raw[3],
             raw[4], raw[5]);
    unsigned char bytes2[HW_ADDRESS_BYTES];
    if (!parse_hardware_address(printed, bytes2) || memcmp(bytes2, raw, HW_ADDRESS_BYTES))
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_private_network_and_quiet_output();
    if (size < 7) return 0;
    static std::vector<std::string> words;
    words.clear();
    std::string current;
    for (size_t i = 6; i < size; i++) {
        if (data[i] == 0) words.push_back(current), current.clear();
        else current += static_cast<char>(data[i]);
    }
    words.push_back(current);
    if (words.size() > 24) return 0;
    for (const std::string &w : words) check_hardware_text(w.c_str(), data);
    static std::vector<char *> argv;
    argv.clear();
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    copy_ifname(interface_name, argv[0]);
    previous_request = 0;
    invoked_name = "ifconfig";
    fuzz_guarded([] { fuzz_configure_interface(argv[0], argv.data() + 1); });
    while (socket_count) close(open_sockets[--socket_count]);
    return 0;
}
