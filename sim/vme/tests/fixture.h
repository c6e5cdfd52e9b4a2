// A chassis for the backplane tests: a virtual clock, the backplane and
// helpers to build byte buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "sim/vme/backplane.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/master.h"
#include "sim/vme/memory_board.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::vme::testing {

using namespace std::chrono_literals;

// The cast keeps the low 8 bits of each int, so 0x1FF would become 0xFF.
inline std::vector<std::byte> bytes_of_list(std::initializer_list<int> list) {
    std::vector<std::byte> out;
    for (int v : list) out.push_back(static_cast<std::byte>(v));
    return out;
}

inline std::vector<std::byte> pattern(size_t n, unsigned seed = 1) {
    std::vector<std::byte> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return out;
}

class Chassis : public ::testing::Test {
protected:
    // Declared before the bus, which is built on it and must be destroyed first.
    platform::VirtualClock clock;
    Backplane bus{clock};

    std::unique_ptr<MemoryBoard> board(Space space, uint64_t base, uint64_t size, MemoryOptions extra = {}) {
        extra.space = space;
        extra.base = base;
        extra.size = size;
        return std::make_unique<MemoryBoard>(bus, std::move(extra));
    }
};

}  // namespace tarnwick::sim::vme::testing
