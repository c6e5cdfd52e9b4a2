#include "sim/tsi148/register_table.h"

namespace tarnwick::sim::tsi148 {

namespace {
const RegisterIndex& index() {
    static const RegisterIndex kIndex(register_table());
    return kIndex;
}
}  // namespace

const RegisterInfo* find_register(uint32_t offset) { return index().find(offset); }
const RegisterInfo* find_register(std::string_view name) { return index().find(name); }

}  // namespace tarnwick::sim::tsi148
