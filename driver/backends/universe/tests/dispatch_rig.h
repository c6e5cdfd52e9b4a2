#pragma once
// The master transfer tests' system on a bridge board: the real driver with
// this back-end loaded on the simulated chassis of a CPU model row, memory
// boards on its backplane (A16 0-FFFh, A24 0-FFFFFh, A32 8000h-507FFFh, user
// AM 100000h-10FFFFh); the far side is what those boards hold and the cycle
// log of the chip's own master.

#include <memory>
#include <string>

#include "driver/transfer/tests/transfer_rig.h"
#include "sim/universe/chassis.h"

namespace tarnwick::backends::universe::testing {

class BridgeRig : public transfer::testing::TransferRig {
public:
    explicit BridgeRig(std::string row);
    ~BridgeRig() override;

    transfer::testing::TestSystem& system() override { return *sys_; }
    void fill(grammar::VmeSpace space, std::uint64_t address, std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> bytes(grammar::VmeSpace space, std::uint64_t address, std::size_t n) override;
    std::uint64_t bus_error_after(grammar::VmeSpace space, std::uint64_t good) override;
    void clear_cycles() override;
    std::optional<std::vector<transfer::testing::SeenCycle>> cycles() override;

    sim::universe::Chassis& chassis() { return *chassis_; }

private:
    // The board holding [address, address + n) of a space; fails the test
    // when there is none.
    std::span<std::byte> board_bytes(grammar::VmeSpace space, std::uint64_t address, std::size_t n);

    sim::universe::Chassis* chassis_ = nullptr;
    std::unique_ptr<transfer::testing::TestSystem> sys_;
};

// The rigs of the bridge rows the shared tests run on.
transfer::testing::RigMaker bridge_rig(std::string row);

}  // namespace tarnwick::backends::universe::testing
