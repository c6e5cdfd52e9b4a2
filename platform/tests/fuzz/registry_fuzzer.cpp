// Feeds arbitrary text to the registry parser.  Text that parses must write
// back to a form that parses again and then writes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry.h"

using tarnwick::platform::format_registry_text;
using tarnwick::platform::parse_registry_text;
using tarnwick::platform::RegistryFormatError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string once;
    try {
        once = format_registry_text(parse_registry_text(text, "fuzz"));
    } catch (const RegistryFormatError&) {
        return 0;
    }
    std::string twice;
    try {
        twice = format_registry_text(parse_registry_text(once, "rewritten"));
    } catch (const RegistryFormatError& e) {
        std::abort();  // our own output must always read back
    }
    const std::string thrice = format_registry_text(parse_registry_text(twice, "again"));
    if (thrice != twice) std::abort();
    return 0;
}
