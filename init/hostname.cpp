// hostname: shows the host name, its parts or addresses as the resolver sees them, or
// sets it from an operand or a file. Run as dnsdomainname it shows the domain part.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/config.h"
#include "core/diag.h"
#include "core/options.h"
#include "core/registry.h"

// Picks one action: a lookup comes first, then the file, then an operand, and with none of these
// the current name is printed. A lookup starts from the node name uname gives and prints what the
// resolver returns for it. Both ways of setting the name go through set_host_name, where a failure
// is fatal.
constexpr uint32_t HOSTNAME_DOMAIN = 1 << 0;
constexpr uint32_t HOSTNAME_FULL = 1 << 1;
constexpr uint32_t HOSTNAME_ADDRESSES = 1 << 2;
constexpr uint32_t HOSTNAME_SHORT = 1 << 3;
constexpr uint32_t HOSTNAME_FROM_FILE = 1 << 4;
constexpr uint32_t HOSTNAME_LOOKUP = HOSTNAME_DOMAIN | HOSTNAME_FULL | HOSTNAME_ADDRESSES |
                                     HOSTNAME_SHORT;

// One name per line; "#" starts a comment, blanks and tabs around the name are dropped.
constexpr unsigned HOSTNAME_FILE_FLAGS =
    cfg_token_limits(1, 1) | CFG_COLLAPSE_DELIMS | CFG_TRIM_LEADING;
constexpr char hostname_file_delimiters[] = "# \t";

static void set_host_name(const char *name) {
    if (sethostname(name, strlen(name)) != 0) fatal_errno("sethostname");
}

// The bits are tested in a fixed order and the first match decides the output: full, short,
// domain, then addresses.
static void print_looked_up(const char *name, uint32_t bits) {
    struct hostent *host = checked_host_lookup(name);
    const char *official = host->h_name;
    const char *dot = strchr(official, '.');
    if (bits & HOSTNAME_FULL) {
        puts(official);
    } else if (bits & HOSTNAME_SHORT) {
        // For "host.example.org" the dot is at offset 4, so "host" is printed; a name without a
        // dot is printed whole.
        printf("%.*s\n", dot ? (int)(dot - official) : (int)strlen(official), official);
    } else if (bits & HOSTNAME_DOMAIN) {
        if (dot) puts(dot + 1);
    } else {
        char text[INET6_ADDRSTRLEN];
        for (char **address = host->h_addr_list; *address; address++)
            if (inet_ntop(host->h_addrtype, *address, text, sizeof text)) printf("%s ", text);
        putchar('\n');
    }
}

static void set_names_from_file(const char *path) {
    CfgReader *reader = cfg_open(path, checked_fopen_read);
    char *name[1];
    // Each line that yields a name sets it, so the last one stays.
    while (cfg_next_line(reader, name, HOSTNAME_FILE_FLAGS, hostname_file_delimiters))
        set_host_name(name[0]);
    cfg_close(reader);
}

int hostname_main(int, char **argv) {
    char *file = nullptr;
    uint32_t bits = PARSE_APPLET_OPTIONS(argv, OPTS_HOSTNAME, &file);
    struct utsname uts;
    uname(&uts);
    char *name = checked_strndup(uts.nodename[0] ? uts.nodename : "?", sizeof uts.nodename);
    // The bit is added to the parsed options, so a request for the full or short name still wins.
    if (strcmp(invoked_name, "dnsdomainname") == 0) bits |= HOSTNAME_DOMAIN;
    if (bits & HOSTNAME_LOOKUP) print_looked_up(name, bits);
    else if (bits & HOSTNAME_FROM_FILE) set_names_from_file(file);
    else if (argv[optind]) set_host_name(argv[optind]);
    else puts(name);
    free(name);
    return fflush(stdout) == 0 ? 0 : 1;
}
