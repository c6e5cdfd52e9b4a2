#pragma once
// What a Kernel C program may reach of the machine directly: the ports,
// memory ranges and register blocks the driver claimed for its bridge and
// board (its VME windows, the bridge's registers, the board's ports) and
// the slave RAM.  Ports and memory anywhere else (the machine's RAM, other
// devices, the PCI configuration ports) are refused, never touched.
//
// One per driver, shared by its Kernel C files.  The claim is read from the
// registry's resource map when first needed after the driver is ready.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "driver/kernelc/engine/host.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class MachineAccess {
public:
    explicit MachineAccess(driver::Driver& driver) : driver_(driver) {}

    // Ports of `width` bytes (1, 2, 4) at `port`: false when any of them is
    // not the driver's.
    bool port_read(std::uint32_t port, int width, std::uint32_t& value);
    bool port_write(std::uint32_t port, int width, std::uint32_t value);

    // VirtualMap: the memory as host bytes when it is plain storage (slave
    // RAM, a memory board behind a window), else with register accesses.
    kernelc::Host::MapResult map(std::uint64_t physical, std::uint32_t length, int cache,
                                 std::shared_ptr<kernelc::Host::MappedMemory>& out);

    // Bytes of the register block at the physical address `base`, from
    // `offset`: read as whole 32-bit registers, each once.  False when the
    // block is not one the driver claimed.
    bool read_register_block(std::uint64_t base, std::uint32_t offset, std::span<std::uint8_t> out);

    struct Range {
        std::uint64_t first = 0;
        std::uint64_t length = 0;
        bool holds(std::uint64_t at, std::uint64_t n) const {
            return at >= first && n <= length && at - first <= length - n;
        }
    };
    struct Claimed {
        std::vector<Range> memory;
        std::vector<Range> ports;
    };
    // The driver's claim (empty before the driver is ready).
    Claimed claimed();

private:
    bool port_allowed(std::uint32_t port, int width);
    bool memory_allowed(std::uint64_t physical, std::uint64_t length);

    driver::Driver& driver_;
    std::mutex mutex_;
    std::optional<Claimed> claimed_;
};

}  // namespace tarnwick::programs
