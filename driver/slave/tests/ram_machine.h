#pragma once
// A test machine with RAM: 64 MB from physical 0, of which 16-24 MB are
// given out as DMA common buffers (the megabyte below 32 MB is the default
// slave RAM, the 32 MB above it room for a larger one); nothing else but
// the bare machine's empty ports and lines.

#include <memory>

#include "driver/tests/bare_machine.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/address_map.h"
#include "sim/ram.h"

namespace tarnwick::slave::testing {

inline constexpr std::uint64_t kRamSize = 0x4000000;
inline constexpr std::uint64_t kDmaBase = 0x1000000;
inline constexpr std::uint64_t kDmaLength = 0x800000;
inline constexpr std::uint64_t kSlaveRamBase = 0x1F00000;
inline constexpr std::uint64_t kSlaveRamLength = 0x100000;

class RamMachine final : public hal::Machine, public transfer::testing::TestMachine {
public:
    RamMachine();

    hal::Machine& machine() override { return *this; }
    hal::PhysicalMemory& memory() override { return map_; }
    hal::PortSpace& ports() override { return bare_.ports(); }
    hal::PciBuses& pci() override { return bare_.pci(); }
    hal::InterruptLines& interrupts() override { return bare_.interrupts(); }
    hal::PciWindows pci_windows() const override { return bare_.pci_windows(); }
    std::vector<hal::AddressRange> dma_ram() const override { return {{kDmaBase, kDmaLength}}; }
    std::vector<hal::HardwareClaim> hardware_claims() const override { return {}; }
    std::vector<hal::PciClaim> pci_claims() override { return {}; }
    std::string cpu_model() const override { return "GENERIC"; }

    sim::AddressMap& address_map() { return map_; }
    std::span<std::byte> ram(std::uint64_t physical, std::size_t n) { return ram_.bytes().subspan(physical, n); }

private:
    driver::testing::BareMachine bare_;
    sim::Ram ram_{kRamSize};
    sim::AddressMap map_;
};

}  // namespace tarnwick::slave::testing
