#pragma once
// Drives a status ring with a sequence of writes and reads and checks what
// the reader gets: whole records only, in the order written, each one that
// was not dropped, with its exact bytes; dropped records are counted.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "driver/logging/status_ring.h"

namespace tarnwick::driver::testing {

class RingModel {
public:
    // Writes a record of length bytes (at least 4: its text starts with its
    // sequence number, so every record is told apart).
    void write(std::int16_t kind, std::size_t length) {
        std::vector<std::uint8_t> text(std::max<std::size_t>(length, 4));
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = i < 4 ? static_cast<std::uint8_t>(next_ >> (8 * i)) : static_cast<std::uint8_t>(next_ + i * 7);
        if (ring_.write(kind, text)) {
            const std::size_t cut = std::min(text.size(), StatusRing::kMaxRecordBytes - StatusRing::kHeaderBytes);
            text.resize(cut);
            written_.push_back({kind, std::move(text)});
        }
        ++next_;
    }

    // Reads up to n bytes; returns false when the stream broke a rule.
    bool read(std::size_t n) {
        std::vector<std::uint8_t> buf(n);
        buf.resize(ring_.read(buf));
        stream_.insert(stream_.end(), buf.begin(), buf.end());
        return parse();
    }

    bool drain_and_check() {
        while (ring_.unread_bytes() > 0)
            if (!read(97)) return false;
        return parse() && stream_.empty() && ring_.unread_bytes() == 0;
    }

    // After a drain: every record offered was either delivered or counted
    // as dropped by the ring, and none is left over.
    bool accounting_holds() const {
        return written_.empty() && delivered_ + ring_.dropped_records() == next_ && skipped_ <= ring_.dropped_records();
    }
    std::uint64_t delivered() const { return delivered_; }

    StatusRing& ring() { return ring_; }

private:
    struct Record {
        std::int16_t kind;
        std::vector<std::uint8_t> text;
    };

    // Consumes every complete record at the front of the stream.
    bool parse() {
        for (;;) {
            if (stream_.size() < StatusRing::kHeaderBytes) return true;
            const std::size_t len = stream_[0] | (stream_[1] << 8);
            if (stream_.size() < StatusRing::kHeaderBytes + len) return true;
            const auto kind = static_cast<std::int16_t>(stream_[2] | (stream_[3] << 8));
            if ((stream_[4] | stream_[5] | stream_[6] | stream_[7]) != 0) return false;
            std::vector<std::uint8_t> text(
                stream_.begin() + StatusRing::kHeaderBytes,
                stream_.begin() + static_cast<std::ptrdiff_t>(StatusRing::kHeaderBytes + len));
            stream_.erase(stream_.begin(),
                          stream_.begin() + static_cast<std::ptrdiff_t>(StatusRing::kHeaderBytes + len));
            // It must be one of the records written, later than the last one
            // delivered; the ones before it were dropped.
            while (!written_.empty() && !(written_.front().kind == kind && written_.front().text == text)) {
                written_.pop_front();
                ++skipped_;
            }
            if (written_.empty()) return false;
            written_.pop_front();
            ++delivered_;
        }
    }

    StatusRing ring_;
    std::deque<Record> written_;  // written, not yet delivered
    std::deque<std::uint8_t> stream_;
    std::uint64_t next_ = 0;  // records offered to the ring
    std::uint64_t delivered_ = 0;
    std::uint64_t skipped_ = 0;  // written records the reader never saw
};

}  // namespace tarnwick::driver::testing
