// Octal and symbolic permission modes, for files and directories.
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "core/fileutil.h"

// Builds a starting mode from the first byte and traps if a refused text changed it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Byte 0x81 gives a directory with 02010: bit 0 also lands in group execute.
    mode_t mode = (data[0] & 1 ? S_IFDIR : S_IFREG) | ((data[0] << 3) & 07777);
    mode_t before = mode;
    if (!parse_file_mode(text.c_str(), &mode) && mode != before) __builtin_trap();
    format_perm_string(mode);
    return 0;
}
