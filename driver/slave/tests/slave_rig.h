#pragma once
// A loaded driver with the slave handler installed, on a machine with RAM
// (and slave RAM set aside at its top), with the TESTSLAVE row's windows on
// a simulated backplane and a remote master on that bus.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/slave/assignments.h"
#include "driver/slave/slave_files.h"
#include "driver/slave/tests/ram_machine.h"
#include "driver/slave/tests/slave_bus_rig.h"
#include "driver/slave/tests/slave_row.h"
#include "driver/transfer/tests/test_system.h"
#include "sim/vme/backplane.h"
#include "sim/vme/master.h"

namespace tarnwick::slave::testing {

class Rig final : public SlaveBusRig {
public:
    explicit Rig(std::uint64_t slave_ram_length = kSlaveRamLength, std::uint64_t slave_ram_base = kSlaveRamBase);
    ~Rig() override;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Opens on the main device, as a user-mode caller or a kernel client.
    platform::NTSTATUS open(std::string_view name, std::shared_ptr<platform::FileObject>& f, bool kernel = false,
                            transfer::testing::User who = {});
    const grammar::SlavePart& part(const std::shared_ptr<platform::FileObject>& f);
    bool said(std::string_view text) const { return sys->said_text(text); }

    transfer::testing::TestSystem& system() override { return *sys; }
    sim::vme::Master& far_master() override { return *remote; }
    std::uint64_t a32_offer_base() override { return 0x20000000; }

    RamMachine* machine = nullptr;
    std::unique_ptr<transfer::testing::TestSystem> sys;
    std::shared_ptr<SlaveFiles> files;
    std::unique_ptr<sim::vme::Backplane> bus;
    std::unique_ptr<sim::vme::Master> remote;
};

}  // namespace tarnwick::slave::testing
