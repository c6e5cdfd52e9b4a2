/*
 * Manages a list of free, page-aligned physical ranges and builds zeroed DMA buffers from them.
 * DmaAdapter picks an address limit from the device's DMA width, takes a range from ContiguousRam
 * and wraps it in a CommonBuffer, whose destructor gives the range back. allocate() and free()
 * both round the length up to whole pages, so the same byte length must be passed to each.
 */
#include "platform/hal/dma.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::hal {

namespace {
constexpr uint64_t kPage = 4096;
uint64_t round_up(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }
}  // namespace

ContiguousRam::ContiguousRam(PhysicalMemory& memory, std::vector<AddressRange> ranges) : memory_(memory) {
    for (auto r : ranges) {
        // Shrinks the range inward to whole pages: 0x1800 to 0x4800 becomes 0x2000 to 0x4000, and
        // one without a whole page is dropped.
        const uint64_t base = round_up(r.base, kPage);
        const uint64_t end = r.end() / kPage * kPage;
        if (end > base) free_.push_back(AddressRange{base, end - base});
    }
    std::sort(free_.begin(), free_.end(), [](const AddressRange& a, const AddressRange& b) { return a.base < b.base; });
}

std::optional<uint64_t> ContiguousRam::allocate(uint64_t length, uint64_t limit) {
    if (length == 0) return std::nullopt;
    length = round_up(length, kPage);
    std::lock_guard lock(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->length < length || it->base + length > limit) continue;
        const uint64_t at = it->base;
        it->base += length;
        it->length -= length;
        if (it->length == 0) free_.erase(it);
        return at;
    }
    return std::nullopt;
}

void ContiguousRam::free(uint64_t physical, uint64_t length) {
    length = round_up(length, kPage);
    std::lock_guard lock(mutex_);
    auto it = std::lower_bound(free_.begin(), free_.end(), physical,
                               [](const AddressRange& r, uint64_t p) { return r.base < p; });
    it = free_.insert(it, AddressRange{physical, length});
    // Merge with the neighbours.
    if (it + 1 != free_.end() && it->end() == (it + 1)->base) {
        it->length += (it + 1)->length;
        free_.erase(it + 1);
    }
    if (it != free_.begin() && (it - 1)->end() == it->base) {
        (it - 1)->length += it->length;
        free_.erase(it);
    }
}

uint64_t ContiguousRam::free_bytes() const {
    std::lock_guard lock(mutex_);
    uint64_t n = 0;
    for (const auto& r : free_) n += r.length;
    return n;
}

CommonBuffer::CommonBuffer(ContiguousRam& ram, RamView view, uint64_t allocated_length, bool cache_enabled)
    : ram_(ram), view_(view), allocated_length_(allocated_length), cache_enabled_(cache_enabled) {}

CommonBuffer::~CommonBuffer() { ram_.free(view_.physical, allocated_length_); }

std::unique_ptr<CommonBuffer> DmaAdapter::allocate_common_buffer(uint32_t length, bool cache_enabled) {
    if (length == 0) return nullptr;
    // Exclusive end of the device's reach: dma64 wins over dma32 and lifts the limit, dma32 alone
    // gives 4 GB, neither gives 16 MB.
    const uint64_t limit = description_.dma64 ? ~0ull : (description_.dma32 ? 0x100000000ull : 0x1000000ull);
    auto at = ram_.allocate(length, limit);
    if (!at) return nullptr;
    auto view = ram_.memory().ram_view(*at, length);
    if (!view) {
        // No CommonBuffer owns the range yet, so it must be returned by hand.
        ram_.free(*at, length);
        return nullptr;
    }
    // A range freed earlier may still hold old data.
    std::memset(view->bytes.data(), 0, view->bytes.size());
    return std::make_unique<CommonBuffer>(ram_, *view, length, cache_enabled);
}

}  // namespace tarnwick::hal
