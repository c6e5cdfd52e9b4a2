#pragma once
// Slave files on a bridge board: the real driver with this back-end on the
// simulated chassis of a CPU model row, the slave kind handler installed,
// 1 MB of slave RAM above the operating system's memory, and a remote
// master on the chassis backplane that reaches what the files offer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/backends/universe/state.h"
#include "driver/slave/assignments.h"
#include "driver/slave/slave_files.h"
#include "driver/slave/tests/slave_bus_rig.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/universe/chassis.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::universe::testing {

inline constexpr std::uint64_t kBridgeSlaveRamBase = 0xC000000;  // 192 MB: above the OS memory
inline constexpr std::uint64_t kBridgeSlaveRamLength = 0x100000;

class SlaveBridgeRig final : public slave::testing::SlaveBusRig {
public:
    explicit SlaveBridgeRig(std::string row, sim::universe::ChassisOptions options = {});
    ~SlaveBridgeRig() override;
    SlaveBridgeRig(const SlaveBridgeRig&) = delete;
    SlaveBridgeRig& operator=(const SlaveBridgeRig&) = delete;

    // Opens on the main device as a user-mode caller (or a kernel client).
    platform::NTSTATUS open(std::string_view name, std::shared_ptr<platform::FileObject>& f, bool kernel = false);
    std::string read(const std::shared_ptr<platform::FileObject>& f, std::int64_t offset, std::size_t n);
    void write(const std::shared_ptr<platform::FileObject>& f, std::int64_t offset, std::string_view text);
    bool said(std::string_view text) const;
    std::uint32_t control(std::uint32_t code, std::uint32_t arg = 0);

    UniverseState& state();
    sim::universe::UniverseChip& chip() { return chassis_->chip(); }
    sim::vme::Backplane& bus() { return chassis_->bus(); }
    transfer::testing::TestSystem& system() override { return *sys_; }
    sim::vme::Master& far_master() override { return *remote_; }
    std::uint64_t a32_offer_base() override { return 0x20000000; }

private:
    sim::universe::Chassis* chassis_ = nullptr;
    std::unique_ptr<transfer::testing::TestSystem> sys_;
    std::shared_ptr<slave::SlaveFiles> files_;
    std::unique_ptr<sim::vme::RemoteMaster> remote_;
};

}  // namespace tarnwick::backends::universe::testing
