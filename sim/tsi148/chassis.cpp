#include "sim/tsi148/chassis.h"

#include "sim/chassis/pc_description.h"

namespace tarnwick::sim::tsi148 {

namespace {

constexpr std::string_view kKind = "radstonese1";  // the row's name in lower case

void add_board_kind(Machine& m, SectionReader& s) {
    chassis::BackplaneDevice& backplane = chassis::backplane_of(m, s);
    BoardOptions o;
    if (s.has("revision")) o.revision = static_cast<uint8_t>(s.number_in("revision", 1, 0, 0xFF));
    o.system_controller = s.flag("system_controller", true);
    o.vme_slot = static_cast<int>(s.number_in("vme_slot", 1, 1, 21));
    Board& board = add_board(m, s.name(), backplane.shared(), o);
    board.chip().set_direct_memory([bus = backplane.chassis()](uint8_t am, uint64_t address, uint64_t length) {
        return bus->direct_view(am, address, length);
    });
}

}  // namespace

void add_device_kinds(DeviceKinds& k) {
    k.add("tsi148-board", add_board_kind);
    k.add(std::string(kKind), add_board_kind);
}

DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock, cycle_log);
    add_device_kinds(k);
    return k;
}

std::string chassis_description(const ChassisOptions& options) {
    chassis::PcLayout pc;
    pc.row = kRow;
    pc.ram = "512M";
    pc.os_memory = "384M";
    std::string t = chassis::pc_description(pc);
    t += "[device board]\nkind = " + std::string(kKind) + "\n";
    if (options.revision) t += "revision = " + std::to_string(*options.revision) + "\n";
    t += std::string("system_controller = ") + (options.system_controller ? "yes" : "no") + "\n\n";
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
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
    return build_chassis(chassis_description(options), clock, std::string(kRow) + " chassis");
}

Chassis build_default_chassis(platform::Clock& clock, bool cycle_log) {
    return build_chassis(default_chassis_description(), clock, "built-in chassis", cycle_log);
}

}  // namespace tarnwick::sim::tsi148
