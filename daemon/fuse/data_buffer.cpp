/*
 * Hands out uninitialised memory for request data and recycles the larger blocks.
 * DataBuffer::of_size picks between the shared Pool and a plain allocation, and release makes the
 * same choice from the capacity when the buffer is destroyed or assigned over. Pool keeps free
 * blocks by power-of-two class under one mutex, so buffers may be taken and given back on
 * different threads.
 */
#include "daemon/fuse/data_buffer.h"

#include <array>
#include <bit>
#include <mutex>
#include <vector>

namespace tarnwick::frontend {

namespace {

// Buffers of 64 KB and more are kept by power-of-two size class, a few each.
constexpr std::size_t kSmallestPooled = std::size_t{64} << 10;
constexpr std::size_t kLargestPooled = std::size_t{16} << 20;
constexpr std::size_t kKeptPerClass = 8;
// bit_width gives 25 for 16 MB and 17 for 64 KB, hence 9 classes.
constexpr std::size_t kClasses = std::bit_width(kLargestPooled) - std::bit_width(kSmallestPooled) + 1;

class Pool {
public:
    static Pool& instance() {
        static Pool pool;
        return pool;
    }
    // The capacity must lie within the pooled range, or the index leaves free_: 64 KB gives 0, 1
    // MB gives 21 - 17 = 4.
    static std::size_t class_of(std::size_t capacity) {
        return static_cast<std::size_t>(std::bit_width(capacity) - std::bit_width(kSmallestPooled));
    }
    std::unique_ptr<std::byte[]> take(std::size_t capacity) {
        {
            std::lock_guard lock(mutex_);
            auto& list = free_[class_of(capacity)];
            if (!list.empty()) {
                auto bytes = std::move(list.back());
                list.pop_back();
                return bytes;
            }
        }
        return std::make_unique_for_overwrite<std::byte[]>(capacity);
    }
    void give(std::unique_ptr<std::byte[]> bytes, std::size_t capacity) {
        std::lock_guard lock(mutex_);
        auto& list = free_[class_of(capacity)];
        // With the class full, bytes is freed as the parameter dies.
        if (list.size() < kKeptPerClass) list.push_back(std::move(bytes));
    }

private:
    std::mutex mutex_;
    std::array<std::vector<std::unique_ptr<std::byte[]>>, kClasses> free_;
};

}  // namespace

DataBuffer DataBuffer::of_size(std::size_t n) {
    DataBuffer b;
    b.size_ = n;
    if (n >= kSmallestPooled && n <= kLargestPooled) {
        // Rounding up makes blocks of one class interchangeable: 100000 bytes take a 131072-byte
        // block, while size_ stays 100000.
        b.capacity_ = std::bit_ceil(n);
        b.bytes_ = Pool::instance().take(b.capacity_);
    } else {
        b.capacity_ = n;
        // An empty request still gets one byte, so data() is not null.
        b.bytes_ = std::make_unique_for_overwrite<std::byte[]>(n == 0 ? 1 : n);
    }
    return b;
}

DataBuffer::DataBuffer(DataBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
}

DataBuffer& DataBuffer::operator=(DataBuffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

DataBuffer::~DataBuffer() { release(); }

void DataBuffer::release() {
    if (bytes_ && capacity_ >= kSmallestPooled && capacity_ <= kLargestPooled)
        Pool::instance().give(std::move(bytes_), capacity_);
    bytes_.reset();
    size_ = capacity_ = 0;
}

}  // namespace tarnwick::frontend
