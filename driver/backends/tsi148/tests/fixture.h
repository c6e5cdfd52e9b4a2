#pragma once
// The RADSTONESE1 board brought up by the TSI148 back-end on its simulated
// chassis (shared board fixture), with the test memory boards; names parsed
// as the core parses them and opened through the back-end.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/backends/tests/backend_testing.h"
#include "driver/backends/tsi148/backend.h"
#include "sim/tsi148/chassis.h"
#include "sim/tsi148/registers.h"

namespace tarnwick::backends::tsi148::testing {

namespace reg = sim::tsi148::reg;

inline sim::tsi148::Chassis test_chassis(platform::Clock& clock, sim::tsi148::ChassisOptions options = {}) {
    options.extra += backends::testing::test_memories();
    return sim::tsi148::build_row_chassis(clock, options);
}

class Board : public backends::testing::BoardHarness<sim::tsi148::Chassis> {
public:
    explicit Board(sim::tsi148::ChassisOptions options = {})
        : BoardHarness("RADSTONESE1", [options](platform::Clock& clock) { return test_chassis(clock, options); }) {}
    sim::vme::Backplane& bus() { return chassis.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }
    platform::VirtualClock& clock() { return dynamic_cast<platform::VirtualClock&>(kernel.clock()); }
    Tsi148State& state() { return *state_of(ctx); }
    sim::tsi148::Tsi148Chip& chip() { return chassis.chip(); }
    // A chip register's value (the block holds it big-endian from 100h up).
    std::uint32_t reg_value(std::uint32_t offset) {
        const auto v = static_cast<std::uint32_t>(chip().read_register(offset, 4));
        return offset < reg::kHeaderEnd ? v : __builtin_bswap32(v);
    }
    void set_reg(std::uint32_t offset, std::uint32_t value) {
        chip().write_register(offset, 4, offset < reg::kHeaderEnd ? value : __builtin_bswap32(value));
    }
};

// A brought-up board and the master names opened on it (closed at the end).
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(b.init(), platform::STATUS_SUCCESS) << (b.said.empty() ? "" : b.said.back()); }
    void TearDown() override { names.close_all(); }
    grammar::Request* open_name(std::string_view name) { return names.open(name); }
    void close_name(grammar::Request* r) { names.close(r); }
    NTSTATUS control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value = nullptr) {
        return Vendor_Control(b.ctx, code, arg, value);
    }
    const std::string& last_said() {
        static const std::string none;
        return b.said.empty() ? none : b.said.back();
    }

    Board b;
    backends::testing::NameOpener names{b.ctx, b.said};
};

}  // namespace tarnwick::backends::tsi148::testing
