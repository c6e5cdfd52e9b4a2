#pragma once
// Kernel C programs on a bridge board's chassis: the driver loaded with the
// bridge back-end of a CPU model row on its simulated chassis, the Kernel C
// files on it, and a program run to its end with its output and status.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "driver/backends/tsi148/tests/fixture.h"
#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "driver/programs/tests/program_rig.h"
#include "driver/transfer/tests/chassis_rig.h"

namespace tarnwick::programs::testing {

struct Ran {
    std::string output;
    StatusFields status;
};

// Runs `program` (its text, or the path of a file that holds it) in a fresh
// "\I\C" file of `rig` to its end.
inline Ran run_program(ProgramRig& rig, std::string_view program) {
    std::string text(program);
    if (text.ends_with(".c")) {
        std::ifstream in(text, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EXPECT_FALSE(text.empty()) << program;
    }
    auto f = rig.open("\\I\\C");
    rig.submit(f, text);
    Ran r;
    r.output = rig.output(f);
    r.status = rig.status(f);
    rig.close(f);
    return r;
}

class BridgeFixture : public ::testing::Test {
protected:
    Ran run(std::string_view program) { return run_program(rig, program); }
    // The word a control code answers to the driver itself.
    std::uint32_t control(std::uint32_t code, std::uint32_t arg, std::uint32_t word = 0,
                          platform::NTSTATUS* status = nullptr) {
        driver::Driver& d = bridge.system().driver;
        const platform::NTSTATUS s = d.vendor_ops().Vendor_Control(d.vendor_context(), code, arg, &word);
        if (status) *status = s;
        return word;
    }

    backends::universe::testing::BridgeRig bridge{"XVME655"};
    sim::universe::Chassis& chassis = bridge.chassis();
    ProgramRig rig{bridge.system()};
};

// The driver with the TSI148 back-end on the RADSTONESE1 row's chassis.
class Tsi148Board final : public transfer::testing::ChassisRig {
public:
    Tsi148Board()
        : ChassisRig("RADSTONESE1", [](platform::Kernel& kernel, FarSide& far) {
              auto m = std::make_unique<transfer::testing::ChassisMachine<sim::tsi148::Chassis>>(
                  kernel, backends::tsi148::testing::test_chassis(kernel.clock()));
              far.bus = &m->chassis.bus();
              far.master = m->chassis.chip().master().id();
              return m;
          }) {}
    sim::tsi148::Tsi148Chip& chip() { return chassis_as<sim::tsi148::Chassis>().chip(); }
    // A register as the chip holds it (big-endian from 100h up).
    std::uint32_t reg_value(std::uint32_t offset) {
        const auto v = static_cast<std::uint32_t>(chip().read_register(offset, 4));
        return offset < backends::tsi148::testing::reg::kHeaderEnd ? v : __builtin_bswap32(v);
    }
};

}  // namespace tarnwick::programs::testing
