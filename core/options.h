// The shared command-line option parser and every applet's option strings.
#pragma once
#include <cstdint>

// A node of a list-kind option destination; arguments keep command-line order.
struct OptionListNode {
    const char *text = nullptr;
    OptionListNode *next = nullptr;
};

extern const char *option_rules;
extern uint32_t last_option_bits;

// Destinations follow in letter order (char ** for plain, OptionListNode ** for list,
// unsigned * for number kind), then one int * per doubled letter in the rules.
uint32_t parse_options(char **argv, const char *option_spec, ...);

struct OptionStrings {
    const char *applet;
    const char *spec;
    const char *rules;  // null: the applet sets no rules
};

constexpr OptionStrings OPTS_CAT{"cat", "u", nullptr};
constexpr OptionStrings OPTS_CHMOD{"chmod", "R", "-2"};
constexpr OptionStrings OPTS_CP{"cp", "pdRfilsLarPHv", "-2:l--s:s--l:Pd:rRd:Rd:apdR:HL"};
constexpr OptionStrings OPTS_CUT{"cut", "b:c:f:d:sn", "b--bcf:c--bcf:f--bcf"};
constexpr OptionStrings OPTS_DATE{"date", "Rs:ud:r:I::D:", "d--s:s--d:R--I:I--R"};
constexpr OptionStrings OPTS_DF{"df", "kP", nullptr};
constexpr OptionStrings OPTS_DMESG{"dmesg", "cs:n:", "s+:n+"};
constexpr OptionStrings OPTS_DU{"du", "aHkLsxd:lc", "H-L:L-H:s-d:d-s:d+"};
constexpr OptionStrings OPTS_GETOPT{"getopt", "+o:n:qQs:Tu", nullptr};
constexpr OptionStrings OPTS_GREP{"grep", "lnqvscFiHhe:f:Lorm:aI", "H-h:c-n:q-n:l-n:e::f::m+"};
constexpr OptionStrings OPTS_HALT{"halt", "d:nfwi", "d+"};
constexpr OptionStrings OPTS_HOSTNAME{"hostname", "dfisF:v", nullptr};
constexpr OptionStrings OPTS_LN{"ln", "sfnbS:", nullptr};
constexpr OptionStrings OPTS_LS{"ls", "Cadil1gnsxQAk", nullptr};
constexpr OptionStrings OPTS_MKDIR{"mkdir", "m:p", nullptr};
constexpr OptionStrings OPTS_MKNOD{"mknod", "m:", nullptr};
constexpr OptionStrings OPTS_MOUNT{"mount", "o:t:rwanfvsiO:", "?2o::"};
constexpr OptionStrings OPTS_NETSTAT{"netstat", "laentuwxrWp", nullptr};
constexpr OptionStrings OPTS_PING{"ping", "qvc:s:w:W:I:46", "=1:q--v:v--q:c+:w+:W+"};
constexpr OptionStrings OPTS_RM{"rm", "fiRrv", "f-i:i-f"};
constexpr OptionStrings OPTS_RMMOD{"rmmod", "wfas", nullptr};
constexpr OptionStrings OPTS_ROUTE{"route", "A:ne", nullptr};
constexpr OptionStrings OPTS_TAR{"tar", "txC:f:Opvk", "--:tt:vv:?:X::T::t:x:t--x:x--t"};
constexpr OptionStrings OPTS_TFTP{"tftp", "gpl:r:", "g:p:g--p:p--g:"};
constexpr OptionStrings OPTS_TOP{"top", "d:n:b", "-"};
constexpr OptionStrings OPTS_UMOUNT{"umount", "fldnravdt:i", nullptr};
constexpr OptionStrings OPTS_WATCHDOG{"watchdog", "Ft:T:", "=1"};
constexpr OptionStrings OPTS_WGET{"wget", "csqO:P:Y:U:t:T:", "-1"};

// Sets option_rules from the record and parses; destinations as for parse_options.
#define PARSE_APPLET_OPTIONS(argv, opts, ...) \
    (option_rules = (opts).rules, parse_options((argv), (opts).spec __VA_OPT__(, ) __VA_ARGS__))

constexpr OptionStrings applet_option_table[] = {
    OPTS_CAT,  OPTS_CHMOD, OPTS_CP,     OPTS_CUT,     OPTS_DATE,  OPTS_DF,    OPTS_DMESG,
    OPTS_DU,   OPTS_GETOPT, OPTS_GREP,  OPTS_HALT,    OPTS_HOSTNAME, OPTS_LN, OPTS_LS,
    OPTS_MKDIR, OPTS_MKNOD, OPTS_MOUNT, OPTS_NETSTAT, OPTS_PING,  OPTS_RM,    OPTS_RMMOD,
    OPTS_ROUTE, OPTS_TAR,  OPTS_TFTP,   OPTS_TOP,     OPTS_UMOUNT, OPTS_WATCHDOG, OPTS_WGET,
};
