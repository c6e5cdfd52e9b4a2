// What the chassis tool reaches of a simulated chassis: its interrupters,
// another master's cycles, the utility lines, injected faults, the bus
// trace and the far side's view of VME memory.  A chassis without a
// backplane has none of these; parts a chassis lacks (an interrupter,
// another master) are made for the tool when it first needs them.
//
//   sim::chassis::ChassisControl control(machine);
//   control.interrupter(3).raise(3, 0x42);
//   auto value = control.remote_read(vme::Space::A32, 0x8000, vme::Width::D32);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/interrupter_device.h"
#include "sim/chassis/remote_master_device.h"
#include "sim/device.h"
#include "sim/machine.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::sim::chassis {

class ChassisControl {
public:
    explicit ChassisControl(Machine& machine);
    ~ChassisControl();
    ChassisControl(const ChassisControl&) = delete;
    ChassisControl& operator=(const ChassisControl&) = delete;

    // Whether the machine has a backplane at all; every other call needs one.
    bool has_bus() const { return backplane_ != nullptr; }
    vme::Backplane& bus() { return backplane_->bus(); }

    // The interrupter set to raise `level`, else the chassis' first one,
    // else one made for the tool.
    InterrupterDevice& interrupter(int level);

    // One cycle of the other master (without `am`: the space's data code, or
    // its MBLT code for D64, a one-beat block); the value is big-endian over
    // the width's bytes.  A D64 cycle where the space has no MBLT code is
    // refused as illegal.
    vme::Result remote_read(vme::Space space, uint64_t address, vme::Width width,
                            std::optional<uint8_t> am = std::nullopt);
    vme::Result remote_write(vme::Space space, uint64_t address, vme::Width width, uint64_t value,
                             std::optional<uint8_t> am = std::nullopt);
    // The other master holds the bus for `duration` of machine time.
    bool hog(vme::Nanoseconds duration);
    // Bytes of VME memory read or written by the other master (the widest
    // single cycles the alignment allows, up to D32); stops at the first
    // cycle that fails and says how far it got in Result::bytes.
    vme::Result read_memory(vme::Space space, uint64_t address, std::span<std::byte> out);
    vme::Result write_memory(vme::Space space, uint64_t address, std::span<const std::byte> in);

    // SYSFAIL and ACFAIL as another board drives them.
    void drive_line(vme::Line line, bool asserted);
    bool line_driven(vme::Line line) const;

    // Faults the devices offer (with the device's name before each), and
    // injecting one by name (false for a name no device offers).
    std::vector<InjectableFaults::Fault> device_faults() const;
    bool inject(std::string_view name);

    // A trace of the bus cycles: the cycle log is on while any trace lives
    // (and back as it was after the last); poll() gives the cycles since the
    // last poll and how many the log lost meanwhile.
    class Trace {
    public:
        ~Trace();
        std::vector<vme::LogEntry> poll(uint64_t& missed);

    private:
        friend class ChassisControl;
        explicit Trace(ChassisControl& control);
        ChassisControl& control_;
        uint64_t next_;
    };
    std::unique_ptr<Trace> trace();

    // The chassis in a few lines: the backplane, the memory boards, the
    // interrupters, other masters and the faults on offer.
    std::string describe() const;

private:
    RemoteMasterDevice& remote();

    Machine& machine_;
    BackplaneDevice* backplane_ = nullptr;
    std::vector<std::pair<std::string, InterrupterDevice*>> interrupters_;
    std::vector<std::pair<std::string, RemoteMasterDevice*>> remotes_;
    std::vector<std::pair<std::string, MemoryDevice*>> memories_;
    std::vector<std::pair<std::string, InjectableFaults*>> faulty_;
    mutable std::mutex mutex_;
    std::unique_ptr<InterrupterDevice> own_interrupter_;
    std::unique_ptr<RemoteMasterDevice> own_remote_;
    std::unique_ptr<vme::LineDriver> sysfail_, acfail_;
    int traces_ = 0;
    bool log_was_on_ = false;
};

}  // namespace tarnwick::sim::chassis
