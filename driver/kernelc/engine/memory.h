// The Kernel C address space: 32-bit program addresses mapped to host memory
// through a region table.  Every access a program makes goes through here,
// so a pointer can reach only its data space, the token space (read-only),
// heap blocks and regions the host registers (mapped windows).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace tarnwick::kernelc {

enum class RegionKind : std::uint8_t { data, tokens, heap, argv, host };

// Memory a host maps with register semantics (a bridge's register block):
// it has no bytes to point at, every load or store of the program is one
// access of the value's width at an offset in the region.
class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;
    virtual std::uint64_t read(std::uint32_t offset, unsigned width) = 0;  // width 1, 2, 4, 8
    virtual void write(std::uint32_t offset, unsigned width, std::uint64_t value) = 0;
};

struct Region {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint8_t* host = nullptr;  // not owned: the space or block that backs it
    bool writable = false;
    RegionKind kind = RegionKind::host;
    std::uint32_t owner = 0;  // context id for heap blocks
};

// Fixed bases of the engine's own spaces; heap blocks and host regions are
// placed above them.  Address 0 is never valid.
inline constexpr std::uint32_t kTokenBase = 0x00010000;
inline constexpr std::uint32_t kArgvBase = 0x00080000;
inline constexpr std::uint32_t kDataBase = 0x00100000;
inline constexpr std::uint32_t kHeapBase = 0x01000000;
inline constexpr std::uint32_t kHostBase = 0x40000000;
inline constexpr std::uint32_t kHostEnd = 0xE0000000;
// Function values are numbers in a range that maps no memory.
inline constexpr std::uint32_t kFunctionBase = 0xF0000000;
inline constexpr std::uint32_t kBuiltinBase = 0xF8000000;

class AddressSpace {
public:
    AddressSpace() = default;
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;

    // Engine spaces (replaced on every run).
    void set_data(std::span<std::uint8_t> space) { data_ = space; }
    void set_tokens(std::span<const std::uint8_t> space) { tokens_ = space; }
    void set_argv(std::span<std::uint8_t> space) { argv_ = space; }

    // Heap blocks: zeroed, placed with a gap so that overruns hit no block.
    // Returns 0 when the address range is exhausted.
    std::uint32_t allocate(std::uint32_t size, std::uint32_t owner);
    // 0 freed, 2 not a block of owner (or not a block start).
    int release(std::uint32_t addr, std::uint32_t owner);
    bool is_block(std::uint32_t addr) const { return blocks_.count(addr) != 0; }
    void release_all();

    // Regions a host registers (for example a mapped window).  Returns the
    // program address, 0 when there is no room.  `keep` stays alive as long
    // as the region (what owns the memory).
    std::uint32_t map_host(std::span<std::uint8_t> memory, bool writable, std::shared_ptr<void> keep = {});
    // A region of `size` bytes reached through `device` only.
    std::uint32_t map_device(std::shared_ptr<DeviceAccess> device, std::uint32_t size, bool writable);
    bool unmap_host(std::uint32_t addr);
    // The device region that holds [addr, addr + len) whole, with the offset
    // of addr in it; null when none does.
    DeviceAccess* device_at(std::uint32_t addr, std::uint32_t len, bool write, std::uint32_t& offset) const;

    // Whole-range checks (address-valid); device regions count.
    bool readable(std::uint32_t addr, std::uint32_t len) const {
        std::uint32_t off = 0;
        return find(addr, len, false) != nullptr || device_at(addr, len, false, off) != nullptr;
    }
    bool writable(std::uint32_t addr, std::uint32_t len) const {
        std::uint32_t off = 0;
        return find(addr, len, true) != nullptr || device_at(addr, len, true, off) != nullptr;
    }
    // Host pointer for the range or nullptr.
    const std::uint8_t* read_ptr(std::uint32_t addr, std::uint32_t len) const {
        if (addr - kDataBase < data_.size() && len <= data_.size() - (addr - kDataBase))
            return data_.data() + (addr - kDataBase);
        return find(addr, len, false);
    }
    std::uint8_t* write_ptr(std::uint32_t addr, std::uint32_t len) const {
        if (addr - kDataBase < data_.size() && len <= data_.size() - (addr - kDataBase))
            return data_.data() + (addr - kDataBase);
        return const_cast<std::uint8_t*>(find(addr, len, true));
    }
    // Length of the NUL-terminated string at addr within one region (without
    // the NUL), or -1 when the region ends first or addr is invalid.
    std::int64_t string_length(std::uint32_t addr) const;

private:
    struct Located {
        const std::uint8_t* ptr = nullptr;
        std::uint64_t avail = 0;  // bytes from addr to the end of its region
    };
    Located locate(std::uint32_t addr, bool write) const;
    const std::uint8_t* find(std::uint32_t addr, std::uint32_t len, bool write) const {
        Located l = locate(addr, write);
        return (l.ptr && len <= l.avail) ? l.ptr : nullptr;
    }

    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::uint32_t size = 0;
        std::uint32_t owner = 0;
    };
    std::span<std::uint8_t> data_;
    std::span<const std::uint8_t> tokens_;
    std::span<std::uint8_t> argv_;
    std::map<std::uint32_t, Block> blocks_;  // keyed by program address
    std::uint32_t heap_next_ = kHeapBase;
    struct HostRegion {
        std::span<std::uint8_t> memory;  // empty for a device region
        bool writable;
        std::shared_ptr<void> keep;
        std::shared_ptr<DeviceAccess> device;
        std::uint32_t size = 0;
    };
    const HostRegion* host_region(std::uint32_t addr, std::uint32_t& offset) const;
    std::uint32_t place_host(HostRegion region);
    std::map<std::uint32_t, HostRegion> host_;
    std::uint32_t host_next_ = kHostBase;
};

// Little-endian loads and stores on host bytes.
inline std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t load_u64(const std::uint8_t* p) { return load_u32(p) | std::uint64_t(load_u32(p + 4)) << 32; }
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
    store_u32(p, std::uint32_t(v));
    store_u32(p + 4, std::uint32_t(v >> 32));
}

}  // namespace tarnwick::kernelc
