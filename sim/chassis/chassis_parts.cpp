#include "sim/chassis/chassis_parts.h"

namespace tarnwick::sim::chassis {

vme::MemoryBoard* ChassisParts::memory(std::string_view name) const {
    auto* dev = dynamic_cast<MemoryDevice*>(machine->find_device(name));
    return dev ? &dev->board() : nullptr;
}

BoardSettings read_board_settings(SectionReader& s) {
    BoardSettings b;
    if (s.has("revision")) b.revision = static_cast<uint8_t>(s.number_in("revision", 1, 0, 0xFF));
    b.system_controller = s.flag("system_controller", true);
    b.vme_slot = static_cast<int>(s.number_in("vme_slot", 1, 1, 21));
    return b;
}

ChassisParts build_parts(std::string_view description, const DeviceKinds& kinds, std::string_view source) {
    ChassisParts c;
    c.machine = Machine::build(parse_description(description, source), kinds);
    c.backplane = dynamic_cast<BackplaneDevice*>(c.machine->find_device("vme"));
    return c;
}

}  // namespace tarnwick::sim::chassis
