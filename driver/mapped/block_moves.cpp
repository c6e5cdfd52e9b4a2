#include "driver/mapped/block_moves.h"

#include <algorithm>
#include <vector>

#include "driver/mapped/le.h"
#include "platform/hal/io_access.h"

namespace tarnwick::mapped {

using namespace platform;

namespace {

// Bytes staged between the caller's buffer and the bus at a time.
constexpr std::uint64_t kChunk = 64 * 1024;

// Moves `bytes` bytes between the caller's buffer and the window in units
// of 1 << width bytes.
NTSTATUS move(const hal::IoSpace& view, const BlockMove& m, unsigned width, std::uint64_t bytes, CallerBuffer& buffer) {
    // Nothing moves before the whole buffer is known to be there.  A write
    // to VME that fits one chunk reads all of it before its first cycle, so
    // that read is the check.
    if ((!m.to_vme || bytes > kChunk) && !buffer.probe(m.buffer, bytes)) return STATUS_ACCESS_VIOLATION;
    const std::uint64_t unit = 1ull << width;
    std::vector<std::byte> staged(static_cast<std::size_t>(std::min(bytes, kChunk)));
    std::vector<std::uint16_t> words;
    std::vector<std::uint32_t> longs;
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min(bytes - done, kChunk));
        const std::span<std::byte> part(staged.data(), n);
        const hal::IoAddress at = view.at(m.offset + done);
        const std::size_t units = static_cast<std::size_t>(n / unit);
        if (m.to_vme) {
            if (!buffer.read(m.buffer + done, part)) return STATUS_ACCESS_VIOLATION;
            switch (width) {
                case 0:
                    hal::write_register_buffer_uchar(
                        at, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(part.data()), n));
                    break;
                case 1:
                    words.resize(units);
                    for (std::size_t i = 0; i < units; ++i)
                        words[i] = static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(part[2 * i]) |
                                                              (std::to_integer<std::uint16_t>(part[2 * i + 1]) << 8));
                    hal::write_register_buffer_ushort(at, words);
                    break;
                default:
                    longs.resize(units);
                    for (std::size_t i = 0; i < units; ++i) longs[i] = get_le32(part, 4 * i);
                    hal::write_register_buffer_ulong(at, longs);
                    break;
            }
        } else {
            switch (width) {
                case 0:
                    hal::read_register_buffer_uchar(
                        at, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(part.data()), n));
                    break;
                case 1:
                    words.resize(units);
                    hal::read_register_buffer_ushort(at, words);
                    for (std::size_t i = 0; i < units; ++i) {
                        part[2 * i] = static_cast<std::byte>(words[i]);
                        part[2 * i + 1] = static_cast<std::byte>(words[i] >> 8);
                    }
                    break;
                default:
                    longs.resize(units);
                    hal::read_register_buffer_ulong(at, longs);
                    for (std::size_t i = 0; i < units; ++i) put_le32(part, 4 * i, longs[i]);
                    break;
            }
            if (!buffer.write(m.buffer + done, part)) return STATUS_ACCESS_VIOLATION;
        }
        done += n;
    }
    return STATUS_SUCCESS;
}

}  // namespace

unsigned width_code_of_cycle_bytes(std::uint32_t bytes) {
    switch (bytes) {
        case 1: return 0;
        case 2: return 1;
        case 8: return 3;
        default: return 2;
    }
}

unsigned width_cap_of(grammar::TransferWidth width) {
    switch (width) {
        case grammar::TransferWidth::d8: return 0;
        case grammar::TransferWidth::d16: return 1;
        case grammar::TransferWidth::d32: return 2;
        default: return 3;  // D64, best available
    }
}

BlockMoveResult run_block_moves(std::span<const BlockMove> moves, const hal::IoSpace* view, unsigned widest_code,
                                grammar::TransferWidth width, CallerBuffer& buffer) {
    BlockMoveResult r;
    for (const BlockMove& m : moves) {
        if (m.count == 0) {
            ++r.processed;
            continue;
        }
        // The window went with a failed bank switch: nothing can move, and
        // the caller learns so instead of a silent short list.
        if (view == nullptr) {
            r.status = STATUS_DEVICE_NOT_CONNECTED;
            return r;
        }
        if (m.size > 3) {
            r.status = STATUS_INVALID_PARAMETER;
            return r;
        }
        const std::uint64_t bytes = std::uint64_t{m.count} << m.size;
        // Bounded by the window the view covers (the current bank), not by
        // the whole range: the view holds no more.
        if (std::uint64_t{m.offset} + bytes > view->length()) {
            r.status = STATUS_INVALID_PARAMETER;
            return r;
        }
        const unsigned w = std::min({widest_code, width_cap_of(width), m.size});
        if (w == 3) {
            r.status = STATUS_NOT_SUPPORTED;
            return r;
        }
        r.status = move(*view, m, w, bytes, buffer);
        if (!NT_SUCCESS(r.status)) return r;
        ++r.processed;
    }
    return r;
}

}  // namespace tarnwick::mapped
