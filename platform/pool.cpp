#include "platform/pool.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/irql.h"

namespace tarnwick::platform {

PoolChunk::PoolChunk(PoolChunk&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      tag_(std::exchange(other.tag_, 0)) {}

PoolChunk& PoolChunk::operator=(PoolChunk&& other) noexcept {
    if (this != &other) {
        reset();
        pool_ = std::exchange(other.pool_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        tag_ = std::exchange(other.tag_, 0);
    }
    return *this;
}

PoolChunk::~PoolChunk() { reset(); }

void PoolChunk::reset() {
    if (data_ != nullptr) pool_->release(data_, size_, tag_);
    pool_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    tag_ = 0;
}

Pool::~Pool() {
    std::lock_guard lock(mutex_);
    for (const auto& [tag, usage] : usage_) {
        if (usage.chunks == 0) continue;
        std::fprintf(stderr, "tarnwick platform: pool tag '%c%c%c%c': %zu chunks (%zu bytes) not freed\n",
                     static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                     static_cast<char>((tag >> 16) & 0xFF), static_cast<char>(tag >> 24), usage.chunks, usage.bytes);
    }
}

PoolChunk Pool::allocate(std::size_t bytes, std::uint32_t tag, PoolType type) {
    if (bytes == 0 || bytes > (std::size_t{1} << 40)) return {};
    if (type == PoolType::Paged && current_irql() >= DISPATCH_LEVEL) {
        irql_fault("paged pool allocated at DISPATCH_LEVEL or above");
        return {};
    }
    const std::size_t size = round_to_pages(bytes);
    {
        std::lock_guard lock(mutex_);
        if (fail_countdown_ != 0 && --fail_countdown_ == 0) return {};
    }
    auto* data = static_cast<std::byte*>(::operator new (size, std::align_val_t{kPageSize}, std::nothrow));
    if (data == nullptr) return {};
    std::memset(data, 0, size);
    {
        std::lock_guard lock(mutex_);
        auto& usage = usage_[tag];
        ++usage.chunks;
        usage.bytes += size;
    }
    return PoolChunk(this, data, size, tag);
}

void Pool::release(std::byte* data, std::size_t size, std::uint32_t tag) {
    ::operator delete (data, std::align_val_t{kPageSize});
    std::lock_guard lock(mutex_);
    auto& usage = usage_[tag];
    --usage.chunks;
    usage.bytes -= size;
}

Pool::Usage Pool::outstanding() const {
    std::lock_guard lock(mutex_);
    Usage total;
    for (const auto& [tag, usage] : usage_) {
        total.chunks += usage.chunks;
        total.bytes += usage.bytes;
    }
    return total;
}

Pool::Usage Pool::outstanding(std::uint32_t tag) const {
    std::lock_guard lock(mutex_);
    auto it = usage_.find(tag);
    return it == usage_.end() ? Usage{} : it->second;
}

void Pool::fail_nth_allocation(std::size_t n) {
    std::lock_guard lock(mutex_);
    fail_countdown_ = n;
}

}  // namespace tarnwick::platform
