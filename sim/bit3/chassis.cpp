#include "sim/bit3/chassis.h"

namespace tarnwick::sim::bit3 {

namespace {

// An A24 or A32 space setting.
vme::Space a24_or_a32(SectionReader& s, std::string_view key, vme::Space fallback) {
    const vme::Space space = s.has(key) ? chassis::read_space(s, key) : fallback;
    if (space != vme::Space::A24 && space != vme::Space::A32) s.fail(key, "expected A24 or A32");
    return space;
}

void add_adapter(Machine& m, SectionReader& s) {
    chassis::BackplaneDevice& backplane = chassis::backplane_of(m, s);
    PciPlace place = read_pci_place(s);
    if (!s.has("slot")) place.device = kAdapterSlot;
    AdapterOptions o;
    o.name = s.name();
    o.csr_address = static_cast<uint16_t>(s.number_in("csr_address", o.csr_address, 0, 0xFFE0));
    if (o.csr_address % reg::kVmeBlockSize != 0) s.fail("csr_address", "expected a multiple of 32");
    o.pc_window_space = a24_or_a32(s, "pc_window_space", o.pc_window_space);
    o.pc_window_base = static_cast<uint32_t>(
        s.number_in("pc_window_base", o.pc_window_space == vme::Space::A24 ? 0 : o.pc_window_base, 0, 0xFF000000));
    if (o.pc_window_base % 0x1000000 != 0) s.fail("pc_window_base", "expected a 16 MB boundary");
    if (o.pc_window_space == vme::Space::A24 && o.pc_window_base != 0)
        s.fail("pc_window_base", "an A24 window covers the whole space: expected 0");
    o.irq_levels = static_cast<uint8_t>(s.number_in("irq_levels", o.irq_levels, 0, 0xFE));
    if (o.irq_levels & 1) s.fail("irq_levels", "bit 0 names no level (bit n is IRQn)");
    o.request_level = static_cast<int>(s.number_in("request_level", 3, 0, 3));
    o.dual_port_space = a24_or_a32(s, "dual_port_space", o.dual_port_space);
    const uint64_t last = vme::space_last(o.dual_port_space);
    o.dual_port_size = s.number_in("dual_port_size", 0, 0, last + 1);
    o.dual_port_base = static_cast<uint32_t>(s.number_in("dual_port_base", 0, 0, last));
    if (o.dual_port_size != 0 && o.dual_port_size - 1 > last - o.dual_port_base)
        s.fail("dual_port_size", "the dual-port RAM runs past the end of its space");
    o.cable_connected = s.flag("cable", true);
    o.remote_power = s.flag("remote_power", true);
    auto& dev = m.add_device(s.name(), std::make_unique<AdapterDevice>(backplane.shared(), m, o));
    m.add_pci_function(s.name(), place.bus, place.device, place.function, dev.adapter());
    dev.adapter().set_direct_memory([chassis = backplane.chassis()](uint8_t am, uint64_t address, uint64_t length) {
        return chassis->direct_view(am, address, length);
    });
}

}  // namespace

std::vector<InjectableFaults::Fault> AdapterDevice::faults() const {
    return {{"cable-off", "the adapter's cable comes off"},
            {"cable-on", "the cable is plugged in again"},
            {"power-off", "the VME chassis at the end of the cable loses power"},
            {"power-on", "the VME chassis has power again (its card waits for a reset from the PC)"},
            {"power-cycle", "the VME chassis loses power and gets it back"},
            {"parity", "the next transfer over the cable has a parity error"},
            {"lrc", "the adapter's DMA block check fails"}};
}

bool AdapterDevice::inject(std::string_view name) {
    if (name == "cable-off" || name == "cable-on") {
        adapter_->set_cable_connected(name == "cable-on");
    } else if (name == "power-off" || name == "power-on") {
        adapter_->set_remote_power(name == "power-on");
    } else if (name == "power-cycle") {
        adapter_->set_remote_power(false);
        adapter_->set_remote_power(true);
    } else if (name == "parity") {
        adapter_->schedule_fault(LinkFault::ParityError);
    } else if (name == "lrc") {
        adapter_->inject_lrc_error();
    } else {
        return false;
    }
    return true;
}

void add_adapter_kind(DeviceKinds& kinds) { kinds.add("bit3-adapter", add_adapter); }

DeviceKinds chassis_device_kinds(platform::Clock& clock, bool cycle_log) {
    DeviceKinds k = standard_device_kinds();
    chassis::add_chassis_kinds(k, clock, cycle_log);
    add_adapter_kind(k);
    return k;
}

std::string chassis_description(const ChassisOptions& options) {
    chassis::PcLayout pc;
    pc.row = kRow;
    std::string t = "# A PC reaching a VME chassis through the cable of a Bit3 adapter.\n";
    t += chassis::pc_description(pc);
    t += "[device adapter]\nkind = bit3-adapter\n" + options.adapter_settings + "\n";
    t += options.extra;
    return t;
}

std::string default_chassis_description() {
    ChassisOptions o;
    o.extra = chassis::example_devices();
    return chassis_description(o);
}

vme::MemoryBoard* Chassis::memory(std::string_view name) const {
    auto* dev = dynamic_cast<chassis::MemoryDevice*>(machine->find_device(name));
    return dev ? &dev->board() : nullptr;
}

Chassis build_chassis(std::string_view description, platform::Clock& clock, std::string_view source, bool cycle_log) {
    Chassis c;
    c.machine = Machine::build(parse_description(description, source), chassis_device_kinds(clock, cycle_log));
    c.backplane = dynamic_cast<chassis::BackplaneDevice*>(c.machine->find_device("vme"));
    c.device = dynamic_cast<AdapterDevice*>(c.machine->find_device("adapter"));
    return c;
}

Chassis build_chassis(platform::Clock& clock, const ChassisOptions& options) {
    return build_chassis(chassis_description(options), clock, "BIT3 chassis");
}

Chassis build_default_chassis(platform::Clock& clock, bool cycle_log) {
    return build_chassis(default_chassis_description(), clock, "built-in BIT3 chassis", cycle_log);
}

}  // namespace tarnwick::sim::bit3
