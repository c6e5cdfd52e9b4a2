#pragma once
// The driver's own allocator: records come from chunks of whole pages of
// non-paged pool (tag "Ddk "), so they can be allocated at DISPATCH_LEVEL and
// inside the synchronised call.  Small records are carved from the chunks;
// everything is given back at unload.  Not locked: it is used inside the
// synchronised call.

#include <cstddef>
#include <memory_resource>
#include <unordered_map>

#include "platform/pool.h"

namespace tarnwick::driver {

// Hands out whole page chunks from the pool.
class PageChunkResource : public std::pmr::memory_resource {
public:
    explicit PageChunkResource(platform::Pool& pool) : pool_(pool) {}
    ~PageChunkResource() override { release(); }
    void release() { chunks_.clear(); }
    std::size_t chunks() const { return chunks_.size(); }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    platform::Pool& pool_;
    std::unordered_map<void*, platform::PoolChunk> chunks_;
};

class DriverAllocator {
public:
    explicit DriverAllocator(platform::Pool& pool) : pages_(pool), records_(&pages_) {}
    std::pmr::memory_resource* resource() { return &records_; }
    // Gives every chunk back to the pool (unload).
    void release() {
        records_.release();
        pages_.release();
    }
    std::size_t chunks() const { return pages_.chunks(); }

private:
    PageChunkResource pages_;
    std::pmr::unsynchronized_pool_resource records_;
};

}  // namespace tarnwick::driver
