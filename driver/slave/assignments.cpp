/*
 * Converts the record to and from little-endian bytes, with one width for all four leading fields.
 * A writer takes the layout from layout_for and passes it to encode, while decode judges by the
 * byte count alone.
 */
#include "driver/slave/assignments.h"

#include "platform/le_fields.h"

namespace tarnwick::slave {

using platform::get_le;
using platform::put_le;

SlaveMemoryAssignments::Layout SlaveMemoryAssignments::layout_for(std::size_t room, bool a64) {
    if (room >= kLinuxSize) return Layout::linux_layout;
    // An A64 file gets the wide form for smaller reads too, so the encoded record can be longer
    // than `room`.
    if (room >= kWideSize || a64) return Layout::wide_fields;
    return Layout::short_fields;
}

std::size_t SlaveMemoryAssignments::encode(Layout layout, std::span<std::uint8_t, kLinuxSize> out) const {
    const std::uint64_t fields[] = {virtual_base_address, vme_user_offset, vme_low, vme_high};
    const std::size_t width = layout == Layout::short_fields ? 4 : 8;
    std::size_t at = 0;
    for (std::uint64_t v : fields) {
        put_le(out, at, v, width);
        at += width;
    }
    if (layout == Layout::linux_layout) {
        put_le(out, at, caller_mapping, 8);
        at += 8;
    }
    return at;
}

SlaveMemoryAssignments SlaveMemoryAssignments::decode(std::span<const std::uint8_t> bytes) {
    // A span of 20 bytes is read as four short fields at 0, 4, 8 and 12, and the rest is ignored.
    const std::size_t width = bytes.size() >= kWideSize ? 8 : 4;
    SlaveMemoryAssignments a{get_le(bytes, 0, width), get_le(bytes, width, width), get_le(bytes, 2 * width, width),
                             get_le(bytes, 3 * width, width), 0};
    if (bytes.size() >= kLinuxSize) a.caller_mapping = get_le(bytes, 32, 8);
    return a;
}

}  // namespace tarnwick::slave
