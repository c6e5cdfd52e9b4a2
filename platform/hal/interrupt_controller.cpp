/*
 * Turns changes on the machine's interrupt lines into vector deliveries made by one thread. The
 * line observer, set_mode() and kick() change the per-line state under mutex_ and signal wake_.
 * run() then picks a line through next_locked(), gives up the mutex while the vector's routines
 * run, and takes it again to record the outcome and signal idle_. Since lines_state_ is sized once
 * in the constructor and not resized, a line index stays good while the mutex is released.
 */
#include "platform/hal/interrupt_controller.h"

namespace tarnwick::hal {

InterruptController::InterruptController(InterruptLines& lines, platform::InterruptVectors& vectors)
    : lines_(lines), vectors_(vectors), lines_state_(lines.count()) {
    // Watch first, then take the lines' present state, so no change falls
    // between the two.
    lines_.set_observer([this](unsigned line, bool asserted) { on_line(line, asserted); });
    {
        std::lock_guard lock(mutex_);
        // Sets the level but no edge_pending, so a line found high here does not count as a rising
        // edge.
        for (unsigned i = 0; i < lines_state_.size(); ++i) lines_state_[i].asserted = lines.asserted(i);
    }
    // Started last, since run() uses the line states filled in above.
    thread_ = std::thread([this] { run(); });
}

InterruptController::~InterruptController() {
    lines_.set_observer(nullptr);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // run() looks at stop_ between deliveries, so this waits for a delivery in progress to return;
    // lines still pending are dropped.
    thread_.join();
}

std::optional<unsigned> InterruptController::line_for_vector(uint32_t vector) const {
    // The first test keeps the unsigned subtraction from wrapping. With 16 lines, 0x30 to 0x3F
    // give 0 to 15 and 0x40 gives nothing.
    if (vector < kVectorBase || vector - kVectorBase >= lines_state_.size()) return std::nullopt;
    return vector - kVectorBase;
}

platform::KIRQL InterruptController::irql_for_line(unsigned line) const {
    // Signed arithmetic lets a large line number go below zero and be raised to FIRST_DEVICE_LEVEL
    // instead of wrapping.
    const int irql = static_cast<int>(kHighestLineIrql) - static_cast<int>(line);
    return static_cast<platform::KIRQL>(irql < platform::FIRST_DEVICE_LEVEL ? platform::FIRST_DEVICE_LEVEL : irql);
}

void InterruptController::set_mode(unsigned line, platform::InterruptMode mode) {
    {
        std::lock_guard lock(mutex_);
        if (line >= lines_state_.size()) return;
        auto& s = lines_state_[line];
        s.mode = mode;
        s.masked = false;
        // on_line() notes edges in either mode, so an old edge would otherwise fire as soon as the
        // line became latched.
        s.edge_pending = false;
    }
    wake_.notify_all();
}

platform::InterruptMode InterruptController::mode(unsigned line) const {
    std::lock_guard lock(mutex_);
    return line < lines_state_.size() ? lines_state_[line].mode : platform::InterruptMode::LevelSensitive;
}

void InterruptController::kick() {
    {
        std::lock_guard lock(mutex_);
        for (auto& s : lines_state_) s.masked = false;
    }
    wake_.notify_all();
}

void InterruptController::on_line(unsigned line, bool asserted) {
    {
        std::lock_guard lock(mutex_);
        if (line >= lines_state_.size()) return;
        auto& s = lines_state_[line];
        // A repeated "asserted" report is no new edge. The flag outlives the drop, so a short
        // pulse on a latched line is still delivered.
        if (asserted && !s.asserted) s.edge_pending = true;
        if (!asserted) s.masked = false;
        s.asserted = asserted;
    }
    wake_.notify_all();
}

// The highest-priority line (lowest number, highest IRQL) with work to do.
std::optional<unsigned> InterruptController::next_locked() {
    for (unsigned i = 0; i < lines_state_.size(); ++i) {
        const auto& s = lines_state_[i];
        const bool level = s.mode == platform::InterruptMode::LevelSensitive;
        // A level line that is claimed but stays asserted is chosen again ahead of higher-numbered
        // lines.
        if (level ? (s.asserted && !s.masked) : s.edge_pending) return i;
    }
    return std::nullopt;
}

void InterruptController::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<unsigned> line;
        wake_.wait(lock, [&] {
            if (stop_) return true;
            // The predicate leaves its choice in line, made under the same lock that run() goes on
            // holding.
            line = next_locked();
            return line.has_value();
        });
        if (stop_) return;
        auto& s = lines_state_[*line];
        const bool level = s.mode == platform::InterruptMode::LevelSensitive;
        // Cleared before the unlock, so an edge that arrives during delivery sets it again and
        // earns another pass.
        s.edge_pending = false;
        busy_ = true;
        // Routines can make a device change its line, which enters on_line() and needs this mutex.
        lock.unlock();
        const uint32_t vector = vector_for_line(*line);
        const bool connected = vectors_.connected(vector) != 0;
        const bool claimed = connected && vectors_.deliver(vector);
        lock.lock();
        busy_ = false;
        auto& after = lines_state_[*line];
        if (connected) ++after.delivered;
        // A vector with nothing connected also lands here: its level line is masked but neither
        // counter moves. The asserted test matters because a line that dropped during delivery has
        // had its unmasking already; masking it now would silence its next assertion.
        if (!claimed) {
            if (connected) ++after.unclaimed;
            // Nobody took it: keep a level line quiet until it drops (or a
            // routine is connected, see kick()).
            if (level && after.asserted) after.masked = true;
        }
        idle_.notify_all();
    }
}

void InterruptController::wait_idle() {
    std::unique_lock lock(mutex_);
    // busy_ is needed because a latched line's edge is cleared before its routine runs. Masked
    // lines count as idle.
    idle_.wait(lock, [&] { return stop_ || (!busy_ && !next_locked().has_value()); });
}

bool InterruptController::delivering() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

uint64_t InterruptController::delivered(unsigned line) const {
    std::lock_guard lock(mutex_);
    return line < lines_state_.size() ? lines_state_[line].delivered : 0;
}

uint64_t InterruptController::unclaimed(unsigned line) const {
    std::lock_guard lock(mutex_);
    return line < lines_state_.size() ? lines_state_[line].unclaimed : 0;
}

}  // namespace tarnwick::hal
