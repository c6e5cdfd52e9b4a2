#include "engine/priority.h"

#include <algorithm>

#include "engine/host.h"

namespace tarnwick::kernelc {

namespace {
constexpr std::uint8_t kDispatchLevel = 2;
constexpr std::uint8_t kFirstDeviceLevel = 3;
constexpr std::uint8_t kDriverLockLevel = 27;
constexpr std::uint8_t kHighLevel = 31;
}  // namespace

int PriorityLevels::level() const {
    if (irql_ >= kHighLevel) return 35;
    if (irql_ >= kDriverLockLevel) return 34;
    if (irql_ >= kFirstDeviceLevel) return 33;
    if (irql_ >= 1) return 32;
    return thread_;
}

std::uint8_t PriorityLevels::irql_of(int level) const {
    switch (level) {
        case kAboveTasks: return kDispatchLevel;
        case kAboveVmeBus: {
            const std::uint8_t device = host_.device_irql();
            return std::clamp(device, kFirstDeviceLevel, std::uint8_t(kDriverLockLevel - 1));
        }
        case 34: return kDriverLockLevel;
        case kHighest: return kHighLevel;
        default: return 0;
    }
}

void PriorityLevels::changed() { host_.priority_changed(thread_, irql_); }

PriorityLevels::Change PriorityLevels::set(int level) {
    level = std::clamp(level, kLowest, kHighest);
    if (in_handler_) {
        if (level < kAboveVmeBus) return {0, 96};
        level = kAboveVmeBus;
    }
    Change c{level, 0};
    // Each pass makes one change; lowering and raising again is the longest
    // way (from one raised level to a lower raised one).
    for (int pass = 0; pass < 4; ++pass) {
        const int now = this->level();
        if (now == level) break;
        const bool both_threads = now <= kHighestThread && level <= kHighestThread;
        c.result = now;
        if (level < now && !both_threads) {
            const std::uint8_t target = level <= kHighestThread ? 0 : irql_of(level);
            do {
                if (raises_.empty()) return {0, 98};
                irql_ = raises_.back();
                raises_.pop_back();
            } while (irql_ > target);
            // Back at passive level the answer is the thread priority found there.
            if (irql_ == 0) c.result = thread_;
        } else if (level > kHighestThread) {
            if (raises_.size() >= kMaxRaises) return {0, 97};
            raises_.push_back(irql_);
            irql_ = irql_of(level);
        } else {
            thread_ = level;
        }
        changed();
    }
    return c;
}

void PriorityLevels::reset(int thread_priority) {
    thread_ = thread_priority;
    irql_ = 0;
    raises_.clear();
    in_handler_ = false;
    changed();
}

bool PriorityLevels::enter_handler() {
    if (raises_.size() >= kMaxRaises) return false;
    raises_.push_back(irql_);
    irql_ = irql_of(kAboveVmeBus);
    in_handler_ = true;
    changed();
    return true;
}

void PriorityLevels::leave_handler() {
    in_handler_ = false;
    if (!raises_.empty()) {
        irql_ = raises_.back();
        raises_.pop_back();
    }
    changed();
}

}  // namespace tarnwick::kernelc
