/*
 * Writes a MappingInfo as little-endian bytes, with the size of the output alone choosing the
 * layout: 32 bytes or more get the wide record, less gets the leading 4-byte fields.
 */
#include "driver/mapped/mapping_record.h"

#include "driver/mapped/le.h"

namespace tarnwick::mapped {

std::size_t encode_mapping_info(const MappingInfo& info, std::span<std::byte> out) {
    if (out.size() >= kLinuxRecordSize) {
        put_le64(out, 0, info.caller_address);
        put_le64(out, 8, info.system_address);
        put_le32(out, 16, info.widest_cycle);
        put_le32(out, 20, info.current_bank);
        put_le64(out, 24, info.caller_mapping);
        return kLinuxRecordSize;
    }
    // The short layout's address fields are 32 bits wide.
    const std::uint32_t fields[4] = {static_cast<std::uint32_t>(info.caller_address),
                                     static_cast<std::uint32_t>(info.system_address), info.widest_cycle,
                                     info.current_bank};
    std::size_t n = 0;
    for (std::uint32_t f : fields) {
        // A field goes in whole or not at all: 10 bytes of room yield 8, and 31 yield 16.
        if (out.size() < n + 4) break;
        put_le32(out, n, f);
        n += 4;
    }
    return n;
}

}  // namespace tarnwick::mapped
