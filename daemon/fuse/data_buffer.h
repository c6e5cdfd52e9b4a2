#pragma once
// Memory for a request's data, left uninitialised (a 1 MB read does not pay
// for clearing it).  Large buffers come from a small free list: a fresh 1 MB
// allocation is mapped anew each time and its pages fault in while FUSE copies
// them, which costs more than the copy itself.

#include <cstddef>
#include <memory>
#include <span>

namespace tarnwick::frontend {

class DataBuffer {
public:
    DataBuffer() = default;
    static DataBuffer of_size(std::size_t n);
    DataBuffer(DataBuffer&& other) noexcept;
    DataBuffer& operator=(DataBuffer&& other) noexcept;
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    ~DataBuffer();

    std::byte* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::span<std::byte> span() { return {bytes_.get(), size_}; }

private:
    void release();
    std::unique_ptr<std::byte[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tarnwick::frontend
