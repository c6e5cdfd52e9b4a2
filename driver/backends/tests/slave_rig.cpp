#include "driver/backends/tests/slave_rig.h"

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace tarnwick::backends::testing {

using namespace platform;

namespace {
const std::string kParameters = std::string(driver::kServiceKey) + "\\Parameters";
}  // namespace

SlaveRig::SlaveRig(std::string row, MakeMachine make) {
    transfer::testing::SystemOptions o;
    o.model = row;
    o.rows = {};
    o.machine = [this, make = std::move(make)](Kernel& kernel) -> std::unique_ptr<transfer::testing::TestMachine> {
        kernel.registry().set_value(kParameters, "SlaveRamBase",
                                    RegValue::dword(static_cast<std::uint32_t>(kBridgeSlaveRamBase)));
        kernel.registry().set_value(kParameters, "SlaveRamLength",
                                    RegValue::dword(static_cast<std::uint32_t>(kBridgeSlaveRamLength)));
        std::unique_ptr<transfer::testing::TestMachine> m = make(kernel, bus_);
        machine_ = m.get();
        return m;
    };
    sys_ = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    files_ = slave::install(sys_->dispatch, sys_->driver);
    EXPECT_NE(sys_->driver.vendor_context().state, nullptr) << "the bridge back-end did not come up on " << row;
    remote_ = std::make_unique<sim::vme::RemoteMaster>(*bus_, "remote");
}

SlaveRig::~SlaveRig() {
    remote_.reset();
    files_.reset();
    sys_.reset();
}

NTSTATUS SlaveRig::open(std::string_view name, std::shared_ptr<FileObject>& f, bool kernel) {
    return sys_->open_main(name, f, {}, kernel);
}

std::string SlaveRig::read(const std::shared_ptr<FileObject>& f, std::int64_t offset, std::size_t n) {
    std::string got;
    EXPECT_EQ(sys_->read(f, n, offset, got), STATUS_SUCCESS);
    return got;
}

void SlaveRig::write(const std::shared_ptr<FileObject>& f, std::int64_t offset, std::string_view text) {
    EXPECT_EQ(sys_->write(f, text, offset), STATUS_SUCCESS);
}

bool SlaveRig::said(std::string_view text) const { return sys_->said_text(text); }

std::uint32_t SlaveRig::control(std::uint32_t code, std::uint32_t arg) {
    std::uint32_t value = 0;
    EXPECT_EQ(ops().Vendor_Control(ctx(), code, arg, &value), STATUS_SUCCESS);
    return value;
}

}  // namespace tarnwick::backends::testing
