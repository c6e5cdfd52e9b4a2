// The parts of a simulated VME chassis that do not depend on the bridge:
// the backplane and memory boards as devices of the machine, their
// description kinds, and the description text of the PC the bridge sits in.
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
// A device on a backplane names it with `backplane = NAME` (default: the
// device called vme); the backplane's section comes first.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Adds vme-backplane and vme-memory to a set of kinds; backplanes run on `clock`.
void add_vme_kinds(DeviceKinds& kinds, platform::Clock& clock);

// For a device's factory: the backplane its `backplane` setting names.
BackplaneDevice& backplane_of(Machine& machine, SectionReader& settings);

// A memory board by its device name (null if there is none).
vme::MemoryBoard* find_memory(const Machine& machine, std::string_view name);

// The PC around a bridge: the [machine] section and the devices every board
// has (host bridge, video memory, BIOS, the interrupt controllers and the
// chipset range at the top, leaving FED00000h-FEDFFFFFh free).
struct PcDescription {
    std::string name;
    std::string cpu_model;
    bool small_memory = false;    // 64 MB (48 MB the operating system's) instead of 256 MB
    bool bios_signature = false;  // the BIOS carries the word 3556h at F0000h
};
std::string pc_description(const PcDescription& pc);

// The memory boards of the built-in chassis, where the examples and the
// checkout program look: A16 0..FFFh, A24 0..FFFFFh, A32 8000h..107FFFh.
// A32 address 0 is empty (a bus error).
std::string default_memories();

}  // namespace tarnwick::sim::chassis
