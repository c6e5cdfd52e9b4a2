#pragma once
// Kernel C programs on a bridge board's chassis: the driver loaded with the
// bridge back-end of a CPU model row on its simulated chassis, the Kernel C
// files on it, and a program run to its end with its output and status.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "driver/programs/tests/program_rig.h"

namespace tarnwick::programs::testing {

struct Ran {
    std::string output;
    StatusFields status;
};

// Runs `program` in a fresh "\I\C" file of `rig` to its end.
inline Ran run_program(ProgramRig& rig, std::string_view program) {
    auto f = rig.open("\\I\\C");
    rig.submit(f, program);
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

}  // namespace tarnwick::programs::testing
