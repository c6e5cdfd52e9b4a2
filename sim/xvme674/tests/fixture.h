// A chassis for the board model tests: a virtual clock, the XVME674
// machine with memory boards on its backplane, and the board's ports and
// windows as the host reaches them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "sim/xvme674/chassis.h"

namespace tarnwick::sim::xvme674::testing {

// A16 0..FFFh, A24 0..FFFFFh, A32 8000h + 1 MB (across 64 KB pages 0..10h)
// and A32 40000000h (the direct window's first 64 KB).
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 1M\n\n"
           "[device direct-memory]\nkind = vme-memory\nspace = A32\nbase = 0x40000000\nsize = 64K\n\n";
}

class BoardTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    Chassis chassis;

    void build(ChassisOptions options = {}) {
        options.extra += test_memories();
        chassis = build_row_chassis(clock, options);
    }
    void SetUp() override { build(); }

    Machine& machine() { return *chassis.machine; }
    Board& board() { return *chassis.board; }
    vme::Backplane& bus() { return chassis.bus(); }
    vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }

    // Port 30h + offset.
    uint8_t in(unsigned offset) { return static_cast<uint8_t>(machine().ports().in(kPortBase + offset, 1)); }
    void out(unsigned offset, uint8_t value) { machine().ports().out(kPortBase + offset, 1, value); }
    uint64_t read(uint64_t address, unsigned size) { return machine().memory().read(address, size); }
    void write(uint64_t address, unsigned size, uint64_t value) { machine().memory().write(address, size, value); }
    bool isa_line() { return machine().lines().asserted(kInterruptLine); }
    // The last cycle the board ran.
    vme::LogEntry last_cycle() {
        const auto log = bus().log();
        EXPECT_FALSE(log.empty());
        return log.empty() ? vme::LogEntry{} : log.back();
    }
};

}  // namespace tarnwick::sim::xvme674::testing
