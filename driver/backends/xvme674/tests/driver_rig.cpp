#include "driver/backends/xvme674/tests/driver_rig.h"

#include <gtest/gtest.h>

#include "driver/backends/xvme674/tests/fixture.h"
#include "driver/load/driver.h"
#include "platform/registry.h"

namespace tarnwick::backends::xvme674::testing {

DriverRig::DriverRig(RigOptions o)
    : ChassisRig("XVME674", [o](platform::Kernel& kernel, FarSide& far) {
          const std::string parameters = std::string(driver::kServiceKey) + "\\Parameters";
          if (o.slave_ram_length) {
              kernel.registry().set_value(parameters, "SlaveRamBase", platform::RegValue::dword(o.slave_ram_base));
              kernel.registry().set_value(parameters, "SlaveRamLength", platform::RegValue::dword(o.slave_ram_length));
          }
          sim::xvme674::ChassisOptions c = o.chassis;
          c.extra += o.memories.empty() ? test_memories() : o.memories;
          auto m = std::make_unique<transfer::testing::ChassisMachine<sim::xvme674::Chassis>>(
              kernel, sim::xvme674::build_row_chassis(kernel.clock(), c));
          m->chassis.board->write_port(model::kSlaveBase, o.slave_base);
          far.bus = &m->chassis.bus();
          far.master = m->chassis.board->master().id();
          for (const char* name : {"a16-memory", "a24-memory", "a32-memory", "direct-memory"})
              far.boards.push_back(m->chassis.memory(name));
          return m;
      }) {
    EXPECT_NE(state_of(system().driver.vendor_context()), nullptr) << "the XVME-674 back-end did not come up";
}

transfer::testing::RigMaker xvme674_rig() {
    return {"XVME674", [] { return std::unique_ptr<transfer::testing::TransferRig>(std::make_unique<DriverRig>()); }};
}

}  // namespace tarnwick::backends::xvme674::testing
