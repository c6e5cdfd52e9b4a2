#include "memory.h"

namespace tarnwick::kernelc {

namespace {
constexpr std::uint32_t kGap = 64;  // unmapped bytes between heap blocks
constexpr std::uint32_t kHeapEnd = kHostBase;

}  // namespace

AddressSpace::Located AddressSpace::locate(std::uint32_t addr, bool write) const {
    auto in = [addr](std::uint32_t base, std::size_t size) {
        return addr >= base && std::uint64_t(addr) - base < size;
    };
    if (in(kDataBase, data_.size())) return {data_.data() + (addr - kDataBase), data_.size() - (addr - kDataBase)};
    if (addr >= kHeapBase && addr < kHeapEnd) {
        auto it = blocks_.upper_bound(addr);
        if (it == blocks_.begin()) return {};
        --it;
        if (!in(it->first, it->second.size)) return {};
        return {it->second.bytes.get() + (addr - it->first), it->second.size - (addr - it->first)};
    }
    if (in(kTokenBase, tokens_.size()))
        return write ? Located{} : Located{tokens_.data() + (addr - kTokenBase), tokens_.size() - (addr - kTokenBase)};
    if (in(kArgvBase, argv_.size()))
        return write ? Located{} : Located{argv_.data() + (addr - kArgvBase), argv_.size() - (addr - kArgvBase)};
    if (addr >= kHostBase && addr < kHostEnd) {
        std::uint32_t off = 0;
        const HostRegion* r = host_region(addr, off);
        if (!r || r->device || (write && !r->writable)) return {};
        return {r->memory.data() + off, r->memory.size() - off};
    }
    return {};
}

const AddressSpace::HostRegion* AddressSpace::host_region(std::uint32_t addr, std::uint32_t& offset) const {
    auto it = host_.upper_bound(addr);
    if (it == host_.begin()) return nullptr;
    --it;
    if (addr - it->first >= it->second.size) return nullptr;
    offset = addr - it->first;
    return &it->second;
}

DeviceAccess* AddressSpace::device_at(std::uint32_t addr, std::uint32_t len, bool write, std::uint32_t& offset) const {
    if (addr < kHostBase || addr >= kHostEnd) return nullptr;
    const HostRegion* r = host_region(addr, offset);
    if (!r || !r->device || (write && !r->writable) || len > r->size - offset) return nullptr;
    return r->device.get();
}

std::int64_t AddressSpace::string_length(std::uint32_t addr) const {
    Located l = locate(addr, false);
    if (!l.ptr) return -1;
    const void* nul = std::memchr(l.ptr, 0, l.avail);
    if (!nul) return -1;
    return static_cast<const std::uint8_t*>(nul) - l.ptr;
}

std::uint32_t AddressSpace::allocate(std::uint32_t size, std::uint32_t owner) {
    if (size == 0) return 0;
    std::uint64_t rounded = (std::uint64_t(size) + 15) & ~std::uint64_t(15);
    if (std::uint64_t(heap_next_) + rounded + kGap > kHeapEnd) return 0;
    std::uint32_t addr = heap_next_;
    Block b;
    b.bytes = std::make_unique<std::uint8_t[]>(size);  // value-initialised: zeroed
    b.size = size;
    b.owner = owner;
    blocks_.emplace(addr, std::move(b));
    heap_next_ = std::uint32_t(addr + rounded + kGap);
    return addr;
}

int AddressSpace::release(std::uint32_t addr, std::uint32_t owner) {
    auto it = blocks_.find(addr);
    if (it == blocks_.end() || it->second.owner != owner) return 2;
    blocks_.erase(it);
    return 0;
}

void AddressSpace::release_all() {
    blocks_.clear();
    heap_next_ = kHeapBase;
}

std::uint32_t AddressSpace::place_host(HostRegion region) {
    // A page of nothing after each region, so that an overrun hits no other.
    std::uint64_t rounded = (std::uint64_t(region.size) + 0xFFF) & ~std::uint64_t(0xFFF);
    if (region.size == 0 || std::uint64_t(host_next_) + rounded + 0x1000 > kHostEnd) return 0;
    std::uint32_t addr = host_next_;
    host_.emplace(addr, std::move(region));
    host_next_ = std::uint32_t(addr + rounded + 0x1000);
    return addr;
}

std::uint32_t AddressSpace::map_host(std::span<std::uint8_t> memory, bool writable, std::shared_ptr<void> keep) {
    if (memory.size() > 0xFFFFFFFFu) return 0;
    return place_host(HostRegion{memory, writable, std::move(keep), nullptr, std::uint32_t(memory.size())});
}

std::uint32_t AddressSpace::map_device(std::shared_ptr<DeviceAccess> device, std::uint32_t size, bool writable) {
    if (!device) return 0;
    return place_host(HostRegion{{}, writable, nullptr, std::move(device), size});
}

bool AddressSpace::unmap_host(std::uint32_t addr) { return host_.erase(addr) != 0; }

}  // namespace tarnwick::kernelc
