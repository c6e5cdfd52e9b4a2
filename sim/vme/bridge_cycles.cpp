#include "sim/vme/bridge_cycles.h"

#include <algorithm>
#include <array>

#include "sim/vme/byte_order.h"

namespace tarnwick::sim::vme {

bool move_cycles(Master& master, const BridgeRoute& route, Direction dir, std::span<std::byte> data, bool increment,
                 MoveFailure& failure) {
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
        if (increment && route.block_am != 0 && (addr & beat_mask) == 0 && left >= 2 * beat) {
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
        if (increment && route.block_am == 0 && n == std::min<size_t>(beat, 4) && left >= 2 * n) {
            // Equal single cycles up to the last whole one, short of a wrap
            // of the address: one run (the backplane moves it at memory
            // speed where it can, cycle by cycle otherwise).
            const size_t run = std::min<uint64_t>(left / n * n, route.mask - addr + 1) / n * n;
            const auto part = data.subspan(pos, run);
            const Result r = read ? master.read_run(route.am, addr, static_cast<unsigned>(n), part)
                                  : master.write_run(route.am, addr, static_cast<unsigned>(n), part);
            if (!r.ok()) return fail((addr + r.bytes) & route.mask, static_cast<unsigned>(n), false, r);
            advance(run);
            continue;
        }
        const auto part = data.subspan(pos, n);
        const Result r = read ? master.read(route.am, addr, part) : master.write(route.am, addr, part);
        if (!r.ok()) return fail(addr, static_cast<unsigned>(n), false, r);
        advance(n);
    }
    return true;
}

uint8_t bridge_code(Space space, bool supervisory, bool program, Transfer transfer) {
    const Privilege p = supervisory ? Privilege::Supervisory : Privilege::NonPrivileged;
    if (auto am = make_am(space, p, program, transfer)) return *am;
    if (auto am = make_am(space, p, false, transfer)) return *am;
    return 0;
}

Result bridge_read_modify_write(Master& master, uint8_t am, uint64_t address, unsigned size, unsigned lane,
                                uint32_t enable, uint32_t compare, uint32_t swap, uint32_t& seen) {
    const uint32_t lanes = static_cast<uint32_t>((1ull << (8 * size)) - 1) << (8 * lane);
    auto modify = [&](uint64_t read_be) -> std::optional<uint64_t> {
        std::array<std::byte, 8> b{};  // 8: room for any size load_be() takes
        const auto bytes = std::span(b.data(), size);
        store_be(bytes, read_be);
        uint32_t le = 0;  // the bytes read, in host lanes
        for (unsigned i = 0; i < size; ++i) le |= static_cast<uint32_t>(b[i]) << (8 * (lane + i));
        seen = le;
        const uint32_t e = enable & lanes;
        const uint32_t match = ~(le ^ compare);
        const uint32_t next = (le & ~e) | (e & ((match & swap) | (~match & le)));
        for (unsigned i = 0; i < size; ++i) b[i] = static_cast<std::byte>(next >> (8 * (lane + i)));
        return load_be(std::span<const std::byte>(b.data(), size));
    };
    return master.read_modify_write(am, address, size, modify);
}

}  // namespace tarnwick::sim::vme
