#include "sim/chassis/vme_devices.h"

#include <cctype>

namespace tarnwick::sim::chassis {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

vme::Space read_space(SectionReader& s) {
    const std::string text = lower(s.required_text("space"));
    if (text == "a16") return vme::Space::A16;
    if (text == "a24") return vme::Space::A24;
    if (text == "a32") return vme::Space::A32;
    if (text == "a64") return vme::Space::A64;
    if (text == "user") return vme::Space::User;
    s.fail("space", "expected A16, A24, A32, A64 or user, found '" + text + "'");
}

vme::Width read_width(SectionReader& s) {
    switch (s.number("max_width", 64)) {
        case 8: return vme::Width::D8;
        case 16: return vme::Width::D16;
        case 32: return vme::Width::D32;
        case 64: return vme::Width::D64;
        default: s.fail("max_width", "expected 8, 16, 32 or 64");
    }
}

void add_backplane(platform::Clock& clock, Machine& m, SectionReader& s) {
    vme::Backplane::Options o;
    o.bus_timeout = std::chrono::microseconds(s.number_in("bus_timeout", 64, 0, 1'000'000));
    o.log_capacity = s.number_in("log_capacity", o.log_capacity, 1, 1u << 20);
    o.log_enabled = s.flag("log", true);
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

DeviceKinds vme_device_kinds(platform::Clock& clock) {
    DeviceKinds k = standard_device_kinds();
    k.add("vme-backplane", [&clock](Machine& m, SectionReader& s) { add_backplane(clock, m, s); });
    k.add("vme-memory", add_memory);
    return k;
}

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
