// Fuzzes the machine description parser and the typed setting reader: any
// text either parses or fails with a DescriptionError naming a line that
// exists; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick::sim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        const MachineDescription d = parse_description(text, "fuzz");
        for (const auto& s : d.sections) {
            SectionReader r(d, s);
            for (const auto& setting : s.settings) {
                try {
                    (void)r.number(setting.key, 0);
                } catch (const DescriptionError& e) {
                    if (e.line() != setting.line) std::abort();
                }
                try {
                    (void)r.range(setting.key, {});
                } catch (const DescriptionError&) {
                }
                try {
                    (void)r.bytes(setting.key);
                } catch (const DescriptionError&) {
                }
            }
            r.finish();  // every key was asked for
        }
    } catch (const DescriptionError& e) {
        if (e.line() == 0 || e.line() > lines) std::abort();
    }
    return 0;
}
