#include "sim/xvme674/chassis.h"

#include "sim/chassis/pc_description.h"

namespace tarnwick::sim::xvme674 {

namespace {

void add_board(Machine& m, SectionReader& s) {
    chassis::BackplaneDevice& backplane = chassis::backplane_of(m, s);
    BoardOptions o;
    o.system_controller = s.flag("system_controller", true);
    o.vme_slot = static_cast<int>(s.number_in("vme_slot", 1, 1, 21));
    Board& board = m.add_device(s.name(), std::make_unique<Board>(m, backplane.shared(), o));
    board.set_direct_memory([bus = backplane.chassis()](uint8_t am, uint64_t address, uint64_t length) {
        return bus->direct_view(am, address, length);
    });
}

}  // namespace

void add_device_kinds(DeviceKinds& kinds) { kinds.add("xvme674", add_board); }

DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock, cycle_log);
    add_device_kinds(k);
    return k;
}

std::string chassis_description(const ChassisOptions& options) {
    chassis::PcLayout pc;
    pc.row = kRow;
    pc.ram = "32M";
    pc.os_memory = "24M";
    pc.pci_memory = "0x20000000-0x3FFFFFFF";
    pc.bios = "[device system-bios]\nkind = rom\nbase = 0xF0000\nsize = 0x10000\n\n";
    std::string t = chassis::pc_description(pc);
    t += "[device board]\nkind = xvme674\n";
    t += std::string("system_controller = ") + (options.system_controller ? "yes" : "no") + "\n\n";
    t += options.extra;
    return t;
}

std::string example_chassis_description() {
    ChassisOptions o;
    o.extra = chassis::example_devices();
    return chassis_description(o);
}

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source, bool cycle_log) {
    Chassis c;
    chassis::build_chassis_parts(c, description, chassis_device_kinds(clock, cycle_log), source);
    return c;
}

Chassis build_row_chassis(platform::Clock& clock, const ChassisOptions& options) {
    return build_chassis(chassis_description(options), clock, "XVME674 chassis");
}

}  // namespace tarnwick::sim::xvme674
