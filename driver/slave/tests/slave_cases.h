#pragma once
// The slave file tests shared by every system they run on: a loaded driver
// with the slave kind installed, and another master on the system's bus
// that reaches what the files offer.  A test binary instantiates the suite
// with the rigs it has, for example
//
//   INSTANTIATE_TEST_SUITE_P(Rows, SlaveFilesOnTheBus, ::testing::Values(SlaveRigMaker{...}), slave_rig_name);

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/slave/tests/slave_bus_rig.h"

namespace tarnwick::slave::testing {

struct SlaveRigMaker {
    std::string name;
    std::function<std::unique_ptr<SlaveBusRig>()> make;
};
inline std::string slave_rig_name(const ::testing::TestParamInfo<SlaveRigMaker>& info) { return info.param.name; }
inline void PrintTo(const SlaveRigMaker& maker, std::ostream* os) { *os << maker.name; }

class SlaveFilesOnTheBus : public ::testing::TestWithParam<SlaveRigMaker> {
protected:
    SlaveFilesOnTheBus();
    std::shared_ptr<platform::FileObject> open(const std::string& name);

    std::unique_ptr<SlaveBusRig> rig;
    transfer::testing::TestSystem& sys;
};

}  // namespace tarnwick::slave::testing
