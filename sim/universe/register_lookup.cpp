/*
 * Looks registers up by byte offset through a 1024-slot pointer index built on the first call, or
 * by name with a linear scan.
 */
#include <array>

#include "sim/universe/register_table.h"

namespace tarnwick::sim::universe {

const RegisterInfo* find_register(uint32_t offset) {
    static const auto index = [] {
        std::array<const RegisterInfo*, 1024> out{};
        for (const RegisterInfo& r : register_table()) out[r.offset / 4] = &r;
        return out;
    }();
    // 0x1000 / 4 is 1024, one past the index's last slot.
    if (offset >= 0x1000 || offset % 4 != 0) return nullptr;
    return index[offset / 4];
}

const RegisterInfo* find_register(std::string_view name) {
    for (const RegisterInfo& r : register_table())
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace tarnwick::sim::universe
