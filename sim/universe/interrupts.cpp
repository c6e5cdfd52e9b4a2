// Local interrupts (LINT_EN, LINT_STAT and the LINT_MAP routing onto the
// LINT# outputs), the acknowledge of VME interrupts the chip handles, and
// the acknowledge of interrupts it generated.
#include "sim/universe/registers.h"
#include "sim/universe/universe_chip.h"

namespace tarnwick::sim::universe {

void UniverseChip::update_interrupts_locked() {
    const uint32_t active = read_locked(reg::LINT_STAT) & read_locked(reg::LINT_EN);
    std::array<bool, 8> state{};
    for (unsigned s = 0; s < 24; ++s) {
        if (!(active >> s & 1)) continue;
        const uint32_t map = s < 8 ? reg::LINT_MAP0 : s < 16 ? reg::LINT_MAP1 : reg::LINT_MAP2;
        state[(regs_[map / 4] >> (4 * (s % 8))) & 7] = true;
    }
    bool pci_pin = false;
    for (unsigned n = 0; n < 8; ++n) {
        if (lint_pins_[n]) {
            if (state[n] != lint_state_[n]) lint_pins_[n]->set(state[n]);
        } else {
            pci_pin = pci_pin || state[n];
        }
    }
    lint_state_ = state;
    set_interrupt(pci_pin);
}

void UniverseChip::set_lint_status(unsigned bit) {
    std::lock_guard lock(regs_mutex_);
    regs_[reg::LINT_STAT / 4] |= 1u << bit;
    update_interrupts_locked();
}

// Acknowledges every asserted VME level that is enabled in LINT_EN and has
// no captured vector waiting (its LINT_STAT bit clear).  Runs on the thread
// that noticed the change; a sweep asked for while one runs makes it go round
// once more instead of nesting.
void UniverseChip::service_irqs() {
    static thread_local bool inside = false;
    if (inside) return;
    std::unique_lock sweep(irq_service_mutex_, std::try_to_lock);
    if (!sweep.owns_lock()) return;
    inside = true;
    for (bool again = true; again;) {
        again = false;
        const uint8_t lines = bus_.irq_lines();
        for (int level = 7; level >= 1; --level) {
            if (!(lines >> level & 1)) continue;
            {
                std::lock_guard lock(regs_mutex_);
                const uint32_t bit = 1u << level;
                if (!(regs_[reg::LINT_EN / 4] & bit) || (regs_[reg::LINT_STAT / 4] & bit)) continue;
            }
            const vme::Result r = master_.acknowledge(level, vme::Width::D8);
            std::lock_guard lock(regs_mutex_);
            regs_[(reg::V1_STATID + 4 * (level - 1)) / 4] =
                static_cast<uint32_t>(r.value & 0xFF) | (r.ok() ? 0u : 0x100u);
            regs_[reg::LINT_STAT / 4] |= 1u << level;
            update_interrupts_locked();
            again = true;
        }
    }
    inside = false;
}

void UniverseChip::on_acknowledged(int level) {
    std::lock_guard lock(regs_mutex_);
    uint32_t& stat = regs_[reg::VINT_STAT / 4];
    if (options_.revision >= 1 && (stat >> (24 + level) & 1)) {
        stat &= ~(1u << (24 + level));
    } else if (static_cast<int>((regs_[reg::VINT_MAP1 / 4] >> 16) & 7) == level) {
        stat &= ~(1u << 12);
    }
    regs_[reg::LINT_STAT / 4] |= 1u << reg::kLintSwIack;
    update_interrupts_locked();
}

}  // namespace tarnwick::sim::universe
