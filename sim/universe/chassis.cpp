#include "sim/universe/chassis.h"

#include <cctype>
#include <stdexcept>

#include "sim/chassis/chassis_text.h"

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

DeviceKinds chassis_device_kinds(platform::Clock& clock) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock);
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
    std::string t = "# A VME processor board of row " + std::string(row->row) + " in a chassis.\n";
    t += chassis::pc_description({std::string(row->row) + " chassis", std::string(row->row),
                                  (row->features & kSmallMemory) != 0, (row->features & kV5Bios) != 0});
    t += "[device vme]\nkind = vme-backplane\n\n";
    t += "[device board]\nkind = " + lower(row->row) + "\n";
    if (options.revision) t += "revision = " + std::to_string(*options.revision) + "\n";
    t += std::string("system_controller = ") + (options.system_controller ? "yes" : "no") + "\n\n";
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
    ChassisOptions o;
    o.extra = chassis::built_in_vme_parts();
    return chassis_description("XVME655", o);
}

vme::MemoryBoard* Chassis::memory(std::string_view name) const { return chassis::find_memory(*machine, name); }

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source) {
    Chassis c;
    c.machine = Machine::build(parse_description(description, source), chassis_device_kinds(clock));
    c.backplane = dynamic_cast<BackplaneDevice*>(c.machine->find_device("vme"));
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
