#include "driver/slave/assignments.h"

namespace tarnwick::slave {

namespace {

void put(std::span<std::uint8_t> out, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
    return v;
}

}  // namespace

SlaveMemoryAssignments::Layout SlaveMemoryAssignments::layout_for(std::size_t room, bool a64) {
    if (room >= kLinuxSize) return Layout::linux_layout;
    if (room >= kWideSize || a64) return Layout::wide_fields;
    return Layout::short_fields;
}

std::size_t SlaveMemoryAssignments::encode(Layout layout, std::span<std::uint8_t, kLinuxSize> out) const {
    const std::uint64_t fields[] = {virtual_base_address, vme_user_offset, vme_low, vme_high};
    const std::size_t width = layout == Layout::short_fields ? 4 : 8;
    std::size_t at = 0;
    for (std::uint64_t v : fields) {
        put(out, at, v, width);
        at += width;
    }
    if (layout == Layout::linux_layout) {
        put(out, at, caller_mapping, 8);
        at += 8;
    }
    return at;
}

SlaveMemoryAssignments SlaveMemoryAssignments::decode(std::span<const std::uint8_t> bytes) {
    const std::size_t width = bytes.size() >= kWideSize ? 8 : 4;
    SlaveMemoryAssignments a{get(bytes, 0, width), get(bytes, width, width), get(bytes, 2 * width, width),
                             get(bytes, 3 * width, width), 0};
    if (bytes.size() >= kLinuxSize) a.caller_mapping = get(bytes, 32, 8);
    return a;
}

}  // namespace tarnwick::slave
