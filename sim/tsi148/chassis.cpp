#include "sim/tsi148/chassis.h"

#include "sim/chassis/chassis_text.h"

namespace tarnwick::sim::tsi148 {

namespace {

void add_board_kind(Machine& m, SectionReader& s) {
    chassis::BackplaneDevice& backplane = chassis::backplane_of(m, s);
    const chassis::BoardSettings b = chassis::read_board_settings(s);
    BoardOptions o;
    o.revision = b.revision;
    o.system_controller = b.system_controller;
    o.vme_slot = b.vme_slot;
    Board& board = add_board(m, s.name(), backplane.shared(), o);
    board.chip().set_direct_memory([bus = backplane.chassis()](uint8_t am, uint64_t address, uint64_t length) {
        return bus->direct_view(am, address, length);
    });
}

}  // namespace

void add_board_kinds(DeviceKinds& k) {
    k.add("tsi148-board", add_board_kind);
    k.add(chassis::row_kind(kRow), add_board_kind);
}

DeviceKinds chassis_device_kinds(platform::Clock& clock) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock);
    add_board_kinds(k);
    return k;
}

std::string chassis_description(const ChassisOptions& options) {
    chassis::PcOptions pc;
    pc.row = kRow;
    pc.ram = "512M";
    pc.os_memory = "384M";
    std::string t = chassis::pc_description(pc);
    t += chassis::board_section(chassis::row_kind(kRow), options.revision, options.system_controller);
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
    ChassisOptions o;
    o.extra = chassis::built_in_vme_devices();
    return chassis_description(o);
}

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source) {
    Chassis c;
    static_cast<chassis::ChassisParts&>(c) = chassis::build_parts(description, chassis_device_kinds(clock), source);
    c.board = dynamic_cast<Board*>(c.machine->find_device("board"));
    return c;
}

Chassis build_row_chassis(platform::Clock& clock, const ChassisOptions& options) {
    return build_chassis(chassis_description(options), clock, std::string(kRow) + " chassis");
}

Chassis build_default_chassis(platform::Clock& clock) {
    return build_chassis(default_chassis_description(), clock, "built-in chassis");
}

}  // namespace tarnwick::sim::tsi148
