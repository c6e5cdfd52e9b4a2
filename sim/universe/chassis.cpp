#include "sim/universe/chassis.h"

#include <cctype>
#include <stdexcept>

#include "sim/chassis/pc_description.h"

namespace tarnwick::sim::universe {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void add_board_kind(Machine& m, SectionReader& s, const BoardRow* row) {
    if (!row) {
        const std::string name = s.required_text("row");
        row = find_board_row(name);
        if (!row) s.fail("row", "'" + name + "' is not a board with this bridge chip");
    }
    BackplaneDevice& backplane = chassis::backplane_of(m, s);
    BoardOptions o;
    if (s.has("revision")) o.revision = static_cast<uint8_t>(s.number_in("revision", 1, 0, 0xFF));
    o.system_controller = s.flag("system_controller", true);
    o.vme_slot = static_cast<int>(s.number_in("vme_slot", 1, 1, 21));
    Board& board = add_board(m, s.name(), backplane.shared(), *row, o);
    board.chip().set_direct_memory([chassis = backplane.chassis()](uint8_t am, uint64_t address, uint64_t length) {
        return chassis->direct_view(am, address, length);
    });
}

}  // namespace

DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock, cycle_log);
    k.add("universe-board", [](Machine& m, SectionReader& s) { add_board_kind(m, s, nullptr); });
    for (const BoardRow& r : board_rows()) {
        const BoardRow* row = &r;
        k.add(lower(r.row), [row](Machine& m, SectionReader& s) { add_board_kind(m, s, row); });
    }
    return k;
}

std::string chassis_description(std::string_view row_name, const ChassisOptions& options) {
    const BoardRow* row = find_board_row(row_name);
    if (!row) throw std::invalid_argument("'" + std::string(row_name) + "' is not a board with this bridge chip");
    chassis::PcLayout pc;
    pc.row = row->row;
    if (row->features & kSmallMemory) {
        pc.ram = "64M";
        pc.os_memory = "48M";
    }
    if (row->features & kV5Bios) {
        // The board's BIOS carries its signature word 3556h at F0000h.
        pc.bios =
            "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x10000\n\n"
            "[device bios-signature]\nkind = rom\nbase = 0xF0000\nsize = 0x10000\ncontents = 0x56 0x35\n\n";
    }
    std::string t = chassis::pc_description(pc);
    t += "[device board]\nkind = " + lower(row->row) + "\n";
    if (options.revision) t += "revision = " + std::to_string(*options.revision) + "\n";
    t += std::string("system_controller = ") + (options.system_controller ? "yes" : "no") + "\n\n";
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
    ChassisOptions o;
    o.extra = chassis::example_devices();
    return chassis_description("XVME655", o);
}

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source, bool cycle_log) {
    Chassis c;
    chassis::build_chassis_parts(c, description, chassis_device_kinds(clock, cycle_log), source);
    return c;
}

Chassis build_chassis_for_row(std::string_view row, platform::Clock& clock, const ChassisOptions& options) {
    return build_chassis(chassis_description(row, options), clock, std::string(row) + " chassis");
}

Chassis build_default_chassis(platform::Clock& clock, bool cycle_log) {
    return build_chassis(default_chassis_description(), clock, "built-in chassis", cycle_log);
}

}  // namespace tarnwick::sim::universe
