// Machine interfaces: what the HAL needs from the computer underneath it.
//
// The simulated machine in sim/ implements these; real hardware (PCI through
// sysfs, interrupts through UIO/VFIO) can come in behind the same interfaces.
// Nothing here knows whether the machine is simulated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hal/resource_list.h"
#include "platform/unique_fd.h"

namespace tarnwick::hal {

// An inclusive-exclusive stretch of an address space: [base, base + length).
struct AddressRange {
    uint64_t base = 0;
    uint64_t length = 0;

    uint64_t end() const { return base + length; }  // one past the last byte
    uint64_t last() const { return base + length - 1; }
    bool contains(uint64_t addr) const { return addr >= base && addr - base < length; }
    bool contains(const AddressRange& r) const {
        return r.length != 0 && contains(r.base) && r.length <= length - (r.base - base);
    }
    bool overlaps(const AddressRange& r) const {
        return length != 0 && r.length != 0 && base <= r.last() && r.base <= last();
    }
    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// A physical range the driver has mapped (the equivalent of a mapped I/O
// space view).  Register accessors reach the machine only through this
// handle; the driver never sees a raw pointer to device memory.  Sizes are 1,
// 2, 4 or 8 bytes; offsets are relative to the mapped base.  An access that no
// device answers reads as all ones and a write to it is dropped, as on PCI.
class PhysicalMapping {
public:
    virtual ~PhysicalMapping() = default;
    virtual uint64_t physical_base() const = 0;
    virtual uint64_t length() const = 0;
    virtual uint64_t read(uint64_t offset, unsigned size) = 0;
    virtual void write(uint64_t offset, unsigned size, uint64_t value) = 0;
    // Consecutive accesses of one size from `offset` on: `bytes` holds
    // bytes.size() / size units in address order, each little-endian (the
    // bytes in the order of their addresses).  The result is that of the
    // accesses made one after another; a mapping may serve the run in one
    // go where its device allows (one decode, one bulk move).
    virtual void read_run(uint64_t offset, unsigned size, std::span<std::byte> bytes) {
        for (size_t i = 0; i + size <= bytes.size(); i += size) {
            const uint64_t v = read(offset + i, size);
            std::memcpy(bytes.data() + i, &v, size);
        }
    }
    virtual void write_run(uint64_t offset, unsigned size, std::span<const std::byte> bytes) {
        for (size_t i = 0; i + size <= bytes.size(); i += size) {
            uint64_t v = 0;
            std::memcpy(&v, bytes.data() + i, size);
            write(offset + i, size, v);
        }
    }
};

// Memory whose pages another process can map.  It is handed over one page
// at a time: each page is a file of its own, so a descriptor reaches that
// page and nothing beside it.
class ShareablePages {
public:
    virtual ~ShareablePages() = default;
    // Bytes of memory (whole pages) and the size of one page.
    virtual uint64_t size() const = 0;
    virtual uint64_t page_size() const = 0;
    // Descriptors of the pages that hold [offset, offset + length), one per
    // page in address order, each a file of exactly one page.  A read-only
    // descriptor refuses writable shared mappings.  Empty when the range is
    // empty or outside the memory, or no more descriptors can be made.
    virtual std::optional<std::vector<platform::UniqueFd>> share(uint64_t offset, uint64_t length, bool read_only) = 0;
    // Memory its user gave back: every page wholly inside the range that was
    // handed out moves to a new file (its bytes kept), so that descriptors
    // handed out before no longer reach this memory.  Nobody may hold the
    // host bytes of those pages meanwhile.
    virtual void withdraw(uint64_t offset, uint64_t length) = 0;
};

// Host memory behind a stretch of the machine's RAM.  `bytes` is valid as
// long as the machine lives.  `shared` (owned by the machine) offers the
// same bytes to other processes, starting at `shared_offset` in it; null when
// they cannot be shared.
struct RamView {
    uint64_t physical = 0;
    std::span<std::byte> bytes;
    ShareablePages* shared = nullptr;
    uint64_t shared_offset = 0;
};

// The physical address map: RAM, device memory (MMIO) and empty space.
class PhysicalMemory {
public:
    virtual ~PhysicalMemory() = default;

    // One access at a physical address (size 1, 2, 4 or 8, little-endian).
    virtual uint64_t read(uint64_t addr, unsigned size) = 0;
    virtual void write(uint64_t addr, unsigned size, uint64_t value) = 0;

    // The machine's RAM, ascending, without holes.
    virtual std::vector<AddressRange> ram_ranges() const = 0;

