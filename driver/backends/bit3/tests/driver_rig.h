#pragma once
// The BIT3 row through the whole driver: the real driver with this back-end
// on the row's simulated chassis (memory boards at A16 0-FFFh, A24
// 0-FFFFFh, A32 8000h-507FFFh, user AM 100000h-10FFFFh), with the slave and
// event kinds installed and 1 MB of slave RAM above the operating system's
// memory; the far side is what those boards hold, the cycle log of the
// remote card's master, and another master on the backplane.  The shared
// transfer, slave file and event file tests run on it.

#include <memory>
#include <string>

#include "driver/backends/bit3/state.h"
#include "driver/events/events.h"
#include "driver/events/tests/event_cases.h"
#include "driver/slave/slave_files.h"
#include "driver/slave/tests/slave_cases.h"
#include "driver/transfer/tests/chassis_rig.h"
#include "sim/bit3/chassis.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::bit3::testing {

inline constexpr std::uint64_t kSlaveRamBase = 0xC000000;  // 192 MB: above the OS memory
inline constexpr std::uint64_t kSlaveRamLength = 0x100000;

class DriverRig final : public transfer::testing::ChassisRig,
                        public slave::testing::SlaveBusRig,
                        public events::testing::EventBusRig {
public:
    explicit DriverRig(const std::string& adapter_settings = "");
    ~DriverRig() override;

    transfer::testing::TestSystem& system() override { return ChassisRig::system(); }
    sim::vme::Master& far_master() override { return *remote_; }
    // Inside the remote card's VME window onto PC memory (B3_PCIWIN_LOW).
    std::uint64_t a32_offer_base() override { return 0x80000000; }
    sim::vme::Backplane& backplane() override { return bus(); }
    // Lets the machine's interrupt thread deliver what is pending and the
    // DPCs it queued run.
    void deliver() override;
    // A file transfer's read of A32 address 0, where nothing answers.
    void cause_bus_error() override;
    // Advances the clock by the status timer's period and runs what it
    // queued.
    void settle();

    Bit3State& state();
    sim::bit3::Chassis& chassis() { return chassis_as<sim::bit3::Chassis>(); }
    sim::bit3::Bit3Adapter& adapter() { return chassis().adapter(); }
    sim::vme::Backplane& bus() { return chassis().bus(); }
    sim::vme::RemoteMaster& remote() { return *remote_; }

private:
    std::shared_ptr<slave::SlaveFiles> slaves_;
    std::unique_ptr<events::Events> events_;
    std::unique_ptr<sim::vme::RemoteMaster> remote_;
};

transfer::testing::RigMaker driver_rig();
slave::testing::SlaveRigMaker driver_slave_rig();
events::testing::EventRigMaker driver_event_rig();

}  // namespace tarnwick::backends::bit3::testing
