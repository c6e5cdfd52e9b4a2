#include "sim/universe/board_devices.h"

namespace tarnwick::sim::universe {

namespace {
// Builds a little-endian value in which bytes past the end of the block read as FFh. With the
// block {20h, 03h}, offset 1 and size 2 give FF03h. The size must not exceed 8, because a larger
// shift is undefined for a 64-bit value.
uint64_t bytes_value(std::span<const uint8_t> b, uint64_t offset, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= static_cast<uint64_t>(offset + i < b.size() ? b[offset + i] : 0xFF) << (8 * i);
    return v;
}
}  // namespace

// -- Xycom panel ----------------------------------------------------------

uint64_t XycomPanel::mmio_read(uint64_t offset, unsigned size) {
    std::lock_guard lock(mutex_);
    // The switch state is merged in at read time and is not part of control_, so writes cannot
    // change bit 4. With the interrupt enabled and the switch held down, 218h reads 30h.
    const std::array<uint8_t, 2> b = {static_cast<uint8_t>(control_ | (pressed_ ? 0x10 : 0)), lamps_};
    return bytes_value(b, offset, size);
}

void XycomPanel::mmio_write(uint64_t offset, unsigned size, uint64_t value) {
    std::lock_guard lock(mutex_);
    // One access can cover both ports: a 16-bit write of 0120h at offset 0 sets control_ to 20h
    // and lamps_ to 01h. A single-byte write leaves the other port alone.
    for (unsigned i = 0; i < size; ++i) {
        const uint8_t v = static_cast<uint8_t>(value >> (8 * i));
        if (offset + i == 0) control_ = v & 0x20;
        if (offset + i == 1) lamps_ = v & 0x03;
    }
}

void XycomPanel::press(bool down) {
    bool pulse = false;
    {
        std::lock_guard lock(mutex_);
        // Counts just the change from released to pressed, so repeated press(true) calls give one
        // pulse. Enabling the interrupt while the switch is already down gives none.
        pulse = down && !pressed_ && (control_ & 0x20);
        pressed_ = down;
    }
    // Pulsed after the lock is gone: a handler that ran from here and touched the ports would
    // otherwise lock the non-recursive mutex a second time.
    if (pulse) line_.pulse();
}

bool XycomPanel::fail_lamp_lit() const {
    std::lock_guard lock(mutex_);
    return (lamps_ & 0x01) == 0;
}

bool XycomPanel::pass_lamp_lit() const {
    std::lock_guard lock(mutex_);
    return (lamps_ & 0x02) != 0;
}

bool XycomPanel::switch_interrupt_enabled() const {
    std::lock_guard lock(mutex_);
    return (control_ & 0x20) != 0;
}

// -- plain board ports ----------------------------------------------------

BoardPorts::BoardPorts(unsigned count, std::span<const uint8_t> power_up) : count_(count) {
    // Surplus power-up bytes are harmless: a four-port board still stores the fifth byte, but
    // accesses stop at count_. The bytes are stored without calling written(), so they do not
    // drive the chip. The count must not exceed the 8 bytes of storage.
    for (size_t i = 0; i < power_up.size() && i < bytes_.size(); ++i) bytes_[i] = power_up[i];
}

uint64_t BoardPorts::mmio_read(uint64_t offset, unsigned size) {
    std::lock_guard lock(mutex_);
    return bytes_value(std::span(bytes_.data(), count_), offset, size);
}

void BoardPorts::mmio_write(uint64_t offset, unsigned size, uint64_t value) {
    for (unsigned i = 0; i < size; ++i) {
        const uint64_t at = offset + i;
        if (at >= count_) continue;
        const uint8_t v = static_cast<uint8_t>(value >> (8 * i));
        {
            std::lock_guard lock(mutex_);
            bytes_[at] = v;
        }
        // Runs once for each accepted byte, in ascending port order, even if the value did not
        // change. The lock is already released, so an override may call port(), which takes it
        // again.
        written(static_cast<unsigned>(at), v);
    }
}

uint8_t BoardPorts::port(unsigned index) const {
    std::lock_guard lock(mutex_);
    return index < count_ ? bytes_[index] : 0xFF;
}

namespace {
constexpr std::array<uint8_t, 5> kLdgPowerUp = {0x00, 0x00, 0x00, 0x00, 0x05};  // no swapping
}

LdgPorts::LdgPorts(UniverseChip& chip, bool with_swap)
    : BoardPorts(with_swap ? 5 : 4, kLdgPowerUp), chip_(chip), with_swap_(with_swap) {}

void LdgPorts::written(unsigned index, uint8_t value) {
    if (!with_swap_ || index != 4) return;
    // Decodes the master field, bits 3..2. The power-up value 05h gives 1, no swapping; 00h gives
    // 0, 32-bit; 08h gives 2, 16-bit. The value 3 is treated like 1.
    switch ((value >> 2) & 3) {
        case 0: chip_.set_master_swap(Swap::Bytes32); break;
        case 2: chip_.set_master_swap(Swap::Bytes16); break;
        default: chip_.set_master_swap(Swap::None); break;
    }
}

ConcurrentPorts::ConcurrentPorts(UniverseChip& chip) : BoardPorts(8, {}), chip_(chip) {}

void ConcurrentPorts::written(unsigned index, uint8_t value) {
    if (index == 0) chip_.set_master_swap((value & 0x08) ? Swap::Bytes32 : Swap::None);
}

// -- VMIC swap registers --------------------------------------------------

uint64_t VmicSwapRegisters::mmio_read(uint64_t offset, unsigned size) {
    std::lock_guard lock(mutex_);
    return bytes_value(bytes_, offset, size);
}

void VmicSwapRegisters::mmio_write(uint64_t offset, unsigned size, uint64_t value) {
    bool swap;
    {
        std::lock_guard lock(mutex_);
        for (unsigned i = 0; i < size; ++i)
            if (offset + i < kSize) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        // The decision is made from the stored byte under the lock and applied after it. Each
        // write to the block therefore sets the mode again, even one that leaves byte 0 untouched.
        swap = (bytes_[0] & 0x01) != 0;
    }
    chip_.set_master_swap(swap ? Swap::Bytes32 : Swap::None);
}

uint8_t VmicSwapRegisters::byte(unsigned index) const {
    std::lock_guard lock(mutex_);
    return index < kSize ? bytes_[index] : 0xFF;
}

// -- register functions ---------------------------------------------------

RegisterFunction::RegisterFunction(const PciIdentity& id, std::array<BarSpec, 6> bars) : PciDevice(id, bars) {
    // A BAR of kind none keeps an empty vector, so reads from it return all ones and writes to it
    // are dropped by the bounds checks.
    for (unsigned i = 0; i < 6; ++i)
        if (bars[i].kind != BarSpec::Kind::none) bar_bytes_[i].assign(bars[i].size, 0);
}

uint8_t RegisterFunction::extra_byte(unsigned offset) const {
    std::lock_guard lock(mutex_);
    if (offset < 0x40 || offset >= 0x100) return 0;
    // The 48 words cover configuration offsets 40h..FFh. Offset 4Eh falls in word (4Eh - 40h) / 4
    // = 3, and its low two bits pick byte 2, a shift by 16.
    return static_cast<uint8_t>(extra_[(offset - 0x40) / 4] >> (8 * (offset & 3)));
}

uint64_t RegisterFunction::bar_read(unsigned bar, uint64_t offset, unsigned size) {
    std::lock_guard lock(mutex_);
    return bytes_value(bar_bytes_[bar], offset, size);
}

void RegisterFunction::bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) {
    std::lock_guard lock(mutex_);
    auto& b = bar_bytes_[bar];
    for (unsigned i = 0; i < size; ++i)
        if (offset + i < b.size()) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t RegisterFunction::extra_config_read(unsigned dword_offset) { return extra_[(dword_offset - 0x40) / 4]; }

void RegisterFunction::extra_config_write(unsigned dword_offset, uint32_t value, uint32_t mask) {
    // Needs an offset of 40h..FFh, since a smaller one would wrap the unsigned subtraction and
    // index outside the array.
    uint32_t& r = extra_[(dword_offset - 0x40) / 4];
    // Only bits set in the mask change: 11223344h written with AA00h under mask FF00h becomes
    // 1122AA44h.
    r = (r & ~mask) | (value & mask);
}

// -- VMIC companion bridge ------------------------------------------------

namespace {
PciIdentity vmic_identity(uint16_t device) {
    PciIdentity id;
    id.vendor = VmicBridge::kVendor;
    id.device = device;
    id.class_code = 0x068000;
    return id;
}
}  // namespace

VmicBridge::VmicBridge(UniverseChip& chip, uint32_t mailbox_address)
    : RegisterFunction(vmic_identity(0x0001),
                       {BarSpec{BarSpec::Kind::memory32, 128}, {}, BarSpec{BarSpec::Kind::memory32, 16}}),
      chip_(chip),
      mailbox_(mailbox_address) {}

uint32_t VmicBridge::config_read(unsigned offset, unsigned size) {
    // Offset 30h is the expansion ROM base in a standard header, but here it reports the mailbox
    // address. Accesses inside the word are shifted down first: at 31h, D4000h becomes D40h before
    // the mask is applied.
    if ((offset & ~3u) == 0x30) return (mailbox_ >> (8 * (offset & 3))) & static_cast<uint32_t>(all_ones(size));
    return RegisterFunction::config_read(offset, size);
}

uint32_t VmicBridge::system_base_word() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(bytes_value(bar_bytes_[2], 0, 4));
}

