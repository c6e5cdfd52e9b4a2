#include "driver/logging/status_ring.h"

#include <algorithm>

namespace tarnwick::driver {

StatusRing::StatusRing() : buffer_(kCapacity, 0) {}

std::size_t StatusRing::unread_bytes() const { return (write_ + kCapacity - read_) % kCapacity; }

void StatusRing::put(std::uint8_t byte) {
    buffer_[write_] = byte;
    write_ = (write_ + 1) % kCapacity;
}

bool StatusRing::write(std::int16_t kind, std::span<const std::uint8_t> text, std::uint32_t tag) {
    std::size_t length = std::min(text.size(), kMaxRecordBytes - kHeaderBytes);
    length = std::min<std::size_t>(length, UINT16_MAX);
    const std::size_t size = kHeaderBytes + length;

    // Make room by dropping whole unread records, oldest first, but never one
    // the reader is part way through.
    while (free_bytes() < size) {
        if (records_.empty() || started_ != 0) {
            ++dropped_;
            return false;
        }
        read_ = (read_ + records_.front()) % kCapacity;
        records_.pop_front();
        ++dropped_;
    }

    const auto len16 = static_cast<std::uint16_t>(length);
    const auto kind16 = static_cast<std::uint16_t>(kind);
    put(static_cast<std::uint8_t>(len16 & 0xFF));
    put(static_cast<std::uint8_t>(len16 >> 8));
    put(static_cast<std::uint8_t>(kind16 & 0xFF));
    put(static_cast<std::uint8_t>(kind16 >> 8));
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(tag >> (8 * i)));
    for (std::size_t i = 0; i < length; ++i) put(text[i]);
    records_.push_back(size);
    return true;
}

std::size_t StatusRing::read(std::span<std::uint8_t> out) {
    std::size_t copied = 0;
    while (copied < out.size() && read_ != write_) {
        const std::size_t run_end = write_ > read_ ? write_ : kCapacity;
        const std::size_t n = std::min(run_end - read_, out.size() - copied);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(read_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(copied));
        read_ = (read_ + n) % kCapacity;
        copied += n;
    }
    // Account the consumed bytes against the record boundaries.
    std::size_t consumed = copied;
    // Reading 25 bytes over records of 20 and 30 pops the first and leaves started_ at 5.
    while (consumed > 0 && !records_.empty()) {
        const std::size_t left = records_.front() - started_;
        if (consumed >= left) {
            consumed -= left;
            records_.pop_front();
            started_ = 0;
        } else {
            started_ += consumed;
            consumed = 0;
        }
    }
    return copied;
}

}  // namespace tarnwick::driver
