#include "driver/backends/universe/tests/dispatch_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/backends/universe/tests/fixture.h"
#include "platform/hal/resource_map.h"

namespace tarnwick::backends::universe::testing {
namespace {

using grammar::VmeSpace;
using transfer::testing::SeenCycle;

// The chassis as the test system's machine, with the resource map the
// back-end's claims go to.
class ChassisMachine final : public transfer::testing::TestMachine {
public:
    ChassisMachine(platform::Kernel& kernel, std::string_view row)
        : chassis(test_chassis(row, kernel.clock())), map_(kernel.registry()) {
        EXPECT_EQ(map_.publish_machine(*chassis.machine), platform::STATUS_SUCCESS);
    }
    hal::Machine& machine() override { return *chassis.machine; }
    hal::ResourceMap* resource_map() override { return &map_; }

    sim::universe::Chassis chassis;

private:
    hal::ResourceMap map_;
};

sim::vme::Space sim_space(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16: return sim::vme::Space::A16;
        case VmeSpace::a24: return sim::vme::Space::A24;
        case VmeSpace::user_am: return sim::vme::Space::User;
        default: return sim::vme::Space::A32;
    }
}

constexpr const char* kBoards[] = {"a16-memory", "a24-memory", "a32-memory", "user-memory"};

}  // namespace

BridgeRig::BridgeRig(std::string row) {
    transfer::testing::SystemOptions o;
    o.model = row;
    o.rows = {};  // the CPU model table, whose bridge rows now run this back-end
    o.machine = [this, row](platform::Kernel& kernel) {
        auto m = std::make_unique<ChassisMachine>(kernel, row);
        chassis_ = &m->chassis;
        return m;
    };
    sys_ = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    EXPECT_NE(sys_->driver.current_model(), nullptr);
    EXPECT_NE(state_of(sys_->driver.vendor_context()), nullptr) << "the bridge back-end did not come up on " << row;
}

BridgeRig::~BridgeRig() = default;

std::span<std::byte> BridgeRig::board_bytes(VmeSpace space, std::uint64_t address, std::size_t n) {
    for (const char* name : kBoards) {
        sim::vme::MemoryBoard* board = chassis_->memory(name);
        if (!board || board->options().space != sim_space(space)) continue;
        const std::uint64_t base = board->options().base;
        if (address >= base && address + n <= base + board->size())
            return board->bytes().subspan(static_cast<std::size_t>(address - base), n);
    }
    ADD_FAILURE() << "no memory board holds " << n << " bytes at " << std::hex << address;
    return {};
}

void BridgeRig::fill(VmeSpace space, std::uint64_t address, std::span<const std::uint8_t> bytes) {
    const auto at = board_bytes(space, address, bytes.size());
    if (!at.empty()) std::memcpy(at.data(), bytes.data(), at.size());
}

std::vector<std::uint8_t> BridgeRig::bytes(VmeSpace space, std::uint64_t address, std::size_t n) {
    const auto at = board_bytes(space, address, n);
    const auto* first = reinterpret_cast<const std::uint8_t*>(at.data());
    return {first, first + at.size()};
}

// The boards end where nothing else answers: just before a board's end the
// range runs into empty space; with nothing good the start is empty space
// itself (A32 0 lies below the A32 board).
std::uint64_t BridgeRig::bus_error_after(VmeSpace space, std::uint64_t good) {
    if (space == VmeSpace::a32 && good == 0) return 0;
    for (const char* name : kBoards) {
        sim::vme::MemoryBoard* board = chassis_->memory(name);
        if (board && board->options().space == sim_space(space)) return board->options().base + board->size() - good;
    }
    ADD_FAILURE() << "no memory board in space " << static_cast<int>(space);
    return 0;
}

void BridgeRig::clear_cycles() { chassis_->bus().clear_log(); }

std::optional<std::vector<SeenCycle>> BridgeRig::cycles() {
    std::vector<SeenCycle> seen;
    const std::uint32_t ours = chassis_->chip().master().id();
    for (const sim::vme::LogEntry& e : chassis_->bus().log()) {
        if (e.master != ours || e.kind == sim::vme::CycleKind::Acknowledge) continue;
        seen.push_back({e.am, sim::vme::bytes_of(e.width), e.direction == sim::vme::Direction::Write, e.address, e.size,
                        e.status == sim::vme::Status::Ok});
    }
    return seen;
}

transfer::testing::RigMaker bridge_rig(std::string row) {
    return {row, [row] { return std::unique_ptr<transfer::testing::TransferRig>(std::make_unique<BridgeRig>(row)); }};
}

}  // namespace tarnwick::backends::universe::testing
