#include "driver/slave/assignments.h"

namespace tarnwick::slave {

std::size_t SlaveMemoryAssignments::encode(bool wide, std::span<std::uint8_t, kWideSize> out) const {
    const std::uint64_t fields[] = {virtual_base_address, vme_user_offset, vme_low, vme_high};
    const std::size_t width = wide ? 8 : 4;
    std::size_t at = 0;
    for (std::uint64_t v : fields)
        for (std::size_t i = 0; i < width; ++i) out[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    return at;
}

// A record of 32 bytes or more is read in the wide form, else the short one
// (missing bytes read as 0).
SlaveMemoryAssignments SlaveMemoryAssignments::decode(std::span<const std::uint8_t> bytes) {
    const std::size_t width = bytes.size() >= kWideSize ? 8 : 4;
    std::uint64_t fields[4] = {};
    for (std::size_t f = 0; f < 4; ++f)
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t at = f * width + i;
            if (at < bytes.size()) fields[f] |= std::uint64_t{bytes[at]} << (8 * i);
        }
    return {fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace tarnwick::slave