    // Map [addr, addr + length) for register access.  Null when the length is
    // 0 or the range wraps the 64-bit space.
    virtual std::unique_ptr<PhysicalMapping> map(uint64_t addr, uint64_t length) = 0;

    // Host view of RAM; empty when any byte of the range is not RAM.
    virtual std::optional<RamView> ram_view(uint64_t addr, uint64_t length) = 0;

    // Host view of any memory that is plain storage behind the range: RAM,
    // or device memory whose device offers its bytes directly (a memory
    // board seen through a bridge window), so that the range can be mapped
    // and used at memory speed.  Empty when register semantics are needed.
    // `shared` is null when the bytes cannot be shared with another process.
    virtual std::optional<RamView> direct_view(uint64_t addr, uint64_t length) { return ram_view(addr, length); }
};

// The processor's I/O port space (64 K byte ports).  A port that no device
// answers reads as all ones; writes to it are dropped.
class PortSpace {
public:
    virtual ~PortSpace() = default;
    virtual uint32_t in(uint32_t port, unsigned size) = 0;  // size 1, 2 or 4
    virtual void out(uint32_t port, unsigned size, uint32_t value) = 0;
};

// Where a PCI function sits.
struct PciLocation {
    uint32_t bus = 0;
    uint32_t device = 0;    // 0..31
    uint32_t function = 0;  // 0..7
    friend bool operator==(const PciLocation&, const PciLocation&) = default;
};

enum class PciConfigResult {
    ok,
    no_bus,     // the bus number does not exist
    no_device,  // nothing answers at that device/function (reads are all ones)
};

// Configuration space of the machine's PCI buses (type 0 and type 1 headers
// alike; a bridge forwards to its secondary bus).  Accesses of 1, 2 or 4
// bytes, naturally aligned, inside the 256-byte header.
class PciBuses {
public:
    virtual ~PciBuses() = default;
    // Bus numbers that exist, ascending.
    virtual std::vector<uint32_t> buses() const = 0;
    // Whether one bus exists (a machine may answer it without listing all).
    virtual bool has_bus(uint32_t bus) const {
        const auto all = buses();
        for (uint32_t b : all)
            if (b == bus) return true;
        return false;
    }
    virtual PciConfigResult config_read(PciLocation at, unsigned offset, unsigned size, uint32_t& value) = 0;
    virtual PciConfigResult config_write(PciLocation at, unsigned offset, unsigned size, uint32_t value) = 0;
};

// The machine's interrupt lines (0 .. count-1, an interrupt controller's
// inputs).  Devices assert and deassert them; the HAL's interrupt controller
// watches them through the observer and decides, by the mode the driver
// connected (level or latched), when the routine runs.
class InterruptLines {
public:
    virtual ~InterruptLines() = default;
    virtual unsigned count() const = 0;
    virtual bool asserted(unsigned line) const = 0;
    // Called with (line, asserted) on every change of a line's state, from the
    // thread of the device that changed it.  One observer; null removes it.
    // The observer must not call back into the lines from inside the call.
    using Observer = std::function<void(unsigned line, bool asserted)>;
    virtual void set_observer(Observer observer) = 0;
};

// Facts the HAL needs for address assignment.
struct PciWindows {
    AddressRange memory;  // PCI memory addresses the HAL may hand out for BARs
    AddressRange io;      // I/O ports the HAL may hand out for I/O BARs
};

// Resources the machine's own devices decode outside PCI BARs (ROM, legacy
// video memory, chipset ranges, fixed ports), published in the resource map
// and kept out of address assignment.
struct HardwareClaim {
    std::string owner;  // the device's name
    ResourceList resources;
};

// What a PCI function decodes as its firmware left it (BARs with their
// decoding enabled).
struct PciClaim {
    PciLocation location;
    ResourceList resources;
};

// The whole machine as the HAL sees it.
class Machine {
public:
    virtual ~Machine() = default;
    virtual PhysicalMemory& memory() = 0;
    virtual PortSpace& ports() = 0;
    virtual PciBuses& pci() = 0;
    virtual InterruptLines& interrupts() = 0;
    virtual PciWindows pci_windows() const = 0;
    // RAM the operating system may give out as DMA common buffers (a part of
    // ram_ranges(); RAM above it is left alone, e.g. for slave RAM).
    virtual std::vector<AddressRange> dma_ram() const = 0;
    virtual std::vector<HardwareClaim> hardware_claims() const = 0;
    virtual std::vector<PciClaim> pci_claims() = 0;
    // The CPU model name the driver should use on this machine.
    virtual std::string cpu_model() const = 0;
};

}  // namespace tarnwick::hal
