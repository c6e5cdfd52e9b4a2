// DMA adapters and common buffers: physically contiguous RAM that both the
// driver (through a host view) and a bus master (through the physical
// address) reach.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/hal/machine.h"
#include "platform/hal/resource_list.h"

namespace tarnwick::hal {

// The device description handed to get_adapter (the fields the driver fills).
struct DeviceDescription {
    uint32_t version = 0;
    bool master = true;  // a bus master device
    bool scatter_gather = false;
    bool dma32 = true;   // addresses up to 4 GB
    bool dma64 = false;  // 64-bit addresses
    InterfaceType interface_type = InterfaceType::pci;
    uint32_t bus_number = 0;
    uint32_t maximum_length = 0;  // largest transfer in bytes
};

// Hands out physically contiguous, page-aligned pieces of the RAM the
// operating system owns.  Thread-safe.
class ContiguousRam {
public:
    ContiguousRam(PhysicalMemory& memory, std::vector<AddressRange> ranges);
    // First fit at or below `limit` (exclusive end); empty when nothing fits.
    std::optional<uint64_t> allocate(uint64_t length, uint64_t limit);
    void free(uint64_t physical, uint64_t length);
    PhysicalMemory& memory() { return memory_; }
    // Bytes still free (all ranges).
    uint64_t free_bytes() const;

private:
    PhysicalMemory& memory_;
    mutable std::mutex mutex_;
    std::vector<AddressRange> free_;  // ascending, merged
};

// One allocation; given back when destroyed (before the Hal that made it).
class CommonBuffer {
public:
    CommonBuffer(ContiguousRam& ram, RamView view, uint64_t allocated_length, bool cache_enabled);
    ~CommonBuffer();
    CommonBuffer(const CommonBuffer&) = delete;
    CommonBuffer& operator=(const CommonBuffer&) = delete;

    // The address a bus master uses (on this machine the physical address).
    uint64_t logical_address() const { return view_.physical; }
    uint64_t physical_address() const { return view_.physical; }
    std::span<std::byte> host() const { return view_.bytes; }
    uint64_t length() const { return view_.bytes.size(); }
    bool cache_enabled() const { return cache_enabled_; }
    // The same bytes as a shared-memory file (for mapping into a process).
    const RamView& view() const { return view_; }

private:
    ContiguousRam& ram_;
    RamView view_;
    uint64_t allocated_length_;
    bool cache_enabled_;
};

class DmaAdapter {
public:
    DmaAdapter(ContiguousRam& ram, const DeviceDescription& description, uint32_t map_registers)
        : ram_(ram), description_(description), map_registers_(map_registers) {}

    // HalAllocateCommonBuffer: null when no contiguous piece of the length
    // is free (or the length is 0).  The buffer is zero-filled.
    std::unique_ptr<CommonBuffer> allocate_common_buffer(uint32_t length, bool cache_enabled);

    const DeviceDescription& description() const { return description_; }
    uint32_t map_registers() const { return map_registers_; }

private:
    ContiguousRam& ram_;
    DeviceDescription description_;
    uint32_t map_registers_;
};

}  // namespace tarnwick::hal
