#include "driver/mapped/mapping_record.h"

#include "driver/mapped/le.h"
#include "protocol/map_socket.h"

namespace tarnwick::mapped {

std::size_t encode_mapping_info(const MappingInfo& info, std::span<std::byte> out) {
    if (out.size() >= kLinuxRecordSize) {
        // The layout the library decodes.
        mapwire::encode(mapwire::MapRecord{info.caller_address, info.system_address, info.widest_cycle,
                                           info.current_bank, info.caller_mapping},
                        out.first<mapwire::kMapRecordSize>());
        return kLinuxRecordSize;
    }
    // The short layout's address fields are 32 bits wide.
    const std::uint32_t fields[4] = {static_cast<std::uint32_t>(info.caller_address),
                                     static_cast<std::uint32_t>(info.system_address), info.widest_cycle,
                                     info.current_bank};
    std::size_t n = 0;
    for (std::uint32_t f : fields) {
        if (out.size() < n + 4) break;
        put_le32(out, n, f);
        n += 4;
    }
    return n;
}

}  // namespace tarnwick::mapped
