// The pool allocator: memory in whole pages, tagged with four characters
// ("Ddk " for the driver), zero-filled, usable at DISPATCH_LEVEL and inside
// the synchronised call (non-paged types).  Every chunk is counted by tag so
// tests and unload can check that everything was freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

namespace tarnwick::platform {

inline constexpr std::size_t kPageSize = 4096;

// Four characters as the tag value a kernel would store ('D','d','k',' '
// from the low byte up).
constexpr std::uint32_t pool_tag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}
inline constexpr std::uint32_t kDriverPoolTag = pool_tag("Ddk ");

enum class PoolType {
    NonPaged,  // any IRQL up to DISPATCH_LEVEL
    NonPagedCacheAligned,
    Paged,  // only below DISPATCH_LEVEL
};

constexpr std::size_t round_to_pages(std::size_t bytes) { return (bytes + kPageSize - 1) / kPageSize * kPageSize; }

class Pool;

// A chunk of pool: page-aligned, a whole number of pages.  Move-only; frees
// itself.  An empty chunk (allocation failed) converts to false.
class PoolChunk {
public:
    PoolChunk() = default;
    PoolChunk(PoolChunk&& other) noexcept;
    PoolChunk& operator=(PoolChunk&& other) noexcept;
    ~PoolChunk();
    PoolChunk(const PoolChunk&) = delete;
    PoolChunk& operator=(const PoolChunk&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::span<std::byte> bytes() const { return {data_, size_}; }
    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint32_t tag() const { return tag_; }
    void reset();

private:
    friend class Pool;
    PoolChunk(Pool* pool, std::byte* data, std::size_t size, std::uint32_t tag)
        : pool_(pool), data_(data), size_(size), tag_(tag) {}
    Pool* pool_ = nullptr;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t tag_ = 0;
};

class Pool {
public:
    Pool() = default;
    // Logs (to stderr) any chunk still outstanding.  Every chunk must be
    // released before its pool goes (a kernel's pool outlives its drivers).
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // ExAllocatePoolWithTag: at least bytes (> 0), rounded up to whole pages.
    // Empty on failure, for 0 bytes, or for paged pool at DISPATCH_LEVEL or
    // above (a fault in checked builds).
    PoolChunk allocate(std::size_t bytes, std::uint32_t tag = kDriverPoolTag, PoolType type = PoolType::NonPaged);

    struct Usage {
        std::size_t chunks = 0;
        std::size_t bytes = 0;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    Usage outstanding() const;
    Usage outstanding(std::uint32_t tag) const;

    // Test hook: the n-th allocation from now (1 = the next) fails; 0 turns
    // failures off.
    void fail_nth_allocation(std::size_t n);

private:
    friend class PoolChunk;
    void release(std::byte* data, std::size_t size, std::uint32_t tag);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Usage> usage_;
    std::size_t fail_countdown_ = 0;
};

}  // namespace tarnwick::platform
