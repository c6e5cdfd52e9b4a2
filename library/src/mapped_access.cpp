// Reads and writes of a mapped window through the driver: each call is a
// block-move list in the Linux layout (the buffer addresses are 64-bit)
// written to the window's file.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <vector>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/file_io.h"
#include "platform/le_fields.h"

namespace tarnwick::library {
namespace {

using platform::put_le;

// A 64-bit item is one D64 cycle or nothing: the mapping record tells the
// bridge's widest data cycle.
int check_d64(int fd) {
    std::array<std::byte, TARNWICK_MAP_RECORD_SIZE> record{};
    const ssize_t n = read_full_at(fd, record, 0);
    if (n < 0) return errno;
    if (n != static_cast<ssize_t>(record.size())) return EINVAL;
    return platform::get_le(std::span<const std::byte>(record), 16, 4) >= 8 ? 0 : ENOTSUP;
}

// Elements one write carries: the mount hands the driver a write of up to
// 128 KB whole, and a list cut by the mount would lose its header.
constexpr std::size_t kMovesPerWrite = 2048;

int write_moves(int fd, std::span<const tarnwick_block_move> moves) {
    std::vector<std::byte> list(TARNWICK_BLOCK_MOVE_HEADER_SIZE + moves.size() * TARNWICK_BLOCK_MOVE_ELEMENT_SIZE);
    for (std::size_t i = 0; i < 4; ++i) list[i] = static_cast<std::byte>(TARNWICK_BLOCK_MOVE_MAGIC[i]);
    put_le(list, 4, TARNWICK_BLOCK_MOVE_ELEMENT_SIZE, 4);
    std::size_t at = TARNWICK_BLOCK_MOVE_HEADER_SIZE;
    for (const tarnwick_block_move& m : moves) {
        put_le(list, at, m.direction, 4);
        put_le(list, at + 4, m.size, 4);
        put_le(list, at + 8, m.count, 4);
        put_le(list, at + 12, m.offset, 4);
        put_le(list, at + 16, m.buffer, 8);
        at += TARNWICK_BLOCK_MOVE_ELEMENT_SIZE;
    }
    // One request: the driver runs the list to its end or stops at the
    // first move that fails, and the write then fails as a whole.
    ssize_t n;
    do n = ::pwrite(fd, list.data(), list.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    return static_cast<std::size_t>(n) == list.size() ? 0 : EIO;
}

int run_moves(int fd, std::span<const tarnwick_block_move> moves) {
    bool d64_checked = false;
    for (const tarnwick_block_move& m : moves) {
        if (m.size > TARNWICK_BLOCK_MOVE_D64) return EINVAL;
        if (m.size == TARNWICK_BLOCK_MOVE_D64 && m.count != 0 && !d64_checked) {
            if (const int error = check_d64(fd)) return error;
            d64_checked = true;
        }
    }
    for (std::size_t at = 0; at < moves.size(); at += kMovesPerWrite)
        if (const int error = write_moves(fd, moves.subspan(at, std::min(kMovesPerWrite, moves.size() - at))))
            return error;
    return 0;
}

int move(int fd, std::uint32_t direction, std::uint32_t size, std::uint32_t count, std::uint32_t offset,
         const void* buffer) {
    if (count == 0) return 0;
    if (!buffer) return EINVAL;
    const tarnwick_block_move m{direction, size, count, offset, reinterpret_cast<std::uintptr_t>(buffer)};
    return run_moves(fd, {&m, 1});
}

template <class T, std::uint32_t Size>
T read_one(int fd, std::uint32_t offset) {
    return guarded(static_cast<T>(~T{0}), [&] {
        T value = 0;
        if (const int error = move(fd, TARNWICK_BLOCK_MOVE_READ, Size, 1, offset, &value))
            return failed(static_cast<T>(~T{0}), error);
        return succeeded(value);
    });
}

bool moved(int fd, std::uint32_t direction, std::uint32_t size, std::uint32_t offset, std::uint32_t count,
           const void* buffer) {
    return guarded(false, [&] {
        if (const int error = move(fd, direction, size, count, offset, buffer)) return failed(false, error);
        return succeeded(true);
    });
}

}  // namespace
}  // namespace tarnwick::library

using namespace tarnwick::library;

extern "C" uint8_t Mapped_D8_Read_1(int handle, uint32_t offset) {
    return read_one<uint8_t, TARNWICK_BLOCK_MOVE_D8>(handle, offset);
}
extern "C" uint16_t Mapped_D16_Read_1(int handle, uint32_t offset) {
    return read_one<uint16_t, TARNWICK_BLOCK_MOVE_D16>(handle, offset);
}
extern "C" uint32_t Mapped_D32_Read_1(int handle, uint32_t offset) {
    return read_one<uint32_t, TARNWICK_BLOCK_MOVE_D32>(handle, offset);
}
extern "C" uint64_t Mapped_D64_Read_1(int handle, uint32_t offset) {
    return read_one<uint64_t, TARNWICK_BLOCK_MOVE_D64>(handle, offset);
}

extern "C" bool Mapped_D8_Read_N(int handle, uint32_t offset, uint32_t count, uint8_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D8, offset, count, buffer);
}
extern "C" bool Mapped_D16_Read_N(int handle, uint32_t offset, uint32_t count, uint16_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D16, offset, count, buffer);
}
extern "C" bool Mapped_D32_Read_N(int handle, uint32_t offset, uint32_t count, uint32_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D32, offset, count, buffer);
}
extern "C" bool Mapped_D64_Read_N(int handle, uint32_t offset, uint32_t count, uint64_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D64, offset, count, buffer);
}
extern "C" bool Mapped_D8_Write_N(int handle, uint32_t offset, uint32_t count, const uint8_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D8, offset, count, buffer);
}
extern "C" bool Mapped_D16_Write_N(int handle, uint32_t offset, uint32_t count, const uint16_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D16, offset, count, buffer);
}
extern "C" bool Mapped_D32_Write_N(int handle, uint32_t offset, uint32_t count, const uint32_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D32, offset, count, buffer);
}
extern "C" bool Mapped_D64_Write_N(int handle, uint32_t offset, uint32_t count, const uint64_t* buffer) {
    return moved(handle, TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D64, offset, count, buffer);
}

extern "C" int Mapped_Pattern_Transfer(int handle, const struct tarnwick_block_move* commands, uint32_t count) {
    return guarded(-1, [&] {
        if (count == 0) return succeeded(0);
        if (!commands || count > 0x7FFFFFFFu) return failed(-1, EINVAL);
        if (const int error = run_moves(handle, {commands, count})) return failed(-1, error);
        return succeeded(static_cast<int>(count));
    });
}
