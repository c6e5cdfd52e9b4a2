#include "sim/vme/bridge_cycles.h"

#include <algorithm>

namespace tarnwick::sim::vme {

bool move_cycles(Master& master, const BridgeRoute& route, Direction dir, std::span<std::byte> data, bool allow_block,
                 bool increment, MoveFailure& failure) {
    const bool read = dir == Direction::Read;
    uint64_t addr = route.address;
    size_t pos = 0;
    auto advance = [&](size_t n) {
        pos += n;
        if (increment) addr = (addr + n) & route.mask;
    };
    auto fail = [&](uint64_t at, unsigned size, bool block, const Result& r) {
        failure = MoveFailure{at, size, block, r};
        return false;
    };
    auto block_move = [&](size_t n, Width w) {
        const auto part = data.subspan(pos, n);
        return read ? master.read_block(route.block_am, addr, w, part, route.xam_space)
                    : master.write_block(route.block_am, addr, w, part, route.xam_space);
    };
    // Widths are powers of two (1, 2, 4 or 8 bytes): alignment is a mask
    // test, not a division, on this per-cycle path.
    const unsigned beat = route.width;
    const uint64_t beat_mask = beat - 1;
    while (pos < data.size()) {
        const size_t left = data.size() - pos;
        if (allow_block && increment && route.block_am != 0 && (addr & beat_mask) == 0 && left >= 2 * beat) {
            const size_t n = left & ~beat_mask;
            const Result r = block_move(n, static_cast<Width>(beat));
            if (!r.ok()) return fail((addr + r.bytes) & route.mask, beat, true, r);
            advance(n);
            continue;
        }
        if (beat == 8 && route.block_am != 0 && (addr & 7) == 0 && left >= 8) {
            // A lone 64-bit beat: a one-beat multiplexed block.
            const Result r = block_move(8, Width::D64);
            if (!r.ok()) return fail(addr, 8, true, r);
            advance(8);
            continue;
        }
        size_t n = std::min<size_t>(beat, 4);
        while (n > 1 && ((addr & (n - 1)) != 0 || n > left)) n /= 2;
        const auto part = data.subspan(pos, n);
        const Result r = read ? master.read(route.am, addr, part) : master.write(route.am, addr, part);
        if (!r.ok()) return fail(addr, static_cast<unsigned>(n), false, r);
        advance(n);
    }
    return true;
}

}  // namespace tarnwick::sim::vme
