// The option parser with every applet's real option strings and arbitrary arguments.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const OptionStrings &opts = applet_option_table[data[0] % std::size(applet_option_table)];
    // Arguments are the NUL-separated pieces of the rest of the input.
    std::vector<std::string> words{opts.applet};
    std::string current;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(current), current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) words.push_back(current);
    if (words.size() > 64) return 0;
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // One zeroed slot per destination serves every kind: text, list head, number, counter.
    union Slot {
        char *text;
        OptionListNode *list;
        unsigned number;
        int counter;
    };
    Slot slot[12] = {};
    void *slots[12];
    for (int i = 0; i < 12; i++) slots[i] = &slot[i];
    invoked_name = opts.applet;
    fuzz_guarded([&] {
        option_rules = opts.rules;
        parse_options(argv.data(), opts.spec, slots[0], slots[1], slots[2], slots[3], slots[4],
                      slots[5], slots[6], slots[7], slots[8], slots[9], slots[10], slots[11]);
    });
    return 0;
}
