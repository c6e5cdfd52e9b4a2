#include "sim/register_info.h"

namespace tarnwick::sim {

RegisterIndex::RegisterIndex(std::span<const RegisterInfo> table) : table_(table) {
    for (const RegisterInfo& r : table_)
        if (r.offset < 0x1000) by_offset_[r.offset / 4] = &r;
}

const RegisterInfo* RegisterIndex::find(std::string_view name) const {
    for (const RegisterInfo& r : table_)
        if (name == r.name) return &r;
    return nullptr;
}

}  // namespace tarnwick::sim
