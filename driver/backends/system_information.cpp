#include <algorithm>

#include "driver/backends/vendor_ops.h"
#include "platform/le_fields.h"

namespace tarnwick::backends {
namespace {

// One byte is kept back for a closing zero: 40 characters in a 30-byte field are cut to 29. The
// field must not be empty, or size() - 1 would wrap around.
void put_text(std::span<std::uint8_t> field, std::string_view text) {
    const std::size_t n = std::min(text.size(), field.size() - 1);
    std::copy_n(text.begin(), n, field.begin());
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), 0);
}

// Stops at the first zero, or at the end of a field that has none.
std::string get_text(std::span<const std::uint8_t> field) {
    std::string out;
    for (std::uint8_t b : field) {
        if (b == 0) break;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

}  // namespace

std::array<std::uint8_t, SystemInformation::kSize> SystemInformation::encode() const {
    std::array<std::uint8_t, kSize> out{};
    std::span<std::uint8_t> s(out);
    put_text(s.subspan(0, kNameBytes), vendor);
    put_text(s.subspan(30, kNameBytes), model);
    platform::put_le32(s, 60, static_cast<std::uint32_t>(revision));
    platform::put_le32(s, 64, pci_bus);
    platform::put_le32(s, 68, pci_slot);
    platform::put_le32(s, 72, pci_vendor);
    platform::put_le32(s, 76, pci_device);
    platform::put_le32(s, 80, devsel_timing);
    put_text(s.subspan(84, kTextBytes), pci_abilities);
    put_text(s.subspan(184, kTextBytes), pci_class);
    return out;
}

SystemInformation SystemInformation::decode(std::span<const std::uint8_t, kSize> bytes) {
    std::span<const std::uint8_t> s(bytes);
    SystemInformation info;
    info.vendor = get_text(s.subspan(0, kNameBytes));
    info.model = get_text(s.subspan(30, kNameBytes));
    info.revision = static_cast<std::int32_t>(platform::get_le32(s, 60));
    info.pci_bus = platform::get_le32(s, 64);
    info.pci_slot = platform::get_le32(s, 68);
    info.pci_vendor = platform::get_le32(s, 72);
    info.pci_device = platform::get_le32(s, 76);
    info.devsel_timing = platform::get_le32(s, 80);
    info.pci_abilities = get_text(s.subspan(84, kTextBytes));
    info.pci_class = get_text(s.subspan(184, kTextBytes));
    return info;
}

}  // namespace tarnwick::backends
