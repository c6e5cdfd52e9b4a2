#include "driver/backends/universe/tests/slave_rig.h"

#include <gtest/gtest.h>

#include "driver/backends/universe/tests/fixture.h"
#include "driver/transfer/tests/chassis_rig.h"
#include "platform/hal/resource_map.h"
#include "platform/registry.h"

namespace tarnwick::backends::universe::testing {
namespace {

using namespace platform;

const std::string kParameters = std::string(driver::kServiceKey) + "\\Parameters";

}  // namespace

SlaveBridgeRig::SlaveBridgeRig(std::string row, sim::universe::ChassisOptions options) {
    transfer::testing::SystemOptions o;
    o.model = row;
    o.rows = {};
    o.machine = [this, row, options](Kernel& kernel) {
        kernel.registry().set_value(kParameters, "SlaveRamBase",
                                    RegValue::dword(static_cast<std::uint32_t>(kBridgeSlaveRamBase)));
        kernel.registry().set_value(kParameters, "SlaveRamLength",
                                    RegValue::dword(static_cast<std::uint32_t>(kBridgeSlaveRamLength)));
        auto m = std::make_unique<transfer::testing::ChassisMachine<sim::universe::Chassis>>(
            kernel, test_chassis(row, kernel.clock(), options));
        chassis_ = &m->chassis;
        return m;
    };
    sys_ = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    files_ = slave::install(sys_->dispatch, sys_->driver);
    EXPECT_NE(state_of(sys_->driver.vendor_context()), nullptr) << "the bridge back-end did not come up on " << row;
    remote_ = std::make_unique<sim::vme::RemoteMaster>(chassis_->bus(), "remote");
}

SlaveBridgeRig::~SlaveBridgeRig() {
    remote_.reset();
    files_.reset();
    sys_.reset();
}

NTSTATUS SlaveBridgeRig::open(std::string_view name, std::shared_ptr<FileObject>& f, bool kernel) {
    return sys_->open_main(name, f, {}, kernel);
}

std::string SlaveBridgeRig::read(const std::shared_ptr<FileObject>& f, std::int64_t offset, std::size_t n) {
    std::string got;
    EXPECT_EQ(sys_->read(f, n, offset, got), STATUS_SUCCESS);
    return got;
}

void SlaveBridgeRig::write(const std::shared_ptr<FileObject>& f, std::int64_t offset, std::string_view text) {
    EXPECT_EQ(sys_->write(f, text, offset), STATUS_SUCCESS);
}

bool SlaveBridgeRig::said(std::string_view text) const { return sys_->said_text(text); }

std::uint32_t SlaveBridgeRig::control(std::uint32_t code, std::uint32_t arg) {
    std::uint32_t value = 0;
    EXPECT_EQ(sys_->driver.vendor_ops().Vendor_Control(sys_->driver.vendor_context(), code, arg, &value),
              STATUS_SUCCESS);
    return value;
}

UniverseState& SlaveBridgeRig::state() { return *state_of(sys_->driver.vendor_context()); }

}  // namespace tarnwick::backends::universe::testing
