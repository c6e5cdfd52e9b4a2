#pragma once
// The status ring: a fixed circular buffer of status strings that the driver
// fills (error reporter, Kernel C) and the service drains through the status
// device control.  Each string is an 8-byte header (text length in bytes,
// kind, and a tag: the uid plus one of the local program a command string
// comes from, 0 for every other string) followed by the text without a
// terminator.
//
// The ring keeps the record boundaries of what is unread.  A writer that would
// overwrite unread bytes drops whole unread records, oldest first, so that a
// reader never meets the middle of a record; a record the reader has already
// started is never dropped (the new record is dropped instead).  Every dropped
// record is counted.  The ring is not locked: callers run it inside the
// driver's synchronised call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tarnwick::driver {

class StatusRing {
public:
    static constexpr std::size_t kCapacity = 1600;
    static constexpr std::size_t kHeaderBytes = 8;
    // At most kCapacity - 1 bytes are ever unread: equal positions mean empty.
    static constexpr std::size_t kMaxRecordBytes = kCapacity - 1;

    // Kinds other than log lines (which carry their text length + 2).
    static constexpr std::int16_t kKindCommand = 0;
    static constexpr std::int16_t kKindProgramMessage = -1;

    StatusRing();

    // Writes one status string.  Text longer than fits in a record is cut to
    // the largest length that fits.  Returns false when the record itself had
    // to be dropped (only when a started record blocks the space it needs).
    bool write(std::int16_t kind, std::span<const std::uint8_t> text, std::uint32_t tag = 0);

    // Copies up to out.size() unread bytes from the read position, stopping at
    // the write position; returns the number of bytes copied.
    std::size_t read(std::span<std::uint8_t> out);

    std::size_t unread_bytes() const;
    std::uint64_t dropped_records() const { return dropped_; }
    std::size_t read_position() const { return read_; }
    std::size_t write_position() const { return write_; }

private:
    std::size_t free_bytes() const { return kMaxRecordBytes - unread_bytes(); }
    void put(std::uint8_t byte);

    std::vector<std::uint8_t> buffer_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
    // Sizes (header + text) of the unread records, oldest first.  The first
    // may be partly read: started_ tells how many of its bytes were copied.
    std::deque<std::size_t> records_;
    std::size_t started_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tarnwick::driver
