// The machine's interrupt lines.  Several sources may drive one line (PCI
// pins are wired-OR); a line is asserted while any of its sources is.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/hal/machine.h"

namespace tarnwick::sim {

class InterruptLineSet final : public hal::InterruptLines {
public:
    explicit InterruptLineSet(unsigned count);

    // A new source id on `line` (returned ids are never reused).
    struct Source {
        unsigned line = 0;
        uint32_t id = 0;
    };
    Source add_source(unsigned line);
    // Drives a source; changes of the line's combined state go to the observer.
    void drive(const Source& source, bool asserted);
    // Pulses a source: asserted and deasserted again (an edge for a latched line).
    void pulse(const Source& source);

    unsigned count() const override { return static_cast<unsigned>(lines_.size()); }
    bool asserted(unsigned line) const override;
    void set_observer(Observer observer) override;

private:
    struct Line {
        std::vector<uint32_t> driving;  // ids of the sources asserting it
    };
    mutable std::mutex mutex_;
    std::mutex observer_mutex_;  // serialises calls into the observer
    std::vector<Line> lines_;
    uint32_t next_id_ = 1;
    Observer observer_;
};

// A device's handle on one interrupt line.
class InterruptPin {
public:
    InterruptPin() = default;
    InterruptPin(InterruptLineSet& lines, unsigned line) : lines_(&lines), source_(lines.add_source(line)) {}
    bool connected() const { return lines_ != nullptr; }
    unsigned line() const { return source_.line; }
    void set(bool asserted) {
        if (lines_) lines_->drive(source_, asserted);
    }
    void pulse() {
        if (lines_) lines_->pulse(source_);
    }

private:
    InterruptLineSet* lines_ = nullptr;
    InterruptLineSet::Source source_;
};

}  // namespace tarnwick::sim
