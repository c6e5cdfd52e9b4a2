// The VME parts of a machine description that do not depend on the bridge:
// the backplane and memory boards as devices of the machine, their kinds,
// and the handles a test or the daemon keeps on a built chassis.
//
//   [device vme]
//   kind = vme-backplane
//   bus_timeout = 64          # microseconds, until a system controller sets it
//
//   [device a32-memory]
//   kind = vme-memory
//   space = A32               # A16, A24, A32, A64 or user
//   base = 0x8000
//   size = 1M
//
// A memory board or a processor board names its backplane with
// `backplane = NAME` (default: the device called vme); the backplane's
// section comes first.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::sim {

// Plain VME memory behind a bridge window, for mapping it at memory speed:
// given a code, a VME address and a length, the host bytes of a memory board
// that answers all of them.  Accesses through such a view bypass the bus (no
// cycle log, no timing).
using DirectMemory = std::function<std::optional<hal::RamView>(uint8_t am, uint64_t vme_address, uint64_t length)>;

// A backplane and the memory boards on it (for direct views of them).
class ChassisBus {
public:
    ChassisBus(platform::Clock& clock, vme::Backplane::Options options) : bus(clock, options) {}
    vme::Backplane bus;

    void add(vme::MemoryBoard& board);
    void remove(vme::MemoryBoard& board);
    // The host bytes of a writable board that answers `am` over the whole range.
    std::optional<hal::RamView> direct_view(uint8_t am, uint64_t address, uint64_t length);

private:
    std::mutex mutex_;
    std::vector<vme::MemoryBoard*> memories_;
};

// A backplane as a device of the machine.
class BackplaneDevice final : public Device {
public:
    BackplaneDevice(platform::Clock& clock, vme::Backplane::Options options)
        : chassis_(std::make_shared<ChassisBus>(clock, options)) {}
    vme::Backplane& bus() { return chassis_->bus; }
    // The backplane, kept alive by its users.
    std::shared_ptr<vme::Backplane> shared() const { return {chassis_, &chassis_->bus}; }
    const std::shared_ptr<ChassisBus>& chassis() const { return chassis_; }
    // Direct views of this backplane's memory boards, for a bridge model.
    DirectMemory direct_memory() const;

private:
    std::shared_ptr<ChassisBus> chassis_;
};

// A VME memory board as a device of the machine.
class MemoryDevice final : public Device {
public:
    MemoryDevice(std::shared_ptr<ChassisBus> chassis, vme::MemoryOptions options)
        : chassis_(std::move(chassis)), board_(std::make_unique<vme::MemoryBoard>(chassis_->bus, std::move(options))) {
        chassis_->add(*board_);
    }
    ~MemoryDevice() override { chassis_->remove(*board_); }
    vme::MemoryBoard& board() { return *board_; }

private:
    std::shared_ptr<ChassisBus> chassis_;  // first: destroyed last
    std::unique_ptr<vme::MemoryBoard> board_;
};

// Adds the vme-backplane and vme-memory kinds; backplanes run on `clock`.
void add_vme_kinds(DeviceKinds& kinds, platform::Clock& clock);

// The backplane a device section names (`backplane = NAME`, default vme);
// fails the section when there is none before it.
BackplaneDevice& backplane_of(Machine& machine, SectionReader& settings);

// A built machine with handles on its chassis parts: the backplane (the
// device called vme) and the processor board (the device called board).
template <class Board>
struct ChassisParts {
    std::unique_ptr<Machine> machine;
    BackplaneDevice* backplane = nullptr;
    Board* board = nullptr;
    vme::Backplane& bus() const { return backplane->bus(); }
    // A memory board by its device name (null if there is none).
    vme::MemoryBoard* memory(std::string_view name) const {
        auto* dev = dynamic_cast<MemoryDevice*>(machine->find_device(name));
        return dev ? &dev->board() : nullptr;
    }
};

// Builds a machine from description text and finds its parts (throws
// DescriptionError).
template <class Board>
void build_chassis_parts(ChassisParts<Board>& parts, std::string_view description, const DeviceKinds& kinds,
                         std::string_view source) {
    parts.machine = Machine::build(parse_description(description, source), kinds);
    parts.backplane = dynamic_cast<BackplaneDevice*>(parts.machine->find_device("vme"));
    parts.board = dynamic_cast<Board*>(parts.machine->find_device("board"));
}

}  // namespace tarnwick::sim
