// Interrupt request lines driven by interrupters, release on register
// access, and the SYSFAIL and ACFAIL lines.
#include <algorithm>

#include "sim/vme/backplane.h"

namespace tarnwick::sim::vme {

uint32_t Backplane::attach_interrupter(std::string name, int slot, Width width, InterruptRelease release) {
    Guard g(*this);
    InterrupterRec r;
    r.name = std::move(name);
    r.slot = slot;
    r.width = width == Width::D64 ? Width::D32 : width;
    r.release = release;
    interrupters_.push_back(std::move(r));
    return static_cast<uint32_t>(interrupters_.size() - 1);
}

void Backplane::detach_interrupter(uint32_t id) {
    Guard g(*this);
    InterrupterRec& r = interrupters_[id];
    r.pending.fill(false);
    // rora_count_ equals the number of records with rora_set, so it drops only when the flag was
    // set.
    if (r.rora_set) --rora_count_;
    r.rora_set = false;
    r.attached = false;
    recompute_irq();
}

bool Backplane::request_interrupt(uint32_t id, int level, uint32_t status_id) {
    if (level < 1 || level > 7) return false;
    Guard g(*this);
    InterrupterRec& r = interrupters_[id];
    const unsigned bits = 8 * bytes_of(r.width);
    // The width test comes first because shifting a 32-bit value by 32 is undefined. For D8, 0x1FF
    // >> 8 is 1, so the request is refused.
    if (bits < 32 && status_id >> bits != 0) return false;
    r.pending[level] = true;
    // A second request on a pending level replaces its status/ID and posts no event, since the
    // line does not change.
    r.status_id[level] = status_id;
    recompute_irq();
    return true;
}

void Backplane::withdraw_interrupt(uint32_t id, int level) {
    Guard g(*this);
    InterrupterRec& r = interrupters_[id];
    if (level == 0)
        r.pending.fill(false);
    else if (level >= 1 && level <= 7)
        r.pending[level] = false;
    recompute_irq();
}

bool Backplane::interrupt_pending(uint32_t id, int level) const {
    Guard g(*this);
    return level >= 1 && level <= 7 && interrupters_[id].pending[level];
}

void Backplane::set_rora_register(uint32_t id, Space space, uint64_t base, uint64_t size) {
    Guard g(*this);
    InterrupterRec& r = interrupters_[id];
    if (size == 0) {
        if (r.rora_set) --rora_count_;
        r.rora_set = false;
        return;
    }
    if (!r.rora_set) ++rora_count_;
    r.rora_set = true;
    r.rora_space = space;
    r.rora_base = base;
    // The last byte is inclusive and clamped to the end of the space, which also keeps the sum
    // from wrapping. In a space ending at 0xFFFF, base 0xFFF0 with size 0x100 gives min(0xFF,
    // 0xF), so the last byte is 0xFFFF.
    r.rora_last = base + std::min(size - 1, space_last(space) - std::min(base, space_last(space)));
}

void Backplane::release_on_access(Space space, uint64_t address, uint64_t size) {
    // Inclusive end, so size must be at least 1.
    const uint64_t last = address + (size - 1);
    bool changed = false;
    for (InterrupterRec& r : interrupters_) {
        if (!r.attached || !r.rora_set || r.rora_space != space) continue;
        if (address <= r.rora_last && r.rora_base <= last) {
            r.pending.fill(false);
            changed = true;
        }
    }
    if (changed) recompute_irq();
}

// Rebuilds the lines from every attached interrupter, because several may hold one level and
// withdrawing one request must not drop the others. Events go out only for levels that changed:
// from levels 3 and 5 to level 3 alone, diff has just bit 5 set and one event reports level 5
// released.
void Backplane::recompute_irq() {
    uint8_t now = 0;
    for (const InterrupterRec& r : interrupters_)
        if (r.attached)
            for (int level = 1; level <= 7; ++level)
                if (r.pending[level]) now |= static_cast<uint8_t>(1u << level);
    const uint8_t diff = now ^ irq_state_;
    // Stored before posting, so the saved state already matches the events.
    irq_state_ = now;
    for (int level = 1; level <= 7; ++level) {
        if ((diff >> level & 1) == 0) continue;
        Event e{Event::Kind::Irq};
        e.level = level;
        e.state = (now >> level & 1) != 0;
        post(e);
    }
}

uint8_t Backplane::irq_lines() const {
    Guard g(*this);
    return irq_state_;
}

uint32_t Backplane::attach_driver(Line line) {
    Guard g(*this);
    drivers_.push_back(DriverRec{line});
    return static_cast<uint32_t>(drivers_.size() - 1);
}

void Backplane::detach_driver(uint32_t id) {
    Guard g(*this);
    // The record stays in place to keep other driver ids valid.
    drivers_[id].asserted = false;
    drivers_[id].attached = false;
    recompute_lines();
}

void Backplane::drive(uint32_t id, bool asserted) {
    Guard g(*this);
    drivers_[id].asserted = asserted;
    recompute_lines();
}

bool Backplane::driver_asserted(uint32_t id) const {
    Guard g(*this);
    // This driver's own output; the line itself may be asserted by another.
    return drivers_[id].asserted;
}

// Wired-OR of the attached drivers: a second driver asserting the same line posts nothing, and the
// line falls only when the last one lets go.
void Backplane::recompute_lines() {
    std::array<bool, kLineCount> now{};
    for (const DriverRec& d : drivers_)
        if (d.attached && d.asserted) now[static_cast<int>(d.line)] = true;
    for (int i = 0; i < kLineCount; ++i) {
        if (now[i] == line_state_[i]) continue;
        line_state_[i] = now[i];
        Event e{Event::Kind::Line};
        e.line = static_cast<Line>(i);
        e.state = now[i];
        post(e);
    }
}

bool Backplane::line(Line which) const {
    Guard g(*this);
    return line_state_[static_cast<int>(which)];
}

}  // namespace tarnwick::sim::vme
