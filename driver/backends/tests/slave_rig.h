#pragma once
// Slave files on a bridge board: the real driver with the row's back-end
// on the simulated chassis of its CPU model row, the slave kind handler
// installed, 1 MB of slave RAM above the operating system's memory, and a
// remote master on the chassis backplane that reaches what the files offer
// (the far master of the shared slave file tests, slave_bus_rig.h).
// Each bridge's tests give the chassis (and may read their chip through
// chassis<T>()).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/slave/assignments.h"
#include "driver/slave/slave_files.h"
#include "driver/slave/tests/slave_bus_rig.h"
#include "driver/transfer/tests/chassis_rig.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::testing {

inline constexpr std::uint64_t kBridgeSlaveRamBase = 0xC000000;  // 192 MB: above the OS memory
inline constexpr std::uint64_t kBridgeSlaveRamLength = 0x100000;

class SlaveRig : public slave::testing::SlaveBusRig {
public:
    // Makes the row's machine and names its backplane.
    using MakeMachine =
        std::function<std::unique_ptr<transfer::testing::TestMachine>(platform::Kernel&, sim::vme::Backplane*& bus)>;
    SlaveRig(std::string row, MakeMachine make);
    // The row's chassis built by `build` on the kernel's clock.
    template <class Chassis>
    static MakeMachine chassis_of(std::function<Chassis(platform::Clock&)> build) {
        return [build](platform::Kernel& kernel, sim::vme::Backplane*& bus) {
            auto m = std::make_unique<transfer::testing::ChassisMachine<Chassis>>(kernel, build(kernel.clock()));
            bus = &m->chassis.bus();
            return std::unique_ptr<transfer::testing::TestMachine>(std::move(m));
        };
    }
    ~SlaveRig() override;
    SlaveRig(const SlaveRig&) = delete;
    SlaveRig& operator=(const SlaveRig&) = delete;

    // Opens on the main device as a user-mode caller (or a kernel client).
    platform::NTSTATUS open(std::string_view name, std::shared_ptr<platform::FileObject>& f, bool kernel = false);
    void close(std::shared_ptr<platform::FileObject>& f) { sys_->close(f); }
    std::string read(const std::shared_ptr<platform::FileObject>& f, std::int64_t offset, std::size_t n);
    void write(const std::shared_ptr<platform::FileObject>& f, std::int64_t offset, std::string_view text);
    // Whether one byte cycle of the far master there is answered.
    bool reaches(std::uint8_t am, std::uint64_t address) {
        bool ok = false;
        remote_read(am, address, 1, &ok);
        return ok;
    }
    bool said(std::string_view text) const;
    std::uint32_t control(std::uint32_t code, std::uint32_t arg = 0);
    VendorContext& ctx() { return sys_->driver.vendor_context(); }
    const VendorOps& ops() { return sys_->driver.vendor_ops(); }

    sim::vme::Backplane& bus() { return *bus_; }
    transfer::testing::TestSystem& system() override { return *sys_; }
    sim::vme::Master& far_master() override { return *remote_; }
    std::uint64_t a32_offer_base() override { return 0x20000000; }
    template <class Chassis>
    Chassis& chassis() {
        return dynamic_cast<transfer::testing::ChassisMachine<Chassis>&>(*machine_).chassis;
    }

private:
    transfer::testing::TestMachine* machine_ = nullptr;
    sim::vme::Backplane* bus_ = nullptr;
    std::unique_ptr<transfer::testing::TestSystem> sys_;
    std::shared_ptr<slave::SlaveFiles> files_;
    std::unique_ptr<sim::vme::RemoteMaster> remote_;
};

// One row's slave rig for the bridge bodies.
struct BridgeSlaveRigMaker {
    std::string name;
    std::function<std::unique_ptr<SlaveRig>()> make;
};
inline std::string bridge_slave_rig_name(const ::testing::TestParamInfo<BridgeSlaveRigMaker>& info) {
    return info.param.name;
}
inline void PrintTo(const BridgeSlaveRigMaker& maker, std::ostream* os) { *os << maker.name; }

}  // namespace tarnwick::backends::testing
