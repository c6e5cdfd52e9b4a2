#pragma once
// The shared transfer tests' rig on a simulated chassis: the real driver
// loaded with a bridge row on the chassis' machine; the far side is what
// the memory boards on its backplane hold and the cycle log of the bridge's
// own master.  Each back-end's rig builds its chassis and names the boards
// and the master.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/transfer/tests/transfer_rig.h"
#include "platform/hal/resource_map.h"
#include "sim/vme/backplane.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::transfer::testing {

// A simulated chassis as a test system's machine, with the resource map
// the back-end claims in published for it.
template <class Chassis>
class ChassisMachine final : public TestMachine {
public:
    ChassisMachine(platform::Kernel& kernel, Chassis built) : chassis(std::move(built)), map_(kernel.registry()) {
        EXPECT_EQ(map_.publish_machine(*chassis.machine), platform::STATUS_SUCCESS);
    }
    hal::Machine& machine() override { return *chassis.machine; }
    hal::ResourceMap* resource_map() override { return &map_; }

    Chassis chassis;

private:
    hal::ResourceMap map_;
};

class ChassisRig : public TransferRig {
public:
    // What the far side is read from.
    struct FarSide {
        sim::vme::Backplane* bus = nullptr;
        std::vector<sim::vme::MemoryBoard*> boards;
        std::uint32_t master = 0;  // the bridge's own master on the bus
    };
    using Build = std::function<std::unique_ptr<TestMachine>(platform::Kernel& kernel, FarSide& far)>;

    // Loads the driver with CPU model `model` on the machine `build` makes.
    ChassisRig(std::string model, Build build);
    ~ChassisRig() override;

    TestSystem& system() override { return *sys_; }
    void fill(grammar::VmeSpace space, std::uint64_t address, std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> bytes(grammar::VmeSpace space, std::uint64_t address, std::size_t n) override;
    std::uint64_t bus_error_after(grammar::VmeSpace space, std::uint64_t good) override;
    void clear_cycles() override;
    std::optional<std::vector<SeenCycle>> cycles() override;

    // The chassis the rig was built on (its machine a ChassisMachine<Chassis>).
    template <class Chassis>
    Chassis& chassis_as() {
        return dynamic_cast<ChassisMachine<Chassis>&>(*machine_).chassis;
    }

private:
    // The board holding [address, address + n) of a space; fails the test
    // when there is none.
    std::span<std::byte> board_bytes(grammar::VmeSpace space, std::uint64_t address, std::size_t n);

    FarSide far_;
    TestMachine* machine_ = nullptr;
    std::unique_ptr<TestSystem> sys_;
};

}  // namespace tarnwick::transfer::testing
