// Another master in the chassis, standing for a board the tests and the
// chassis tool drive: it reads and writes VME space (our slave windows
// included) and holds the bus.  A machine description may give it a script
// that runs from the start on its own thread:
//
//   [device remote]
//   kind = vme-remote-master
//   request_level = 3         # BR0..BR3
//   slot = 4                  # on the bus grant daisy chain
//   script = write A32 0x8000 0x12345678 D32; wait 10ms; read A24 0x10 D16; repeat
//
// Script steps, separated by ';': `write SPACE ADDRESS VALUE [WIDTH]`,
// `read SPACE ADDRESS [WIDTH]` (WIDTH D8, D16 or D32, default D32), `wait
// DURATION` (machine time, as 10ms), and `repeat` as the last step to start
// over.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/device_kinds.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::chassis {

struct ScriptStep {
    enum class Kind { Read, Write, Wait } kind = Kind::Read;
    vme::Space space = vme::Space::A32;
    uint64_t address = 0;
    uint64_t value = 0;
    unsigned bytes = 4;
    vme::Nanoseconds wait{0};
};
struct Script {
    std::vector<ScriptStep> steps;
    bool repeat = false;
};
// The script in `text`, or empty with the reason in `error`.
std::optional<Script> parse_script(std::string_view text, std::string& error);

class RemoteMasterDevice final : public Device {
public:
    explicit RemoteMasterDevice(std::shared_ptr<vme::Backplane> bus, std::string name = "remote");
    ~RemoteMasterDevice() override;

    vme::RemoteMaster& master() { return master_; }
    // The master runs one thing at a time: the tool's cycles wait for a
    // script step in progress, and the other way round.
    std::mutex& turn() { return turn_; }
    // Starts a script on the master's thread (a running one ends first).
    void run(Script script);
    void stop_script();
    // Script steps run since it started (for tests and status).
    uint64_t steps_run() const { return steps_run_.load(); }

private:
    std::shared_ptr<vme::Backplane> bus_;
    vme::RemoteMaster master_;
    std::mutex turn_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> steps_run_{0};
};

// Adds the vme-remote-master kind.
void add_remote_master_kind(DeviceKinds& kinds);

}  // namespace tarnwick::sim::chassis