void VmicBridge::bar_write(unsigned bar, uint64_t offset, unsigned size, uint64_t value) {
    RegisterFunction::bar_write(bar, offset, size, value);
    // Bit 0 lies in the first byte, so only a write starting at offset 0 of BAR2 can change it.
    // The base call has released the mutex by now, which system_base_word() needs in order to lock
    // it again.
    if (bar == 2 && offset == 0) chip_.set_master_swap((system_base_word() & 1) ? Swap::Bytes32 : Swap::None);
}

VmicSwapFunction::VmicSwapFunction(UniverseChip& chip)
    : PciDevice(vmic_identity(0x7750), {BarSpec{BarSpec::Kind::memory32, VmicSwapRegisters::kSize}}), regs_(chip) {}

// -- Ethernet controller --------------------------------------------------

namespace {
PciIdentity ethernet_identity() {
    PciIdentity id;
    id.vendor = EthernetController::kVendor;
    id.device = EthernetController::kDevice;
    id.class_code = 0x020000;
    id.interrupt_pin = 1;
    return id;
}
constexpr unsigned kRap = 0x12;
constexpr unsigned kBdp = 0x16;
constexpr uint16_t kPromWriteEnable = 0x0100;  // bus configuration register 2, bit 8
}  // namespace

EthernetController::EthernetController() : PciDevice(ethernet_identity(), {BarSpec{BarSpec::Kind::io, 32}}) {
    // Bit 8 is clear in this start value, so the address PROM is write-protected until a driver
    // sets the bit.
    bcr_[2] = 0x0002;
}

