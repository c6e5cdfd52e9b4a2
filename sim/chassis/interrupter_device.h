// An interrupter module in the chassis: it raises a VME interrupt level with
// a status/ID, once or every period, for as long as asked, and counts what
// became of its requests.  The chassis tool drives it; a machine
// description may start it with the daemon.
//
//   [device irq3]
//   kind = vme-interrupter
//   level = 3                 # the level it raises (1..7)
//   vector = 0x42             # its status/ID
//   width = 8                 # of the status/ID: 8, 16 or 32
//   slot = 3                  # place on the acknowledge daisy chain
//   release = roak            # or rora: released by a register access
//   release_space = A16       # rora: where its 2-byte register sits
//   release_address = 0xFFE6
//   every = 10ms              # raise every period from the start
//   count = 0                 # requests to make (0: no end)
//   raise = no                # raise once at the start
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "sim/chassis/machine_timer.h"
#include "sim/device.h"
#include "sim/device_kinds.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::sim::chassis {

class InterrupterDevice final : public Device {
public:
    struct Settings {
        vme::InterrupterOptions options;
        int level = 1;
        uint32_t vector = 0;
        std::optional<vme::Space> release_space;
        uint64_t release_address = 0;
    };
    // What became of the requests since the last raise().
    struct Counts {
        uint64_t raised = 0;        // requests made
        uint64_t acknowledged = 0;  // taken by an acknowledge cycle
        uint64_t overruns = 0;      // periods that found the last request still pending
    };

    // Throws std::invalid_argument when the release register cannot be
    // placed (another slave answers there).
    InterrupterDevice(std::shared_ptr<vme::Backplane> bus, const Settings& settings);
    ~InterrupterDevice() override;

    const Settings& settings() const { return settings_; }
    // Requests `level` with `vector` now and, with a period (100-ns units),
    // again every period until `count` requests were made (0: no end); a
    // period that finds the request still pending counts an overrun.  A
    // raise replaces the one before.  False for a level outside 1..7 or a
    // status/ID wider than the interrupter.
    bool raise(int level, uint32_t vector, std::optional<int64_t> period = std::nullopt, uint64_t count = 1);
    // Ends a periodic raise and withdraws a pending request.
    void stop();
    // Releases on acknowledge, or by a register access (only with a
    // release register); stops a raise in progress and ends the
    // on_acknowledged subscriptions made before.  False without the
    // register.
    bool set_release(vme::InterruptRelease release);
    vme::InterruptRelease release() const;
    bool periodic() const;
    Counts counts() const;
    // Runs after each acknowledge of this interrupter (on the acknowledging
    // master's thread).
    vme::Subscription on_acknowledged(std::function<void(int level, uint32_t status_id)> fn);

private:
    // The release register: a two-byte register of the module that answers
    // its status/ID to reads and takes writes, so that a master's access to
    // it is a successful cycle (which releases a rora interrupter).
    class Register final : public vme::Slave {
    public:
        explicit Register(const InterrupterDevice& owner) : owner_(owner) {}
        vme::SlaveReply read(const vme::SlaveAccess& access, std::span<std::byte> out) override;
        vme::SlaveReply write(const vme::SlaveAccess&, std::span<const std::byte>) override {
            return vme::SlaveReply::ack();
        }

    private:
        const InterrupterDevice& owner_;
    };

    bool request_now();

    std::shared_ptr<vme::Backplane> bus_;
    Settings settings_;
    std::unique_ptr<vme::Interrupter> interrupter_;  // made anew when its release changes
    vme::Subscription counting_;
    mutable std::mutex mutex_;
    int level_ = 1;
    uint32_t vector_ = 0;
    uint64_t left_ = 0;  // requests still to make (periodic raises with a count)
    bool endless_ = false;
    std::atomic<uint64_t> raised_{0}, acknowledged_{0}, overruns_{0};
    std::unique_ptr<MachineTimer> timer_;
    Register register_{*this};
    std::unique_ptr<vme::SlaveWindow> register_window_;
};

// Adds the vme-interrupter kind.
void add_interrupter_kind(DeviceKinds& kinds);

}  // namespace tarnwick::sim::chassis
