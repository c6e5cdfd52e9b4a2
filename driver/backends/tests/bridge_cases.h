#pragma once
// The test bodies every bridge row runs, checked from the far side of the
// bus: event sources (VME levels acknowledged with their status/ID, the
// rearm modes, watcher counts, the ACFAIL/SYSFAIL hold-off, the master
// error log, a generated interrupt acknowledged by another board), mapped
// windows (kernel views reaching the memory boards with the cycles asked
// for, banks, closes) and slave files (what a remote master reaches in the
// images, sharing, exhaustion, release, the chip reset).  A bridge's test
// binary instantiates them with its rows' rigs, for example
//
//   INSTANTIATE_TEST_SUITE_P(Tsi148, BridgeEvents, ::testing::Values(rig("RADSTONESE1")), rig_name);

#include <array>
#include <memory>
#include <vector>

#include "driver/backends/tests/bridge_rig.h"
#include "driver/backends/tests/slave_rig.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::backends::testing {

class BridgeEvents : public BridgeTest {
protected:
    void TearDown() override {
        io.reset();
        BridgeTest::TearDown();
    }
    void enable(unsigned source, std::uint8_t rearm = 0) {
        ops().Vendor_Enable_Source(ctx(), source, std::array<std::uint32_t, 4>{}, rearm);
    }
    void disable(unsigned source) { ops().Vendor_Disable_Source(ctx(), source); }
    void rearm(unsigned source) { ops().Vendor_Rearm_Source(ctx(), source); }
    std::uint16_t isr() { return ops().Vendor_Isr(ctx()); }
    // Every source the routine reports until it reports nothing.
    std::vector<std::uint16_t> drain() { return drain_sources(ctx()); }
    std::uint32_t vector(unsigned source, std::uint8_t* flag = nullptr) {
        return ops().Vendor_Get_Vector(ctx(), source, flag);
    }
    std::uint32_t query(std::uint32_t code, std::uint32_t arg = 0);
    // Lets virtual time pass and runs the timers' DPCs.
    void pass(std::chrono::nanoseconds time);

    std::unique_ptr<sim::vme::Interrupter> io;  // an interrupter on the board's backplane
};

class BridgeMapped : public BridgeTest {};
class BridgeSlaves : public ::testing::TestWithParam<BridgeSlaveRigMaker> {};

}  // namespace tarnwick::backends::testing
