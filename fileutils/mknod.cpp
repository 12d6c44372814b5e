// mknod: make a FIFO or a block or character device node. -m gives the exact mode
// (the umask is set aside); an invalid -m is refused rather than left at 0666.
#include <cstdint>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/convert.h"
#include "core/diag.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/registry.h"

struct NodeType {
    char letter;
    mode_t type_bits;
};
constexpr NodeType node_types[] = {
    {'p', S_IFIFO}, {'c', S_IFCHR}, {'u', S_IFCHR}, {'b', S_IFBLK}};

constexpr uint32_t MAJOR_MAX = 4095;
constexpr uint32_t MINOR_MAX = 1048575;

static mode_t parse_mode_option(char **argv) {
    char *mode_text = nullptr;
    mode_t mode = 0666;
    if (PARSE_APPLET_OPTIONS(argv, OPTS_MKNOD, &mode_text) & 1) {
        // A mistyped mode must not leave a device node open to everyone.
        if (!parse_file_mode(mode_text, &mode)) fatal_msg("invalid mode '%s'", mode_text);
        umask(0);
    }
    return mode;
}

static const NodeType *find_node_type(char letter) {
    for (const NodeType &type : node_types)
        if (type.letter == letter) return &type;
    return nullptr;
}

int mknod_main(int argc, char **argv) {
    mode_t mode = parse_mode_option(argv);
    char **args = argv + optind;
    int count = argc - optind;
    const NodeType *type = count >= 2 ? find_node_type(args[1][0]) : nullptr;
    if (!type || count != (type->type_bits == S_IFIFO ? 2 : 4)) print_usage_and_exit();
    dev_t device = 0;
    if (type->type_bits != S_IFIFO)
        device = makedev(parse_uint_range(args[2], 0, MAJOR_MAX),
                         parse_uint_range(args[3], 0, MINOR_MAX));
    if (mknod(args[0], (mode & 07777) | type->type_bits, device) != 0) fatal_errno("%s", args[0]);
    return 0;
}
