// Strict and lenient number converters on arbitrary text, with every suffix table.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "fuzz/fuzz_support.h"

// The first byte picks a suffix table and a base, and the rest is the text to convert; the ranged
// and base parsers run in fuzz_guarded, so a fatal diagnostic comes back as false.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    unsigned selector = data[0];
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *t = text.c_str();
    char *end;
    text_to_long(t, &end, 0);
    text_to_ulong(t, &end, 10);
    text_to_llong(t, &end, 16);
    text_to_ullong(t, &end, 8);
    signal_number(t);
    static const UnitSuffix *tables[] = {nullptr, watchdog_time_suffixes, dd_size_suffixes,
                                         hexdump_size_suffixes};
    const UnitSuffix *table = tables[selector & 3];
    fuzz_guarded([&] { parse_uint_ranged(t, 10, 0, 0xFFFFFFFFu, table); });
    fuzz_guarded([&] { parse_int_ranged(t, 10, INT32_MIN, INT32_MAX, table); });
    // Remainders 0 and 1 are no usable base and become 10: selector 152 gives 38 % 37 = 1, so base
    // 10.
    fuzz_guarded([&] { parse_uint_base(t, (selector >> 2) % 37 < 2 ? 10 : (selector >> 2) % 37); });
    fuzz_guarded([&] { parse_uint16(t); });
    char five[5];
    uint64_t value = 0;
    // Inputs under eight bytes leave the remaining bytes of value zero.
    memcpy(&value, data, size < sizeof value ? size : sizeof value);
    format_size_5col(value, five, " kmgtpezy");
    return 0;
}
