#include "sim/universe/chassis.h"

#include <stdexcept>

#include "sim/chassis/chassis_text.h"

namespace tarnwick::sim::universe {

namespace {

void add_board_kind(Machine& m, SectionReader& s, const BoardRow* row) {
    if (!row) {
        const std::string name = s.required_text("row");
        row = find_board_row(name);
        if (!row) s.fail("row", "'" + name + "' is not a board with this bridge chip");
    }
    BackplaneDevice& backplane = chassis::backplane_of(m, s);
    const chassis::BoardSettings b = chassis::read_board_settings(s);
    BoardOptions o;
    o.revision = b.revision;
    o.system_controller = b.system_controller;
    o.vme_slot = b.vme_slot;
    Board& board = add_board(m, s.name(), backplane.shared(), *row, o);
    board.chip().set_direct_memory([chassis = backplane.chassis()](uint8_t am, uint64_t address, uint64_t length) {
        return chassis->direct_view(am, address, length);
    });
}

}  // namespace

void add_board_kinds(DeviceKinds& k) {
    k.add("universe-board", [](Machine& m, SectionReader& s) { add_board_kind(m, s, nullptr); });
    for (const BoardRow& r : board_rows()) {
        const BoardRow* row = &r;
        k.add(chassis::row_kind(r.row), [row](Machine& m, SectionReader& s) { add_board_kind(m, s, row); });
    }
}

DeviceKinds chassis_device_kinds(platform::Clock& clock) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock);
    add_board_kinds(k);
    return k;
}

std::string chassis_description(std::string_view row_name, const ChassisOptions& options) {
    const BoardRow* row = find_board_row(row_name);
    if (!row) throw std::invalid_argument("'" + std::string(row_name) + "' is not a board with this bridge chip");
    chassis::PcOptions pc;
    pc.row = row->row;
    if (row->features & kSmallMemory) {
        pc.ram = "64M";
        pc.os_memory = "48M";
    }
    // The V5 board's BIOS carries its signature word 3556h at F0000h.
    if (row->features & kV5Bios)
        pc.bios =
            "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x10000\n\n"
            "[device bios-signature]\nkind = rom\nbase = 0xF0000\nsize = 0x10000\ncontents = 0x56 0x35\n\n";
    std::string t = chassis::pc_description(pc);
    t += chassis::board_section(chassis::row_kind(row->row), options.revision, options.system_controller);
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
    ChassisOptions o;
    o.extra = chassis::built_in_vme_devices();
    return chassis_description("XVME655", o);
}

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source) {
    Chassis c;
    static_cast<chassis::ChassisParts&>(c) = chassis::build_parts(description, chassis_device_kinds(clock), source);
    c.board = dynamic_cast<Board*>(c.machine->find_device("board"));
    return c;
}

Chassis build_chassis_for_row(std::string_view row, platform::Clock& clock, const ChassisOptions& options) {
    return build_chassis(chassis_description(row, options), clock, std::string(row) + " chassis");
}

Chassis build_default_chassis(platform::Clock& clock) {
    return build_chassis(default_chassis_description(), clock, "built-in chassis");
}

}  // namespace tarnwick::sim::universe
