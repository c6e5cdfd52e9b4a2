#include "driver/load/driver_allocator.h"

#include <new>

namespace tarnwick::driver {

void* PageChunkResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    // Chunks are page-aligned, which covers every alignment up to a page.
    if (alignment > platform::kPageSize) throw std::bad_alloc();
    platform::PoolChunk chunk =
        pool_.allocate(bytes == 0 ? 1 : bytes, platform::kDriverPoolTag, platform::PoolType::NonPagedCacheAligned);
    if (!chunk) throw std::bad_alloc();
    void* p = chunk.data();
    chunks_.emplace(p, std::move(chunk));
    return p;
}

void PageChunkResource::do_deallocate(void* p, std::size_t, std::size_t) { chunks_.erase(p); }

}  // namespace tarnwick::driver
