// The VME side of a chassis as devices of the machine: the backplane and the
// memory boards on it, and the description kinds that make them.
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
// A memory board or processor board names its backplane with `backplane =
// NAME` (default: the device called vme); the backplane's section comes first.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "sim/device_kinds.h"
#include "sim/machine.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::sim::chassis {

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

// The backplane a board's section names (`backplane`, default vme); fails
// the section when there is none before it.
BackplaneDevice& backplane_of(Machine& machine, SectionReader& settings);

// The standard kinds plus vme-backplane and vme-memory; backplanes run on
// `clock`.  Each bridge's chassis adds its board kinds to these.
DeviceKinds vme_device_kinds(platform::Clock& clock);

// A built machine with handles on the parts every chassis has.
struct ChassisParts {
    std::unique_ptr<Machine> machine;
    BackplaneDevice* backplane = nullptr;  // the device called vme
    vme::Backplane& bus() const { return backplane->bus(); }
    // A memory board by its device name (null if there is none).
    vme::MemoryBoard* memory(std::string_view name) const;
};

// Builds a machine from description text with the given kinds (throws
// DescriptionError) and finds its backplane.
ChassisParts build_parts(std::string_view description, const DeviceKinds& kinds, std::string_view source);

}  // namespace tarnwick::sim::chassis
