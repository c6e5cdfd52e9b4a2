// Local interrupts: sources latch their INTS bit while enabled in INTEN
// (VME levels, ACFAIL and SYSFAIL also show while their lines are
// asserted), INTC clears latched bits, and INTEO with the INTM1/INTM2
// routing drives the outputs INTA..INTD.  Also the acknowledge of the
// interrupt the chip generated, and the counter and edge detector on the
// IRQ1 and IRQ2 lines.
#include "sim/tsi148/registers.h"
#include "sim/tsi148/tsi148_chip.h"

namespace tarnwick::sim::tsi148 {

namespace {

// The output (0..3 for INTA..INTD) a source bit is routed to.
unsigned output_of(unsigned bit, uint32_t intm1, uint32_t intm2) {
    if (bit >= 16) return (intm1 >> (2 * (bit - 16))) & 3;  // mailboxes, monitors, DMA
    return (intm2 >> (2 * bit)) & 3;                        // levels 1..7, 8..13
}

}  // namespace

uint32_t Tsi148Chip::ints_locked() const {
    const uint32_t enabled = regs_[reg::INTEN / 4];
    uint32_t live = static_cast<uint32_t>(irq_lines_.load()) & 0xFE;
    if (acfail_line_) live |= 1u << reg::kIntAcfail;
    if (sysfail_line_) live |= 1u << reg::kIntSysfail;
    return (regs_[reg::INTS / 4] | (live & enabled)) & reg::kIntSources;
}

void Tsi148Chip::latch_locked(unsigned bit) {
    if (regs_[reg::INTEN / 4] >> bit & 1) regs_[reg::INTS / 4] |= 1u << bit;
    update_interrupts_locked();
}

void Tsi148Chip::latch(unsigned bit) {
    std::lock_guard lock(regs_mutex_);
    latch_locked(bit);
}

void Tsi148Chip::update_interrupts_locked() {
    const uint32_t active = ints_locked() & regs_[reg::INTEO / 4];
    const uint32_t intm1 = regs_[reg::INTM1 / 4];
    const uint32_t intm2 = regs_[reg::INTM2 / 4];
    std::array<bool, kOutputs> state{};
    for (unsigned bit = 1; bit < 26; ++bit)
        if (active >> bit & 1) state[output_of(bit, intm1, intm2)] = true;
    for (unsigned n = 1; n < kOutputs; ++n)
        if (outputs_[n] && state[n] != output_state_[n]) outputs_[n]->set(state[n]);
    output_state_ = state;
    set_interrupt(state[0]);  // INTA is the chip's PCI interrupt pin
}

void Tsi148Chip::on_irq(int level, bool asserted) {
    std::lock_guard lock(regs_mutex_);
    const uint8_t bit = static_cast<uint8_t>(1u << level);
    irq_lines_ = asserted ? (irq_lines_ | bit) : (irq_lines_ & ~bit);
    const uint32_t vicr = regs_[reg::VICR / 4];
    if (asserted && (level == 1 || level == 2)) {
        // The 64-bit counter counts assertions of the line VICR CNTS names;
        // the edge source VIE follows the line EDGIS names.
        if (static_cast<int>((vicr >> reg::kVicrCntsShift) & 3) == level) {
            const uint64_t count = (uint64_t{regs_[reg::BCU64 / 4]} << 32 | regs_[reg::BCL64 / 4]) + 1;
            regs_[reg::BCU64 / 4] = static_cast<uint32_t>(count >> 32);
            regs_[reg::BCL64 / 4] = static_cast<uint32_t>(count);
        }
        if (static_cast<int>((vicr >> reg::kVicrEdgisShift) & 3) == level) {
            latch_locked(reg::kIntVie);
            return;
        }
    }
    update_interrupts_locked();
}

void Tsi148Chip::on_line(vme::Line line, bool asserted) {
    if (line == vme::Line::Sysreset) return;
    std::lock_guard lock(regs_mutex_);
    const bool sysfail = line == vme::Line::Sysfail;
    (sysfail ? sysfail_line_ : acfail_line_) = asserted;
    // The status latches, so a short pulse of the line is seen too.
    if (asserted)
        latch_locked(sysfail ? reg::kIntSysfail : reg::kIntAcfail);
    else
        update_interrupts_locked();
}

void Tsi148Chip::on_acknowledged() {
    std::lock_guard lock(regs_mutex_);
    raised_level_ = 0;
    latch_locked(reg::kIntIack);
}

}  // namespace tarnwick::sim::tsi148
