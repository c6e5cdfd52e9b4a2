#include "sim/device.h"

namespace tarnwick::sim {

uint64_t StorageBlock::mmio_read(uint64_t offset, unsigned size) {
    std::lock_guard lock(mutex_);
    // Subtracting avoids overflow in offset + size. In an 8-byte block, offset 6 with size 4
    // exceeds the 2 bytes left.
    if (offset >= bytes_.size() || size > bytes_.size() - offset) return all_ones(size);
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
    return v;
}

void StorageBlock::mmio_write(uint64_t offset, unsigned size, uint64_t value) {
    std::lock_guard lock(mutex_);
    if (read_only_ || offset >= bytes_.size() || size > bytes_.size() - offset) return;
    for (unsigned i = 0; i < size; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::optional<hal::RamView> StorageBlock::direct_view(uint64_t offset, uint64_t length) {
    if (read_only_ || offset >= bytes_.size() || length > bytes_.size() - offset) return std::nullopt;
    auto* p = reinterpret_cast<std::byte*>(bytes_.data()) + offset;
    return hal::RamView{0, std::span<std::byte>(p, static_cast<size_t>(length)), nullptr, 0};
}

void StorageBlock::load(uint64_t offset, const std::vector<uint8_t>& data) {
    std::lock_guard lock(mutex_);
    // Data past the end of the block is dropped.
    for (size_t i = 0; i < data.size() && offset + i < bytes_.size(); ++i) bytes_[offset + i] = data[i];
}

}  // namespace tarnwick::sim
