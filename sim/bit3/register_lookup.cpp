#include "sim/bit3/register_table.h"

namespace tarnwick::sim::bit3 {

const RegisterInfo* find_register(std::string_view name) {
    for (const RegisterInfo& r : register_table())
        if (name == r.name) return &r;
    return nullptr;
}

const RegisterInfo* find_register_at(uint32_t offset, bool write) {
    for (const RegisterInfo& r : register_table()) {
        if (offset < r.offset || offset >= uint32_t{r.offset} + r.size) continue;
        const uint32_t bits = write ? r.read_write | r.write_only | r.command : r.read_write | r.read_only;
        if (bits != 0) return &r;
    }
    return nullptr;
}

}  // namespace tarnwick::sim::bit3
