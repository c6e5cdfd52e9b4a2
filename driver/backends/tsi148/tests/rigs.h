#pragma once
// The RADSTONESE1 rigs for the shared bridge test bodies: the brought-up
// board and slave files through the real driver, with the chip's enable
// register and the back-end's master error message.

#include <cstdio>
#include <memory>
#include <string>

#include "driver/backends/tests/bridge_cases.h"
#include "driver/backends/tsi148/tests/fixture.h"

namespace tarnwick::backends::tsi148::testing {

// The INTEN bit of each event source (-1: none).
inline int inten_bit(unsigned source) {
    constexpr int kBit[27] = {-1,
                              1,
                              2,
                              3,
                              4,
                              5,
                              6,
                              7,
                              reg::kIntAcfail,
                              -1,
                              reg::kIntVerr,
                              reg::kIntSysfail,
                              reg::kIntVie,
                              reg::kIntIack,
                              reg::kIntPerr,
                              reg::kIntDma0,
                              -1,
                              -1,
                              16,
                              17,
                              18,
                              19,
                              20,
                              21,
                              22,
                              23,
                              reg::kIntDma0 + 1};
    return source > 26 ? -1 : kBit[source];
}

class Tsi148Rig final : public backends::testing::BoardRig<Board> {
public:
    bool source_enabled(unsigned source) override {
        const int bit = inten_bit(source);
        return bit >= 0 && (board.reg_value(reg::INTEN) >> bit & 1) != 0;
    }
    std::string master_error_text(std::uint64_t address) override {
        char text[200];
        std::snprintf(text, sizeof text, "VME Master Error at %llxh, AM 9h XAM 0h Iack: 0 ",
                      static_cast<unsigned long long>(address));
        return text;
    }
    std::uint32_t master_id() override { return board.chip().master().id(); }
};

inline backends::testing::BridgeRigMaker tsi148_rig() {
    return {"RADSTONESE1", [] { return std::unique_ptr<backends::testing::BridgeRig>(std::make_unique<Tsi148Rig>()); }};
}

// Slave files on the board through the real driver.
class SlaveBoard final : public backends::testing::SlaveRig {
public:
    explicit SlaveBoard(sim::tsi148::ChassisOptions options = {})
        : SlaveRig("RADSTONESE1", chassis_of<sim::tsi148::Chassis>(
                                      [options](platform::Clock& clock) { return test_chassis(clock, options); })) {}
    Tsi148State& state() { return *state_of(ctx()); }
    sim::tsi148::Tsi148Chip& chip() { return chassis<sim::tsi148::Chassis>().chip(); }
    std::uint32_t reg_value(std::uint32_t offset) {
        const auto v = static_cast<std::uint32_t>(chip().read_register(offset, 4));
        return offset < reg::kHeaderEnd ? v : __builtin_bswap32(v);
    }
    void set_reg(std::uint32_t offset, std::uint32_t value) {
        chip().write_register(offset, 4, offset < reg::kHeaderEnd ? value : __builtin_bswap32(value));
    }
};

inline backends::testing::BridgeSlaveRigMaker tsi148_slave_rig() {
    return {"RADSTONESE1", [] { return std::unique_ptr<backends::testing::SlaveRig>(std::make_unique<SlaveBoard>()); }};
}

}  // namespace tarnwick::backends::tsi148::testing
