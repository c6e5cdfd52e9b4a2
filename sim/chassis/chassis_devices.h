// The VME parts of a chassis as devices of a machine description, whatever
// bridge the processor board carries: the backplane, memory boards,
// interrupter modules and another master.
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
//   [device irq3]
//   kind = vme-interrupter    # docs/chassis-tool.md lists its settings
//
//   [device remote]
//   kind = vme-remote-master
//
// A device names its backplane with `backplane = NAME` (default: the device
// called vme); the backplane's section comes first.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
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

// The backplane a device section names (`backplane`, default vme); fails the
// section when there is none.
BackplaneDevice& backplane_of(Machine& machine, SectionReader& settings);
// A `space` setting: A16, A24, A32, A64 or user.
vme::Space read_space(SectionReader& settings, std::string_view key = "space");

// Adds vme-backplane, vme-memory, vme-interrupter and vme-remote-master to
// `kinds`; backplanes run on `clock`, with the cycle log on or off as their
// `log` setting says, else as `cycle_log` (the daemon's machines keep it
// off: with it on, every cycle is recorded one by one).
void add_chassis_kinds(DeviceKinds& kinds, platform::Clock& clock, bool cycle_log = true);

}  // namespace tarnwick::sim::chassis
