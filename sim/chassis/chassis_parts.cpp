#include "sim/chassis/chassis_parts.h"

namespace tarnwick::sim::chassis {

vme::MemoryBoard* ChassisParts::memory(std::string_view name) const {
    auto* dev = dynamic_cast<MemoryDevice*>(machine->find_device(name));
    return dev ? &dev->board() : nullptr;
}

ChassisParts build_parts(std::string_view description, const DeviceKinds& kinds, std::string_view source) {
    ChassisParts c;
    c.machine = Machine::build(parse_description(description, source), kinds);
    c.backplane = dynamic_cast<BackplaneDevice*>(c.machine->find_device("vme"));
    return c;
}

}  // namespace tarnwick::sim::chassis
