#include "driver/backends/bit3/tests/driver_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/backends/bit3/tests/fixture.h"
#include "platform/hal/resource_map.h"

namespace tarnwick::backends::bit3::testing {
namespace {

using grammar::VmeSpace;
using transfer::testing::SeenCycle;

class ChassisMachine final : public transfer::testing::TestMachine {
public:
    ChassisMachine(platform::Kernel& kernel, const std::string& settings)
        : chassis(test_chassis(kernel.clock(), settings)), map_(kernel.registry()) {
        EXPECT_EQ(map_.publish_machine(*chassis.machine), platform::STATUS_SUCCESS);
    }
    hal::Machine& machine() override { return *chassis.machine; }
    hal::ResourceMap* resource_map() override { return &map_; }

    sim::bit3::Chassis chassis;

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
const std::string kParameters = std::string(driver::kServiceKey) + "\\Parameters";

}  // namespace

DriverRig::DriverRig(const std::string& adapter_settings) {
    transfer::testing::SystemOptions o;
    o.model = std::string(sim::bit3::kRow);
    o.rows = {};  // the CPU model table
    o.machine = [this, adapter_settings](platform::Kernel& kernel) {
        kernel.registry().set_value(kParameters, "SlaveRamBase",
                                    platform::RegValue::dword(static_cast<std::uint32_t>(kSlaveRamBase)));
        kernel.registry().set_value(kParameters, "SlaveRamLength",
                                    platform::RegValue::dword(static_cast<std::uint32_t>(kSlaveRamLength)));
        auto m = std::make_unique<ChassisMachine>(kernel, adapter_settings);
        chassis_ = &m->chassis;
        return m;
    };
    sys_ = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    slaves_ = slave::install(sys_->dispatch, sys_->driver);
    events_ = events::install(sys_->dispatch, sys_->driver);
    EXPECT_NE(state_of(sys_->driver.vendor_context()), nullptr) << "the Bit3 back-end did not come up";
    remote_ = std::make_unique<sim::vme::RemoteMaster>(chassis_->bus(), "remote");
    settle();  // the remote card's reset ends, the interrupts go on
}

DriverRig::~DriverRig() {
    remote_.reset();
    events_.reset();
    slaves_.reset();
    sys_.reset();
}

Bit3State& DriverRig::state() { return *state_of(sys_->driver.vendor_context()); }

void DriverRig::deliver() {
    sys_->hal.interrupt_controller().wait_idle();
    sys_->kernel.dpcs().drain();
}

void DriverRig::cause_bus_error() {
    backends::VendorContext& ctx = sys_->driver.vendor_context();
    std::vector<std::byte> data(4);
    grammar::MasterPart m;
    m.space = VmeSpace::a32;
    m.length = 4;
    m.end = 3;
    m.width = grammar::TransferWidth::d32;
    ctx.ops().Vendor_Transfer(ctx, backends::VmeTransfer{false, 0, data}, m, 0);
}

void DriverRig::settle() {
    sys_->kernel.advance_and_run(kStatusPeriod);
    deliver();
}

std::span<std::byte> DriverRig::board_bytes(VmeSpace space, std::uint64_t address, std::size_t n) {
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

void DriverRig::fill(VmeSpace space, std::uint64_t address, std::span<const std::uint8_t> bytes) {
    const auto at = board_bytes(space, address, bytes.size());
    if (!at.empty()) std::memcpy(at.data(), bytes.data(), at.size());
}

std::vector<std::uint8_t> DriverRig::bytes(VmeSpace space, std::uint64_t address, std::size_t n) {
    const auto at = board_bytes(space, address, n);
    const auto* first = reinterpret_cast<const std::uint8_t*>(at.data());
    return {first, first + at.size()};
}

// The boards end where nothing else answers: just before a board's end the
// range runs into empty space; with nothing good the start is empty space
// itself (A32 0 lies below the A32 board).
std::uint64_t DriverRig::bus_error_after(VmeSpace space, std::uint64_t good) {
    if (space == VmeSpace::a32 && good == 0) return 0;
    for (const char* name : kBoards) {
        sim::vme::MemoryBoard* board = chassis_->memory(name);
        if (board && board->options().space == sim_space(space)) return board->options().base + board->size() - good;
    }
    ADD_FAILURE() << "no memory board in space " << static_cast<int>(space);
    return 0;
}

void DriverRig::clear_cycles() { chassis_->bus().clear_log(); }

std::optional<std::vector<SeenCycle>> DriverRig::cycles() {
    std::vector<SeenCycle> seen;
    const std::uint32_t ours = chassis_->adapter().master().id();
    for (const sim::vme::LogEntry& e : chassis_->bus().log()) {
        if (e.master != ours || e.kind == sim::vme::CycleKind::Acknowledge) continue;
        seen.push_back({e.am, sim::vme::bytes_of(e.width), e.direction == sim::vme::Direction::Write, e.address, e.size,
                        e.status == sim::vme::Status::Ok});
    }
    return seen;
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
