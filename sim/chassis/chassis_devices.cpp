#include "sim/chassis/chassis_devices.h"

#include "sim/chassis/interrupter_device.h"
#include "sim/chassis/remote_master_device.h"
#include "sim/chassis/words.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::sim::chassis {

void ChassisBus::add(vme::MemoryBoard& board) {
    std::lock_guard lock(mutex_);
    memories_.push_back(&board);
}

void ChassisBus::remove(vme::MemoryBoard& board) {
    std::lock_guard lock(mutex_);
    std::erase(memories_, &board);
}

std::optional<hal::RamView> ChassisBus::direct_view(uint8_t am, uint64_t address, uint64_t length) {
    const auto info = vme::decode_am(am);
    if (!info) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (vme::MemoryBoard* b : memories_) {
        const vme::MemoryOptions& o = b->options();
        if (o.space != info->space || o.read_only || address < o.base || length > o.size ||
            address - o.base > o.size - length)
            continue;
        if (o.ams ? !o.ams->contains(am) : !vme::AmSet::of(o.space).contains(am)) continue;
        const uint64_t off = address - o.base;
        // Host bytes handed out get pages of their own first.
        if (!b->memory().pin(off, length)) return std::nullopt;
        return hal::RamView{0, b->bytes().subspan(off, length), &b->memory(), off};
    }
    return std::nullopt;
}

BackplaneDevice& backplane_of(Machine& m, SectionReader& s) {
    const std::string name = s.text("backplane", "vme");
    auto* dev = dynamic_cast<BackplaneDevice*>(m.find_device(name));
    if (!dev) s.fail_section("needs a vme-backplane device called '" + name + "' before it");
    return *dev;
}

vme::Space read_space(SectionReader& s, std::string_view key) {
    const std::string text = s.required_text(key);
    const auto space = space_named(text);
    if (!space) s.fail(key, "expected A16, A24, A32, A64 or user, found '" + text + "'");
    return *space;
}

namespace {

vme::Width read_width(SectionReader& s) {
    switch (s.number("max_width", 64)) {
        case 8: return vme::Width::D8;
        case 16: return vme::Width::D16;
        case 32: return vme::Width::D32;
        case 64: return vme::Width::D64;
        default: s.fail("max_width", "expected 8, 16, 32 or 64");
    }
}

void add_backplane(platform::Clock& clock, bool cycle_log, Machine& m, SectionReader& s) {
    vme::Backplane::Options o;
    o.bus_timeout = std::chrono::microseconds(s.number_in("bus_timeout", 64, 0, 1'000'000));
    o.log_capacity = s.number_in("log_capacity", o.log_capacity, 1, 1u << 20);
    o.log_enabled = s.flag("log", cycle_log);
    m.add_device(s.name(), std::make_unique<BackplaneDevice>(clock, o));
}

void add_memory(Machine& m, SectionReader& s) {
    auto chassis = backplane_of(m, s).chassis();
    vme::MemoryOptions o;
    o.name = s.name();
    o.space = read_space(s);
    o.base = s.required_number("base");
    o.size = s.required_number("size");
    if (o.size == 0) s.fail("size", "expected a size above 0");
    if (o.base > vme::space_last(o.space) || o.size - 1 > vme::space_last(o.space) - o.base)
        s.fail("size", "the board runs past the end of its space");
    o.fill = static_cast<uint8_t>(s.number_in("fill", 0, 0, 0xFF));
    o.read_only = s.flag("read_only", false);
    o.max_width = read_width(s);
    m.add_device(s.name(), std::make_unique<MemoryDevice>(std::move(chassis), o));
}

}  // namespace

void add_chassis_kinds(DeviceKinds& kinds, platform::Clock& clock, bool cycle_log) {
    kinds.add("vme-backplane",
              [&clock, cycle_log](Machine& m, SectionReader& s) { add_backplane(clock, cycle_log, m, s); });
    kinds.add("vme-memory", add_memory);
    add_interrupter_kind(kinds);
    add_remote_master_kind(kinds);
}

}  // namespace tarnwick::sim::chassis
