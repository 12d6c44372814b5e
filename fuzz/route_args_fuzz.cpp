// route's add and delete words on arbitrary arguments, the kernel call replaced by a
// check of the record it would get: an IPv4 route is up, its netmask contiguous, its
// address within it, a host route has the full mask when added and the metric fits the
// record; an IPv6 prefix is at most 128 bits. Name lookups stay local: the harness runs
// in a network namespace of its own when it can.
// The applet's file is compiled into this harness so that its ioctl and exits come here.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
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
#include "core/options.h"
#include "core/registry.h"
#include "fuzz/fuzz_support.h"
#include "net/address.h"

static void check_ipv4(const rtentry &r, bool add);
static void check_ipv6(const in6_rtmsg &r);

// The kernel's part: the record is checked as it would be handed over.
static int fuzz_checked_ioctl(int fd, unsigned long request, void *argument, const char *) {
    if (request == SIOCGIFINDEX) {
        static_cast<ifreq *>(argument)->ifr_ifindex = 3;
        return 0;
    }
    if (request != SIOCADDRT && request != SIOCDELRT) __builtin_trap();
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) abort();
    if (domain == AF_INET) check_ipv4(*static_cast<const rtentry *>(argument), request == SIOCADDRT);
    else check_ipv6(*static_cast<const in6_rtmsg *>(argument));
    return 0;
}

[[noreturn]] static void fuzz_exit(int) {
    fflush(stdout);
    fuzz_jump_back();
}

[[noreturn]] static void fuzz_usage() { fuzz_jump_back(); }

#define checked_ioctl fuzz_checked_ioctl
#define flush_out_then_exit fuzz_exit
#define print_usage_and_exit fuzz_usage
#define route_main fuzz_route_main
#define show_ipv4_routes fuzz_show_ipv4_routes
#include "net/route.cpp"
#undef checked_ioctl
#undef flush_out_then_exit
#undef print_usage_and_exit
#undef route_main
#undef show_ipv4_routes

static void check_ipv4(const rtentry &r, bool add) {
    if (!(r.rt_flags & ROUTE_UP)) __builtin_trap();
    uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in *>(&r.rt_genmask)->sin_addr.s_addr);
    uint32_t inverse = ~mask;
    if (inverse & (inverse + 1)) __builtin_trap();  // not contiguous
    uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(&r.rt_dst)->sin_addr.s_addr);
    if (address & ~mask && mask != 0) __builtin_trap();
    if ((r.rt_flags & ROUTE_HOST) && add && mask != 0xFFFFFFFFu) __builtin_trap();
    if (r.rt_metric < 0) __builtin_trap();
    if (r.rt_dev && strnlen(r.rt_dev, 4096) == 4096) __builtin_trap();
}

static void check_ipv6(const in6_rtmsg &r) {
    if (r.rtmsg_dst_len > 128 || !(r.rtmsg_flags & ROUTE_UP)) __builtin_trap();
    if (r.rtmsg_dst_len == 128 && !(r.rtmsg_flags & ROUTE_HOST)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_private_network_and_quiet_output();
    if (size == 0) return 0;
    static std::vector<std::string> words;
    words.assign({"route"});
    if (data[0] & 1) words.push_back("-A"), words.push_back("inet6");
    words.push_back(data[0] & 2 ? "del" : "add");
    std::string current;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0) words.push_back(current), current.clear();
        else current += static_cast<char>(data[i]);
    }
    words.push_back(current);
    if (words.size() > 24) return 0;
    static std::vector<char *> argv;
    argv.clear();
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    invoked_name = "route";
    fuzz_guarded([] { fuzz_route_main(static_cast<int>(argv.size() - 1), argv.data()); });
    return 0;
}
