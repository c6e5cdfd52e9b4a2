// The interrupt controller: watches the machine's interrupt lines and
// delivers them, on its own interrupt thread, to the service routines
// connected to the line's vector (through the platform's InterruptVectors,
// so each routine runs at its synchronisation IRQL holding its interrupt
// lock and never while the driver is inside the synchronised call).
//
// Level-sensitive lines are delivered again and again while asserted (the
// routine quiets its device; the line drops when the device deasserts it).
// A level line that no routine claims is masked until it drops, so that a
// stuck line cannot spin the interrupt thread.  Latched lines are delivered
// once per rising edge (edges that arrive before delivery starts collapse
// into one, as in an interrupt request register).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hal/machine.h"
#include "platform/interrupt.h"

namespace tarnwick::hal {

class InterruptController {
public:
    // Vectors are kVectorBase + line; a line's device IRQL is
    // kHighestLineIrql - line (never below the first device level).
    static constexpr uint32_t kVectorBase = 0x30;
    static constexpr platform::KIRQL kHighestLineIrql = platform::LAST_DEVICE_LEVEL;

    InterruptController(InterruptLines& lines, platform::InterruptVectors& vectors);
    ~InterruptController();  // stops the interrupt thread
    InterruptController(const InterruptController&) = delete;
    InterruptController& operator=(const InterruptController&) = delete;

    unsigned line_count() const { return static_cast<unsigned>(lines_state_.size()); }
    uint32_t vector_for_line(unsigned line) const { return kVectorBase + line; }
    std::optional<unsigned> line_for_vector(uint32_t vector) const;
    platform::KIRQL irql_for_line(unsigned line) const;

    // Programs a line's trigger mode (done when a routine is connected).
    void set_mode(unsigned line, platform::InterruptMode mode);
    platform::InterruptMode mode(unsigned line) const;

    // Re-examines every line (after a routine was connected to a line that
    // may be asserted already).
    void kick();

    // Blocks until no line has a delivery pending or running.  For tests and
    // orderly shutdown; must not be called from the interrupt thread.
    void wait_idle();

    // True while the interrupt thread is delivering (possibly waiting for an
    // interrupt lock held elsewhere).
    bool delivering() const;

    // Counters per line: deliveries made, deliveries no routine claimed.
    uint64_t delivered(unsigned line) const;
    uint64_t unclaimed(unsigned line) const;

    // True on the interrupt thread.
    bool on_interrupt_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct LineState {
        platform::InterruptMode mode = platform::InterruptMode::LevelSensitive;
        bool asserted = false;
        bool edge_pending = false;  // latched: a rising edge not yet delivered
        bool masked = false;        // level: unclaimed while asserted
        uint64_t delivered = 0;
        uint64_t unclaimed = 0;
    };
    void on_line(unsigned line, bool asserted);
    std::optional<unsigned> next_locked();
    void run();

    InterruptLines& lines_;
    platform::InterruptVectors& vectors_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<LineState> lines_state_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tarnwick::hal
