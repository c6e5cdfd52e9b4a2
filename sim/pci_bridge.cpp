/*
 * Models the type 1 configuration registers of a PCI-to-PCI bridge and translates them into
 * address ranges. The constructor sets which bits software may write. bridge_windows() decodes bus
 * numbers, enable bits and windows from the raw registers on each call, so a configuration write
 * shows up at the next call without any notification.
 */
#include "sim/pci_bridge.h"

namespace tarnwick::sim {

namespace {
constexpr unsigned kPrimaryBus = 0x18;
constexpr unsigned kSecondaryBus = 0x19;
constexpr unsigned kSubordinateBus = 0x1A;
constexpr unsigned kSecondaryLatency = 0x1B;
constexpr unsigned kIoBase = 0x1C;
constexpr unsigned kIoLimit = 0x1D;
constexpr unsigned kSecondaryStatus = 0x1E;
constexpr unsigned kMemoryBase = 0x20;
constexpr unsigned kMemoryLimit = 0x22;
constexpr unsigned kPrefetchBase = 0x24;
constexpr unsigned kPrefetchLimit = 0x26;
constexpr unsigned kBridgeControl = 0x3E;
}  // namespace

PciBridge::PciBridge(const PciIdentity& id) : PciHeader(id, 0x01, 2) {
    set_writable(kPrimaryBus, 1, 0xFF);
    set_writable(kSecondaryBus, 1, 0xFF);
    set_writable(kSubordinateBus, 1, 0xFF);
    set_writable(kSecondaryLatency, 1, 0xFF);
    // The low four bits are not writable: the I/O registers hold address bits 15 to 12, the memory
    // registers bits 31 to 20.
    set_writable(kIoBase, 1, 0xF0);
    set_writable(kIoLimit, 1, 0xF0);
    set_writable(kMemoryBase, 2, 0xFFF0);
    set_writable(kMemoryLimit, 2, 0xFFF0);
    set_writable(kPrefetchBase, 2, 0xFFF0);
    set_writable(kPrefetchLimit, 2, 0xFFF0);
    set_writable(kBridgeControl, 2, 0x0FFF);
    // The secondary status latches the same error bits as the primary one.
    set_write_one_to_clear(kSecondaryStatus, 2, pci::kStatusLatched);
}

const BridgeWindows* PciBridge::bridge_windows() {
    std::lock_guard lock(mutex_);
    const uint32_t buses = raw_read32(kPrimaryBus);
    windows_.secondary_bus = (buses >> 8) & 0xFF;
    windows_.subordinate_bus = (buses >> 16) & 0xFF;
    const uint32_t cmd = raw_read32(0x04) & 0xFFFF;
    windows_.memory_enabled = (cmd & pci::kCommandMemory) != 0;
    windows_.io_enabled = (cmd & pci::kCommandIo) != 0;
    windows_.memory.clear();
    windows_.io.clear();
    auto window = [this](unsigned off) {
        const uint32_t w = raw_read32(off);
        // Base and limit share a dword: 0xE010E000 decodes to 0xE0000000 through 0xE01FFFFF, 2 MB,
        // while 0x0000FFF0 has its base above its limit and adds no range.
        const uint64_t base = static_cast<uint64_t>(w & 0xFFF0) << 16;
        const uint64_t limit = (static_cast<uint64_t>((w >> 16) & 0xFFF0) << 16) | 0xFFFFF;
        if (base <= limit) windows_.memory.push_back(hal::AddressRange{base, limit - base + 1});
    };
    window(kMemoryBase);
    window(kPrefetchBase);
    const uint32_t io = raw_read32(kIoBase);
    const uint64_t io_base = static_cast<uint64_t>(io & 0xF0) << 8;
    // Low bytes 0x20 and 0x30 give ports 0x2000 to 0x3FFF; the secondary status in the upper half
    // is masked off.
    const uint64_t io_limit = (static_cast<uint64_t>((io >> 8) & 0xF0) << 8) | 0xFFF;
    if (io_base <= io_limit) windows_.io.push_back(hal::AddressRange{io_base, io_limit - io_base + 1});
    // Points at the member, so the result holds until the next call rewrites it.
    return &windows_;
}

}  // namespace tarnwick::sim
