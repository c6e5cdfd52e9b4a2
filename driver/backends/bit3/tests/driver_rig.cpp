#include "driver/backends/bit3/tests/driver_rig.h"

#include <gtest/gtest.h>

#include "driver/backends/bit3/tests/fixture.h"

namespace tarnwick::backends::bit3::testing {
namespace {

const std::string kParameters = std::string(driver::kServiceKey) + "\\Parameters";

}  // namespace

DriverRig::DriverRig(const std::string& adapter_settings)
    : ChassisRig(std::string(sim::bit3::kRow),
                 [adapter_settings](platform::Kernel& kernel, FarSide& far) {
                     kernel.registry().set_value(kParameters, "SlaveRamBase",
                                                 platform::RegValue::dword(static_cast<std::uint32_t>(kSlaveRamBase)));
                     kernel.registry().set_value(
                         kParameters, "SlaveRamLength",
                         platform::RegValue::dword(static_cast<std::uint32_t>(kSlaveRamLength)));
                     auto m = std::make_unique<transfer::testing::ChassisMachine<sim::bit3::Chassis>>(
                         kernel, test_chassis(kernel.clock(), adapter_settings));
                     far.bus = &m->chassis.bus();
                     far.master = m->chassis.adapter().master().id();
                     for (const char* name : {"a16-memory", "a24-memory", "a32-memory", "user-memory"})
                         far.boards.push_back(m->chassis.memory(name));
                     return m;
                 }),
      slaves_(slave::install(system().dispatch, system().driver)),
      events_(events::install(system().dispatch, system().driver)),
      remote_(std::make_unique<sim::vme::RemoteMaster>(bus(), "remote")) {
    EXPECT_NE(state_of(system().driver.vendor_context()), nullptr) << "the Bit3 back-end did not come up";
    settle();  // the remote card's reset ends, the interrupts go on
}

DriverRig::~DriverRig() {
    remote_.reset();
    events_.reset();
    slaves_.reset();
}

Bit3State& DriverRig::state() { return *state_of(system().driver.vendor_context()); }

void DriverRig::deliver() {
    system().hal.interrupt_controller().wait_idle();
    system().kernel.dpcs().drain();
}

void DriverRig::settle() {
    system().kernel.advance_and_run(kStatusPeriod);
    deliver();
}

void DriverRig::cause_bus_error() {
    VendorContext& ctx = system().driver.vendor_context();
    std::vector<std::byte> data(4);
    ctx.ops().Vendor_Transfer(ctx, VmeTransfer{false, 0, data}, master_range(grammar::VmeSpace::a32, 0, 4), 0);
}

transfer::testing::RigMaker driver_rig() {
    return {"BIT3", [] { return std::unique_ptr<transfer::testing::TransferRig>(std::make_unique<DriverRig>()); }};
}

slave::testing::SlaveRigMaker driver_slave_rig() {
    return {"BIT3", [] { return std::unique_ptr<slave::testing::SlaveBusRig>(std::make_unique<DriverRig>()); }};
}

events::testing::EventRigMaker driver_event_rig() {
    return {"BIT3", [] { return std::unique_ptr<events::testing::EventBusRig>(std::make_unique<DriverRig>()); }};
}

}  // namespace tarnwick::backends::bit3::testing
