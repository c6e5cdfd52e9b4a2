#pragma once
// The Universe rows' rigs for the shared bridge test bodies: a brought-up
// board and slave files through the real driver, with the chip's enable
// register and master error message.

#include <memory>
#include <string>

#include "driver/backends/tests/bridge_cases.h"
#include "driver/backends/universe/tests/fixture.h"
#include "driver/backends/universe/tests/slave_rig.h"
#include "sim/universe/registers.h"

namespace tarnwick::backends::universe::testing {

class UniverseRig final : public backends::testing::BoardRig<Board> {
public:
    explicit UniverseRig(std::string_view row, sim::universe::ChassisOptions options = {}) : BoardRig(row, options) {}
    bool source_enabled(unsigned source) override {
        // The LINT_EN bit of each source (-1: none).
        constexpr int kBit[27] = {-1, 1, 2, 3,  4,  5,  6,  7,  15, -1, 10, 14, 13, 12,
                                  9,  8, 0, -1, 16, 17, 18, 19, 20, 21, 22, 23, -1};
        if (source > 26 || kBit[source] < 0) return false;
        return (board.chip().read_register(sim::universe::reg::LINT_EN) >> kBit[source] & 1) != 0;
    }
    std::string master_error_text(std::uint64_t address) override {
        char text[120];
        std::snprintf(
            text, sizeof text,
            "VME Master Error accessing VME address %llxh, Logged AM 9 Iack: 0 Missed logging some errors: No ",
            static_cast<unsigned long long>(address));
        return text;
    }
    std::uint32_t master_id() override { return board.chip().master().id(); }
};

inline backends::testing::BridgeRigMaker universe_rig(std::string row) {
    return {row, [row] { return std::unique_ptr<backends::testing::BridgeRig>(std::make_unique<UniverseRig>(row)); }};
}
// The row's board with the first chip revision.
inline backends::testing::BridgeRigMaker first_chip_rig(std::string row) {
    return {row + "FirstChip", [row] {
                sim::universe::ChassisOptions o;
                o.revision = 0;
                return std::unique_ptr<backends::testing::BridgeRig>(std::make_unique<UniverseRig>(row, o));
            }};
}

inline backends::testing::BridgeSlaveRigMaker universe_slave_rig(std::string row) {
    return {row, [row] { return std::unique_ptr<backends::testing::SlaveRig>(std::make_unique<SlaveBridgeRig>(row)); }};
}

}  // namespace tarnwick::backends::universe::testing