std::array<uint8_t, 16> EthernetController::address_prom() const {
    std::lock_guard lock(mutex_);
    return prom_;
}

uint16_t EthernetController::bus_config(unsigned index) const {
    std::lock_guard lock(mutex_);
    return index < bcr_.size() ? bcr_[index] : 0;
}

uint64_t EthernetController::bar_read(unsigned, uint64_t offset, unsigned size) {
    std::lock_guard lock(mutex_);
    if (offset < 16) return bytes_value(prom_, offset, size);
    if (offset == kRap) return rap_;
    // Access is indexed: the register number goes to 12h first, then the data is read or written
    // at 16h. Numbers from 32 up to the 127 that the address port can hold read as 0 and ignore
    // writes.
    if (offset == kBdp) return rap_ < bcr_.size() ? bcr_[rap_] : 0;
    return 0;
}

void EthernetController::bar_write(unsigned, uint64_t offset, unsigned size, uint64_t value) {
    std::lock_guard lock(mutex_);
    if (offset < 16) {
        if (!(bcr_[2] & kPromWriteEnable)) return;
        for (unsigned i = 0; i < size && offset + i < 16; ++i)
            prom_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    } else if (offset == kRap) {
        rap_ = static_cast<uint16_t>(value & 0x7F);
    } else if (offset == kBdp && rap_ < bcr_.size()) {
        bcr_[rap_] = static_cast<uint16_t>(value);
    }
}

}  // namespace tarnwick::sim::universe
