#include "driver/transfer/tests/chassis_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarnwick::transfer::testing {
namespace {

using grammar::VmeSpace;

sim::vme::Space sim_space(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16: return sim::vme::Space::A16;
        case VmeSpace::a24: return sim::vme::Space::A24;
        case VmeSpace::user_am: return sim::vme::Space::User;
        default: return sim::vme::Space::A32;
    }
}

}  // namespace

ChassisRig::ChassisRig(std::string model, Build build) {
    SystemOptions o;
    o.model = std::move(model);
    o.rows = {};  // the CPU model table
    o.machine = [this, build = std::move(build)](platform::Kernel& kernel) {
        auto m = build(kernel, far_);
        machine_ = m.get();
        return m;
    };
    sys_ = std::make_unique<TestSystem>(std::move(o));
    EXPECT_NE(sys_->driver.current_model(), nullptr);
}

ChassisRig::~ChassisRig() = default;

std::span<std::byte> ChassisRig::board_bytes(VmeSpace space, std::uint64_t address, std::size_t n) {
    for (sim::vme::MemoryBoard* board : far_.boards) {
        if (!board || board->options().space != sim_space(space)) continue;
        const std::uint64_t base = board->options().base;
        if (address >= base && address + n <= base + board->size())
            return board->bytes().subspan(static_cast<std::size_t>(address - base), n);
    }
    ADD_FAILURE() << "no memory board holds " << n << " bytes at " << std::hex << address;
    return {};
}

void ChassisRig::fill(VmeSpace space, std::uint64_t address, std::span<const std::uint8_t> bytes) {
    const auto at = board_bytes(space, address, bytes.size());
    if (!at.empty()) std::memcpy(at.data(), bytes.data(), at.size());
}

std::vector<std::uint8_t> ChassisRig::bytes(VmeSpace space, std::uint64_t address, std::size_t n) {
    const auto at = board_bytes(space, address, n);
    const auto* first = reinterpret_cast<const std::uint8_t*>(at.data());
    return {first, first + at.size()};
}

// The boards end where nothing else answers: just before a board's end the
// range runs into empty space; with nothing good the start is empty space
// itself (A32 0 lies below the A32 board).
std::uint64_t ChassisRig::bus_error_after(VmeSpace space, std::uint64_t good) {
    if (space == VmeSpace::a32 && good == 0) return 0;
    for (sim::vme::MemoryBoard* board : far_.boards)
        if (board && board->options().space == sim_space(space)) return board->options().base + board->size() - good;
    ADD_FAILURE() << "no memory board in space " << static_cast<int>(space);
    return 0;
}

void ChassisRig::clear_cycles() { far_.bus->clear_log(); }

std::optional<std::vector<SeenCycle>> ChassisRig::cycles() {
    std::vector<SeenCycle> seen;
    for (const sim::vme::LogEntry& e : far_.bus->log()) {
        if (e.master != far_.master || e.kind == sim::vme::CycleKind::Acknowledge) continue;
        seen.push_back({e.am, sim::vme::bytes_of(e.width), e.direction == sim::vme::Direction::Write, e.address, e.size,
                        e.status == sim::vme::Status::Ok});
    }
    return seen;
}

}  // namespace tarnwick::transfer::testing
