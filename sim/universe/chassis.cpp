#include "sim/universe/chassis.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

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
    const bool small = (row->features & kSmallMemory) != 0;
    std::string t;
    t += "# A VME processor board of row " + std::string(row->row) + " in a chassis.\n";
    t += "[machine]\nname = " + std::string(row->row) + " chassis\ncpu_model = " + std::string(row->row) + "\n";
    t += small ? "ram = 64M\nos_memory = 48M\n" : "ram = 256M\nos_memory = 192M\n";
    t += "pci_memory = 0xE0000000-0xFEBFFFFF\npci_io = 0x1000-0xFFFF\ninterrupt_lines = 24\npci_irqs = 11 11 11 11\n\n";
    t += "[device host-bridge]\nkind = host-bridge\nslot = 0\n\n";
    t += "[device legacy-video]\nkind = memory\nbase = 0xA0000\nsize = 0x20000\n\n";
    if (row->features & kV5Bios) {
        // The board's BIOS carries its signature word 3556h at F0000h.
        t += "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x10000\n\n";
        t += "[device bios-signature]\nkind = rom\nbase = 0xF0000\nsize = 0x10000\ncontents = 0x56 0x35\n\n";
    } else {
        t += "[device system-bios]\nkind = rom\nbase = 0xE0000\nsize = 0x20000\n\n";
    }
    // The interrupt controllers and the boot flash; FED00000h-FEDFFFFFh
    // stays free, where the driver's default setting puts the bridge's
    // registers.
    t += "[device io-apic]\nkind = reserved\nbase = 0xFEC00000\nsize = 0x00100000\n\n";
    t += "[device chipset-top]\nkind = reserved\nbase = 0xFEE00000\nsize = 0x01200000\n\n";
    t += "[device vme]\nkind = vme-backplane\n\n";
    t += "[device board]\nkind = " + lower(row->row) + "\n";
    if (options.revision) t += "revision = " + std::to_string(*options.revision) + "\n";
    t += std::string("system_controller = ") + (options.system_controller ? "yes" : "no") + "\n\n";
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
    ChassisOptions o;
    o.extra =
        "# Memory where the examples and the checkout program look: A16 bytes 5\n"
        "# and 6, A32 A000h for 100h bytes, A24 from 0.  A32 address 0 is empty.\n"
        "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
        "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
        "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 1M\n\n"
        "# An interrupter module on every level, idle until the chassis tool\n"
        "# raises it (`tarnwick irq`), each with a release register at A16\n"
        "# FFE0h + 2 x level; and another board's master (`tarnwick bus`).\n";
    for (int level = 1; level <= 7; ++level) {
        const std::string n = std::to_string(level);
        char release[8];
        std::snprintf(release, sizeof release, "0x%X", 0xFFE0 + 2 * level);
        o.extra += "[device irq" + n + "]\nkind = vme-interrupter\nlevel = " + n + "\nslot = " +
                   std::to_string(level + 1) + "\nrelease_space = A16\nrelease_address = " + release + "\n\n";
    }
    o.extra += "[device remote]\nkind = vme-remote-master\nslot = 9\n";
    return chassis_description("XVME655", o);
}

vme::MemoryBoard* Chassis::memory(std::string_view name) const {
    auto* dev = dynamic_cast<MemoryDevice*>(machine->find_device(name));
    return dev ? &dev->board() : nullptr;
}

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source,
                      bool cycle_log) {
    Chassis c;
    c.machine = Machine::build(parse_description(description, source), chassis_device_kinds(clock, cycle_log));
    c.backplane = dynamic_cast<BackplaneDevice*>(c.machine->find_device("vme"));
    c.board = dynamic_cast<Board*>(c.machine->find_device("board"));
    return c;
}

Chassis build_chassis_for_row(std::string_view row, platform::Clock& clock, const ChassisOptions& options) {
    return build_chassis(chassis_description(row, options), clock, std::string(row) + " chassis");
}

Chassis build_default_chassis(platform::Clock& clock, bool cycle_log) {
    return build_chassis(default_chassis_description(), clock, "built-in chassis", cycle_log);
}

}  // namespace tarnwick::sim::universe
