#include "sim/pci_header.h"

#include <stdexcept>

namespace tarnwick::sim {

namespace {

// Offset 6 with size 2 gives 0xFFFF << 16 = 0xFFFF0000. Size 4 is handled apart because shifting a
// 32-bit value by 32 is undefined.
uint32_t byte_mask(unsigned offset, unsigned size) {
    const uint32_t m = size >= 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1;
    return m << ((offset & 3) * 8);
}

// An access that passes stays within one dword, which the callers rely on. Testing size first
// keeps the modulo from dividing by zero.
bool valid_access(unsigned offset, unsigned size) {
    return (size == 1 || size == 2 || size == 4) && offset < 256 && offset % size == 0;
}

uint32_t bar_writable_bits(const BarSpec& bar_def) {
    switch (bar_def.kind) {
        case BarSpec::Kind::memory32:
        case BarSpec::Kind::memory64: return static_cast<uint32_t>(~(bar_def.size - 1)) & 0xFFFFFFF0u;
        case BarSpec::Kind::io: return static_cast<uint32_t>(~(bar_def.size - 1)) & 0xFFFFFFFCu;
        case BarSpec::Kind::none: break;
    }
    return 0;
}

uint32_t bar_type_bits(const BarSpec& bar_def) {
    switch (bar_def.kind) {
        case BarSpec::Kind::memory32: return bar_def.prefetchable ? 0x8u : 0u;
        case BarSpec::Kind::memory64: return 0x4u | (bar_def.prefetchable ? 0x8u : 0u);
        case BarSpec::Kind::io: return 0x1u;
        case BarSpec::Kind::none: break;
    }
    return 0;
}

}  // namespace

PciHeader::PciHeader(const PciIdentity& id, uint8_t header_type, unsigned bar_slots) : bar_slots_(bar_slots) {
    auto put = [this](unsigned off, unsigned size, uint32_t v) {
        for (unsigned i = 0; i < size; ++i) regs_[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(pci::kVendorId, 2, id.vendor);
    put(pci::kDeviceId, 2, id.device);
    put(pci::kStatus, 2, id.status);
    put(pci::kRevision, 1, id.revision);
    put(pci::kClassCode, 3, id.class_code);
    put(pci::kHeaderType, 1, header_type | (id.multi_function ? 0x80u : 0u));
    put(pci::kInterruptPin, 1, id.interrupt_pin);
    // A type 1 header has other registers at these offsets, such as bridge control at 3Eh.
    if (header_type == 0) {
        put(pci::kSubsystemVendorId, 2, id.subsystem_vendor);
        put(pci::kSubsystemId, 2, id.subsystem);
        put(pci::kMinGnt, 1, id.min_gnt);
        put(pci::kMaxLat, 1, id.max_lat);
    }
    set_writable(pci::kCommand, 2, id.command_writable);
    set_writable(pci::kCacheLineSize, 1, 0xFF);
    set_writable(pci::kLatencyTimer, 1, 0xFF);
    set_writable(pci::kInterruptLine, 1, 0xFF);
    set_write_one_to_clear(pci::kStatus, 2, pci::kStatusLatched);
}

void PciHeader::set_writable(unsigned offset, unsigned size, uint32_t writable_bits) {
    for (unsigned i = 0; i < size; ++i) writable_[offset + i] = static_cast<uint8_t>(writable_bits >> (8 * i));
}

void PciHeader::set_write_one_to_clear(unsigned offset, unsigned size, uint32_t bits) {
    for (unsigned i = 0; i < size; ++i) w1c_[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

void PciHeader::define_bar(unsigned bar, BarSpec bar_def) {
    std::lock_guard lock(mutex_);
    if (bar >= bar_slots_) throw std::out_of_range("BAR slot out of range");
    if (bar_def.kind != BarSpec::Kind::none) {
        const uint64_t min = bar_def.kind == BarSpec::Kind::io ? 4 : 16;
        // A power of two makes size - 1 a usable address mask, and the 2 GiB cap leaves at least
        // bit 31 writable in the lower dword.
        if (bar_def.size < min || (bar_def.size & (bar_def.size - 1)) != 0 || bar_def.size > 0x80000000ull)
            throw std::invalid_argument("BAR size must be a power of two within the BAR's limits");
    }
    if (bar_def.kind == BarSpec::Kind::memory64 && bar + 1 >= bar_slots_)
        throw std::invalid_argument("a 64-bit BAR needs two slots");
    bars_[bar] = bar_def;
    const uint32_t v = bar_type_bits(bar_def);
    for (unsigned i = 0; i < 4; ++i) regs_[pci::kBar0 + 4 * bar + i] = static_cast<uint8_t>(v >> (8 * i));
    // The upper slot keeps kind none, so decodes() skips it; this flag is what makes all 32 of its
    // bits writable.
    if (bar_def.kind == BarSpec::Kind::memory64) high_half_[bar + 1] = true;
}

uint32_t PciHeader::raw_read32(unsigned dword_offset) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(regs_[dword_offset + i]) << (8 * i);
    return v;
}

void PciHeader::raw_write(unsigned offset, unsigned size, uint32_t value, uint32_t writable, uint32_t w1c) {
    for (unsigned i = 0; i < size; ++i) {
        const uint8_t v = static_cast<uint8_t>(value >> (8 * i));
        const uint8_t wr = static_cast<uint8_t>(writable >> (8 * i));
        const uint8_t cl = static_cast<uint8_t>(w1c >> (8 * i));
        uint8_t& r = regs_[offset + i];
        // Writable bits take the new value, write-one-to-clear bits drop where a one is written,
        // and the rest stay. With r = 0x22, cl = 0xF9 and wr = 0, writing 0x20 leaves 0x02.
        r = static_cast<uint8_t>((r & ~wr & ~(v & cl)) | (v & wr));
    }
}

uint32_t PciHeader::read_dword_locked(unsigned d) {
    if (d >= extra_config_start()) return extra_config_read(d);
    return raw_read32(d);
}

// Fetches the whole dword and cuts out the requested bytes, so extra_config_read() gets aligned
// offsets. A malformed access reads as all ones.
uint32_t PciHeader::config_read(unsigned offset, unsigned size) {
    if (!valid_access(offset, size)) return static_cast<uint32_t>(all_ones(size == 0 ? 4 : size));
    std::lock_guard lock(mutex_);
    const uint32_t v = read_dword_locked(offset & ~3u) & byte_mask(offset, size);
    return v >> ((offset & 3) * 8);
}

// Bits outside the writable set or the written lanes keep their old value, so type bits survive
// and a BAR can be programmed bytewise.
void PciHeader::write_bar_locked(unsigned slot, uint32_t value, uint32_t mask) {
    const unsigned off = pci::kBar0 + 4 * slot;
    uint32_t writable = 0;
    if (high_half_[slot]) {
        writable = 0xFFFFFFFFu;
    } else {
        writable = bar_writable_bits(bars_[slot]);
    }
    const uint32_t old = raw_read32(off);
    const uint32_t next = (old & ~(writable & mask)) | (value & writable & mask);
    for (unsigned i = 0; i < 4; ++i) regs_[off + i] = static_cast<uint8_t>(next >> (8 * i));
}

void PciHeader::config_write(unsigned offset, unsigned size, uint32_t value) {
    if (!valid_access(offset, size)) return;
    const unsigned d = offset & ~3u;
    const uint32_t mask = byte_mask(offset, size);
    const uint32_t v = value << ((offset & 3) * 8);
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (d >= extra_config_start()) {
            extra_config_write(d, v & mask, mask);
            return;
        }
        const uint32_t before = raw_read32(d);
        if (d >= pci::kBar0 && d < pci::kBar0 + 4 * bar_slots_) {
            write_bar_locked((d - pci::kBar0) / 4, v, mask);
        } else {
            uint32_t wr = 0, cl = 0;
            for (unsigned i = 0; i < 4; ++i) {
                wr |= static_cast<uint32_t>(writable_[d + i]) << (8 * i);
                cl |= static_cast<uint32_t>(w1c_[d + i]) << (8 * i);
            }
            raw_write(d, 4, v, wr & mask, cl & mask);
        }
        // The command register is the dword's low half; the status half
        // (its write-one-to-clear bits) decodes nothing.
        const uint32_t after = raw_read32(d);
        changed =
            d == pci::kCommand ? ((after ^ before) & 0xFFFFu) != 0 : after != before && d >= pci::kBar0 && d < 0x40;
        if (d == pci::kCommand) update_interrupt_locked();
    }
    if (changed) header_changed();
}

void PciHeader::attach_interrupt(InterruptPin pin) {
    std::lock_guard lock(mutex_);
    pin_ = pin;
    regs_[pci::kInterruptLine] = static_cast<uint8_t>(pin.line());
    update_interrupt_locked();
}

void PciHeader::set_interrupt(bool asserted) {
    std::lock_guard lock(mutex_);
    interrupt_requested_ = asserted;
    update_interrupt_locked();
}

bool PciHeader::interrupt_requested() const {
    std::lock_guard lock(mutex_);
    return interrupt_requested_;
}

// A request made while disable bit 10 is set shows in status but does not drive the line; clearing
// bit 10 later does, which is why config_write() calls this too. The pin is touched on transitions
// only.
void PciHeader::update_interrupt_locked() {
    constexpr uint16_t kInterruptDisable = 0x0400;
    // Status bit 3 shows a pending interrupt whatever the disable bit says.
    regs_[pci::kStatus] = static_cast<uint8_t>((regs_[pci::kStatus] & ~0x08) | (interrupt_requested_ ? 0x08 : 0));
    const bool drive = interrupt_requested_ && !(raw_read32(pci::kCommand) & kInterruptDisable);
    if (drive == interrupt_driven_) return;
    interrupt_driven_ = drive;
    pin_.set(drive);
}

uint32_t PciHeader::extra_config_read(unsigned) { return 0; }
void PciHeader::extra_config_write(unsigned, uint32_t, uint32_t) {}

uint16_t PciHeader::command() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(raw_read32(pci::kCommand) & 0xFFFF);
}

void PciHeader::set_status(uint16_t bits) {
    std::lock_guard lock(mutex_);
    regs_[pci::kStatus] |= static_cast<uint8_t>(bits & 0xFF);
    regs_[pci::kStatus + 1] |= static_cast<uint8_t>(bits >> 8);
}

uint64_t PciHeader::bar_address(unsigned bar) const {
    std::lock_guard lock(mutex_);
    if (bar >= bar_slots_) return 0;
    const BarSpec& bar_def = bars_[bar];
    const uint32_t lo = raw_read32(pci::kBar0 + 4 * bar);
    switch (bar_def.kind) {
        case BarSpec::Kind::memory32: return lo & 0xFFFFFFF0u;
        case BarSpec::Kind::memory64:
            return (static_cast<uint64_t>(raw_read32(pci::kBar0 + 4 * (bar + 1))) << 32) | (lo & 0xFFFFFFF0u);
        case BarSpec::Kind::io: return lo & 0xFFFFFFFCu;
        case BarSpec::Kind::none: break;
    }
    return 0;
}

PciDevice::PciDevice(const PciIdentity& id, std::array<BarSpec, 6> bars)
    : PciHeader(id, 0x00, 6), targets_{BarTarget{*this, 0}, BarTarget{*this, 1}, BarTarget{*this, 2},
                                       BarTarget{*this, 3}, BarTarget{*this, 4}, BarTarget{*this, 5}} {
    for (unsigned i = 0; i < 6; ++i) {
        if (bars[i].kind != BarSpec::Kind::none) define_bar(i, bars[i]);
    }
}

std::vector<PciDecode> PciDevice::decodes() {
    std::vector<PciDecode> out;
    // One hold of the header lock for the command and every BAR (the reads
    // below take it again, which costs nothing for its owner).
    std::lock_guard lock(mutex_);
    const uint16_t cmd = command();
    for (unsigned i = 0; i < bar_count(); ++i) {
        const BarSpec& bar_def = bar_spec(i);
        if (bar_def.kind == BarSpec::Kind::none) continue;
        const bool io = bar_def.kind == BarSpec::Kind::io;
        if (io ? !(cmd & pci::kCommandIo) : !(cmd & pci::kCommandMemory)) continue;
        out.push_back(PciDecode{io ? PciDecode::Space::io : PciDecode::Space::memory,
                                hal::AddressRange{bar_address(i), bar_def.size}, &targets_[i], 0});
    }
    return out;
}

uint64_t PciDevice::bar_read(unsigned, uint64_t, unsigned size) { return all_ones(size); }
void PciDevice::bar_write(unsigned, uint64_t, unsigned, uint64_t) {}

}  // namespace tarnwick::sim
