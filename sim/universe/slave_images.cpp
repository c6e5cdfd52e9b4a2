// The VME slave images: VSI0..7 give VME masters windows onto PCI memory
// (address + translation offset), the register access image shows the 4 KB
// register block on VME, and the location monitor notes accesses to its
// window.  Slave calls arrive with the backplane's lock held; they take the
// register lock only briefly and never call back into the backplane for
// cycles.
#include "sim/universe/registers.h"
#include "sim/universe/universe_chip.h"

namespace tarnwick::sim::universe {

namespace {

constexpr uint32_t kMailboxCount = 4;

// Codes 6 and 7 also come out as nullopt here, because they need USER_AM; slave_window_locked
// handles them itself.
std::optional<vme::Space> standard_space(uint32_t vas) {
    switch (vas) {
        case 0: return vme::Space::A16;
        case 1: return vme::Space::A24;
        case 2: return vme::Space::A32;
        default: return std::nullopt;
    }
}

}  // namespace

// Works out from the registers where a window should answer on VME. Indexes 0 to 7 are the slave
// images, kVrai is the register access image, and any other index is taken as the location
// monitor. The caller holds regs_mutex_. An empty result means the window must not be mapped: it
// is disabled, absent on this chip, of an unknown space, or has an empty range.
std::optional<vme::WindowPlacement> UniverseChip::slave_window_locked(unsigned index) const {
    uint32_t ctl, base, bound;
    if (index < 8) {
        if (index >= image_count()) return std::nullopt;
        const uint32_t at = reg::kVsiBase[index];
        ctl = regs_[at / 4];
        base = regs_[(at + reg::kImageBs) / 4];
        bound = regs_[(at + reg::kImageBd) / 4];
        // Only memory targets on PCI are modelled.
        if ((ctl & reg::kCtlLas) != 0) return std::nullopt;
    } else if (index == kVrai) {
        ctl = regs_[reg::VRAI_CTL / 4];
        base = regs_[reg::VRAI_BS / 4];
        bound = base + static_cast<uint32_t>(kRegisterBlock);
    } else {
        if (options_.revision == 0) return std::nullopt;
        ctl = regs_[reg::LM_CTL / 4];
        base = regs_[reg::LM_BS / 4];
        bound = base + 0x1000;
    }
    if (!(ctl & reg::kCtlEn)) return std::nullopt;
    vme::WindowPlacement out;
    // The register access image has a two-bit space field, so it cannot select the user codes 6
    // and 7.
    const uint32_t vas = (ctl >> reg::kCtlVasShift) & (index == kVrai ? 3 : 7);
    if (auto space = standard_space(vas)) {
        out.space = *space;
        vme::AmFilter f;
        f.non_privileged = (ctl & reg::kVsiNonPriv) != 0;
        f.supervisory = (ctl & reg::kVsiSuper) != 0;
        f.data = (ctl & reg::kVsiData) != 0;
        f.program = (ctl & reg::kVsiProgram) != 0;
        // The register image and the location monitor take single cycles.
        f.block = f.mblt = index < 8;
        out.ams = vme::AmSet::of(out.space, f);
    } else if (index < 8 && (vas == 6 || vas == 7)) {
        const uint32_t user_am = regs_[reg::USER_AM / 4];
        // The upper code needs no mask, as a shift by 26 leaves just six bits. With USER_AM = 0x12
        // << 26, space code 6 yields modifier 0x12.
        const uint8_t code = static_cast<uint8_t>(vas == 6 ? user_am >> 26 : (user_am >> 18) & 0x3F);
        const auto info = vme::decode_am(code);
        if (!info) return std::nullopt;
        // A code outside the user range places the window in that code's own space, but the window
        // still answers this one code only.
        out.space = code >= vme::am::kUserFirst && code <= vme::am::kUserLast ? vme::Space::User : info->space;
        out.ams = vme::AmSet{code};
    } else {
        return std::nullopt;
    }
    const uint64_t last = vme::space_last(out.space);
    // bound is exclusive. An A16 image with base 0xF000 and bound 0x20000 is cut at the end of the
    // space, giving size 0x10000 - 0xF000 = 0x1000.
    if (bound <= base || base > last) return std::nullopt;
    out.base = base;
    out.size = std::min<uint64_t>(bound, last + 1) - base;
    return out;
}

void UniverseChip::remap_slaves() {
    std::array<std::optional<vme::WindowPlacement>, 10> wanted;
    {
        std::lock_guard lock(regs_mutex_);
        for (unsigned i = 0; i < wanted.size(); ++i) wanted[i] = slave_window_locked(i);
    }
    for (unsigned i = 0; i < wanted.size(); ++i) slave_windows_[i]->place(wanted[i]);
}

bool UniverseChip::pci_decoded(uint64_t address, size_t length) const {
    return pci_memory_.decoded_range(address, length);
}

vme::SlaveReply UniverseChip::slave_read(unsigned index, const vme::SlaveAccess& access, std::span<std::byte> out) {
    if (index == kVrai) {
        for (size_t i = 0; i < out.size(); ++i) {
            const uint32_t off = static_cast<uint32_t>(access.offset + i);
            // Each byte is cut from its aligned longword, low byte first: offset 0x406 reads
            // register 0x404 and shifts it right by 16.
            out[i] = static_cast<std::byte>(read_register(off & ~3u, 4) >> (8 * (off & 3)));
        }
        return vme::SlaveReply::ack();
    }
    if (index == kLocationMonitor) {
        set_lint_status(reg::kLintLm0 + ((access.address >> 3) & 3));
        std::fill(out.begin(), out.end(), std::byte{0});
        return vme::SlaveReply::ack();
    }
    uint64_t pci;
    {
        std::lock_guard lock(regs_mutex_);
        // The sum wraps at 32 bits, which lets an offset move a window downward: VME 0xF0010000
        // plus 0x50000000 becomes PCI 0x40010000.
        pci = (access.address + regs_[(reg::kVsiBase[index] + reg::kImageTo) / 4]) & 0xFFFFFFFFu;
    }
    if (!(command() & pci::kCommandBusMaster) || !pci_decoded(pci, out.size())) {
        // With bus mastering off the chip starts no PCI cycle, so there is no master abort to
        // record.
        if (command() & pci::kCommandBusMaster) set_status(pci::kStatusReceivedMasterAbort);
        return vme::SlaveReply::bus_error();
    }
    pci_memory_.read_block(pci, out);
    return vme::SlaveReply::ack();
}

vme::SlaveReply UniverseChip::slave_write(unsigned index, const vme::SlaveAccess& access,
                                          std::span<const std::byte> in) {
    if (index == kVrai) {
        // Longwords only, as from PCI; a VME write to a mailbox raises its
        // local interrupt status.
        for (size_t i = 0; i + 4 <= in.size(); i += 4) {
            const uint32_t off = static_cast<uint32_t>(access.offset + i);
            if (off % 4 != 0) break;
            uint32_t v = 0;
            for (unsigned k = 0; k < 4; ++k) v |= static_cast<uint32_t>(in[i + k]) << (8 * k);
            write_register(off, v);
            if (options_.revision >= 1 && off >= reg::MBOX0 && off < reg::MBOX0 + 4 * kMailboxCount)
                set_lint_status(reg::kLintMbox0 + (off - reg::MBOX0) / 4);
        }
        // A write shorter than a longword changes no register but is still acknowledged; only this
        // counter shows it.
        if (in.size() < 4) ++ignored_writes_;
        return vme::SlaveReply::ack();
    }
    if (index == kLocationMonitor) {
        set_lint_status(reg::kLintLm0 + ((access.address >> 3) & 3));
        return vme::SlaveReply::ack();
    }
    uint64_t pci;
    bool posted;
    {
        std::lock_guard lock(regs_mutex_);
        const uint32_t at = reg::kVsiBase[index];
        pci = (access.address + regs_[(at + reg::kImageTo) / 4]) & 0xFFFFFFFFu;
        // Read under the same lock as the translation offset, so both belong to one state of the
        // image's registers.
        posted = (regs_[at / 4] & reg::kVsiPwen) != 0;
    }
    if (!(command() & pci::kCommandBusMaster) || !pci_decoded(pci, in.size())) {
        if (!(command() & pci::kCommandBusMaster)) return vme::SlaveReply::bus_error();
        set_status(pci::kStatusReceivedMasterAbort);
        // An unposted write can still report the failure to the VME master, so it needs no log
        // entry.
        if (!posted) return vme::SlaveReply::bus_error();
        // The VME master was answered already: the PCI side's log tells.
        std::lock_guard lock(regs_mutex_);
        uint32_t& log = regs_[reg::L_CMDERR / 4];
        if (log & reg::kLogValid) {
            log |= reg::kLogMultiple;
        } else {
            // The logged value is 0x70000000 | 0x00800000 = 0x70800000.
            log = 0x7u << 28 | reg::kLogValid;  // memory write
            regs_[reg::LAERR / 4] = static_cast<uint32_t>(pci);
        }
        // The status bit has to be in place before the update, which works from the registers
        // under the lock held here.
        regs_[reg::LINT_STAT / 4] |= 1u << reg::kLintLerr;
        update_interrupts_locked();
        return vme::SlaveReply::ack();
    }
    pci_memory_.write_block(pci, in);
    return vme::SlaveReply::ack();
}

}  // namespace tarnwick::sim::universe
