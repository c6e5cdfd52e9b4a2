// Hal: construction, DMA adapters, device memory, ports and the current HAL.
// Configuration space is in pci_config.cpp, translation and interrupts in
// bus_translation.cpp, slot resource assignment in slot_resources.cpp.
#include "platform/hal/hal.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::hal {

using platform::NTSTATUS;

namespace {

std::atomic<Hal*> g_current{nullptr};

constexpr uint64_t kPageSize = 4096;

}  // namespace

Hal::Hal(Machine& machine, platform::InterruptVectors& vectors, ResourceMap* resource_map)
    : machine_(machine),
      vectors_(vectors),
      resource_map_(resource_map),
      interrupts_(machine.interrupts(), vectors),
      contiguous_(machine.memory(), machine.dma_ram()) {}

// Clears the current HAL only if it is still this one; another HAL installed since then stays. The
// local copy is needed because a failed exchange writes the value it found into it.
Hal::~Hal() {
    Hal* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

std::unique_ptr<DmaAdapter> Hal::get_adapter(const DeviceDescription& description, uint32_t& map_registers) {
    if (!description.master) return nullptr;
    // Whole pages plus one, since a transfer that starts inside a page can touch one more: 4096
    // bytes give 2 registers, 5000 give 3 and 0 gives 1. Widened to 64 bits so that the rounding
    // cannot wrap near 4 GB.
    const uint64_t pages = (static_cast<uint64_t>(description.maximum_length) + kPageSize - 1) / kPageSize + 1;
    map_registers = static_cast<uint32_t>(std::min<uint64_t>(pages, 0xFFFFFFFFu));
    // The adapter keeps a reference to contiguous_, so it must be destroyed before this Hal.
    return std::make_unique<DmaAdapter>(contiguous_, description, map_registers);
}

std::unique_ptr<IoSpace> Hal::map_io_space(uint64_t physical, uint64_t length, CacheType cache) {
    auto mapping = machine_.memory().map(physical, length);
    if (!mapping) return nullptr;
    return std::make_unique<IoSpace>(std::move(mapping), cache, machine_.memory().ram_view(physical, length));
}

// The second argument of in() and out() is the access width in bytes: 1, 2 or 4.
uint8_t Hal::read_port_uchar(uint32_t port) { return static_cast<uint8_t>(machine_.ports().in(port, 1)); }
uint16_t Hal::read_port_ushort(uint32_t port) { return static_cast<uint16_t>(machine_.ports().in(port, 2)); }
uint32_t Hal::read_port_ulong(uint32_t port) { return machine_.ports().in(port, 4); }
void Hal::write_port_uchar(uint32_t port, uint8_t value) { machine_.ports().out(port, 1, value); }
void Hal::write_port_ushort(uint32_t port, uint16_t value) { machine_.ports().out(port, 2, value); }
void Hal::write_port_ulong(uint32_t port, uint32_t value) { machine_.ports().out(port, 4, value); }

// One port access per element, in buffer order; an empty buffer touches no port. The buffer
// methods below work alike in their own widths.
void Hal::read_port_buffer_uchar(uint32_t port, std::span<uint8_t> buffer) {
    for (auto& v : buffer) v = read_port_uchar(port);
}
void Hal::read_port_buffer_ushort(uint32_t port, std::span<uint16_t> buffer) {
    for (auto& v : buffer) v = read_port_ushort(port);
}
void Hal::read_port_buffer_ulong(uint32_t port, std::span<uint32_t> buffer) {
    for (auto& v : buffer) v = read_port_ulong(port);
}
void Hal::write_port_buffer_uchar(uint32_t port, std::span<const uint8_t> buffer) {
    for (auto v : buffer) write_port_uchar(port, v);
}
void Hal::write_port_buffer_ushort(uint32_t port, std::span<const uint16_t> buffer) {
    for (auto v : buffer) write_port_ushort(port, v);
}
void Hal::write_port_buffer_ulong(uint32_t port, std::span<const uint32_t> buffer) {
    for (auto v : buffer) write_port_ulong(port, v);
}

Hal* current_hal() { return g_current.load(); }

// Swaps in the new HAL and fetches the old one in a single atomic step. Scopes nest: with A and
// then B installed, ending B brings back A, so they must end in reverse order and A must still
// exist then.
ScopedCurrentHal::ScopedCurrentHal(Hal& hal) : previous_(g_current.exchange(&hal)) {}
ScopedCurrentHal::~ScopedCurrentHal() { g_current.store(previous_); }

}  // namespace tarnwick::hal
