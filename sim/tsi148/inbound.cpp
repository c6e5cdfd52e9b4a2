// The VME slave images: inbound windows 0..7 give VME masters windows onto
// PCI memory (VME address + translation offset); the GCSR image shows the
// 32 bytes at 600h, the CRG image the whole register block, the CR/CSR image
// the board's 512 KB slot (PCI memory below, the register block in its top
// 4 KB) and the location monitor notes accesses to its 32 bytes.  Slave
// calls arrive with the backplane's lock held; they take the register lock
// only briefly and never run cycles.
#include "sim/tsi148/registers.h"
#include "sim/tsi148/tsi148_chip.h"

namespace tarnwick::sim::tsi148 {

namespace {

using vme::Space;

uint64_t join(uint32_t upper, uint32_t lower) { return uint64_t{upper} << 32 | lower; }

std::optional<Space> space_of(uint32_t attributes) {
    switch ((attributes >> reg::kAsShift) & 7) {
        case 0: return Space::A16;
        case 1: return Space::A24;
        case 2: return Space::A32;
        case 4: return Space::A64;
        default: return std::nullopt;
    }
}

// Inbound window granularity: A16 16 bytes, A24 4 KB, A32 and A64 64 KB.
uint64_t granularity(Space space) { return space == Space::A16 ? 0x10 : space == Space::A24 ? 0x1000 : 0x10000; }

vme::AmFilter filter_of(uint32_t attributes, bool blocks) {
    vme::AmFilter f;
    f.supervisory = (attributes & reg::kAtSupr) != 0;
    f.non_privileged = (attributes & reg::kAtNpriv) != 0;
    f.program = (attributes & reg::kAtProgram) != 0;
    f.data = (attributes & reg::kAtData) != 0;
    f.block = f.mblt = blocks;
    return f;
}

constexpr uint64_t kSlotSize = 0x80000;

}  // namespace

std::optional<vme::WindowPlacement> Tsi148Chip::slave_window_locked(unsigned index) const {
    vme::WindowPlacement out;
    uint64_t last = 0;
    auto image = [&](uint32_t at_reg, uint32_t upper_reg, uint32_t lower_reg, uint64_t size) -> bool {
        const uint32_t at = regs_[at_reg / 4];
        const auto space = space_of(at);
        if (!(at & reg::kImageEn) || !space) return false;
        out.space = *space;
        // These images take single cycles only.
        out.ams = vme::AmSet::of(out.space, filter_of(at, false));
        out.base = join(regs_[upper_reg / 4], regs_[lower_reg / 4]) & ~(size - 1);
        last = out.base + size - 1;
        return true;
    };
    if (index < kInboundWindows) {
        const uint32_t itat = regs_[reg::inbound(index, reg::kItat) / 4];
        const auto space = space_of(itat);
        if (!(itat & reg::kItatEn) || !space) return std::nullopt;
        const uint64_t g = granularity(*space);
        vme::AmFilter f = filter_of(itat, false);
        f.block = (itat & reg::kItatBlt) != 0;
        f.mblt = (itat & reg::kItatMblt) != 0;
        out.space = *space;
        out.ams = vme::AmSet::of(out.space, f);
        if ((itat & (reg::kItat2evme | reg::kItat2esst | reg::kItat2esstb)) &&
            (out.space == Space::A32 || out.space == Space::A64))
            out.ams.add(vme::am::kTwoEdge3U).add(vme::am::kTwoEdge6U);
        out.base =
            join(regs_[reg::inbound(index, reg::kItsau) / 4], regs_[reg::inbound(index, reg::kItsal) / 4]) & ~(g - 1);
        last = join(regs_[reg::inbound(index, reg::kIteau) / 4], regs_[reg::inbound(index, reg::kIteal) / 4]) | (g - 1);
    } else if (index == kGcsrImage) {
        if (!image(reg::GCSRAT, reg::GBAU, reg::GBAL, reg::kGcsrEnd - reg::GCSR_ID)) return std::nullopt;
    } else if (index == kCrgImage) {
        if (!image(reg::CSRAT, reg::CBAU, reg::CBAL, kRegisterBlock)) return std::nullopt;
    } else if (index == kLocationMonitor) {
        if (!image(reg::LMAT, reg::LMBAU, reg::LMBAL, 0x20)) return std::nullopt;
    } else {
        // The CR/CSR slot of the board's geographic address (slot 0: none).
        const uint32_t slot = (regs_[reg::CBAR / 4] >> reg::kCbarShift) & 0x1F;
        if (slot == 0) return std::nullopt;
        out.space = Space::CrCsr;
        out.ams = vme::AmSet{vme::am::kCrCsr};
        out.base = slot * kSlotSize;
        last = out.base + kSlotSize - 1;
    }
    if (last < out.base || out.base > vme::space_last(out.space)) return std::nullopt;
    out.size = std::min(last, vme::space_last(out.space)) - out.base + 1;
    return out;
}

void Tsi148Chip::remap_slaves() {
    std::array<std::optional<vme::WindowPlacement>, kSlaveImages> wanted;
    {
        std::lock_guard lock(regs_mutex_);
        for (unsigned i = 0; i < wanted.size(); ++i) wanted[i] = slave_window_locked(i);
    }
    for (unsigned i = 0; i < wanted.size(); ++i) slave_windows_[i]->place(wanted[i]);
}

uint64_t Tsi148Chip::inbound_pci_address(unsigned window, uint64_t vme_address) const {
    std::lock_guard lock(regs_mutex_);
    const uint32_t itat = regs_[reg::inbound(window, reg::kItat) / 4];
    const uint64_t g = granularity(space_of(itat).value_or(Space::A32));
    const uint64_t offset =
        join(regs_[reg::inbound(window, reg::kItofu) / 4], regs_[reg::inbound(window, reg::kItofl) / 4]) & ~(g - 1);
    return vme_address + offset;
}

std::optional<uint64_t> Tsi148Chip::crcsr_pci_address(uint32_t offset) const {
    std::lock_guard lock(regs_mutex_);
    if (!(regs_[reg::CRAT / 4] & reg::kImageEn)) return std::nullopt;
    return join(regs_[reg::CROU / 4], regs_[reg::CROL / 4] & ~static_cast<uint32_t>(kSlotSize - 1)) + offset;
}

vme::SlaveReply Tsi148Chip::pci_read(uint64_t pci_address, std::span<std::byte> out) {
    if (!(command() & pci::kCommandBusMaster)) return vme::SlaveReply::bus_error();
    if (!pci_memory_.decoded_range(pci_address, out.size())) {
        log_pci_error(pci_address, false);
        std::lock_guard lock(regs_mutex_);
        regs_[reg::CSRBCR / 4] |= reg::kCsrBerr;  // this board drove BERR
        return vme::SlaveReply::bus_error();
    }
    pci_memory_.read_block(pci_address, out);
    return vme::SlaveReply::ack();
}

vme::SlaveReply Tsi148Chip::pci_write(uint64_t pci_address, std::span<const std::byte> in) {
    if (!(command() & pci::kCommandBusMaster)) return vme::SlaveReply::bus_error();
    // Inbound writes are posted: the VME master is answered, the PCI side's
    // log tells what went wrong.
    if (!pci_memory_.decoded_range(pci_address, in.size())) {
        log_pci_error(pci_address, true);
        return vme::SlaveReply::ack();
    }
    pci_memory_.write_block(pci_address, in);
    return vme::SlaveReply::ack();
}

void Tsi148Chip::block_write_from_vme(uint32_t offset, std::span<const std::byte> in) {
    block_write(offset, in);
    for (unsigned k = 0; k < 4; ++k) {
        const uint32_t box = reg::GCSR_MBOX0 + 4 * k;
        if (offset >= box + 4 || offset + in.size() <= box) continue;
        std::lock_guard lock(regs_mutex_);
        regs_[reg::GCSR_CSR / 4] |= 1u << (reg::kGcsrMbi0Shift + k);
        latch_locked(reg::kIntMbox0 + k);
    }
}

void Tsi148Chip::location_monitor_hit(uint64_t vme_address) {
    // Four monitors of 8 bytes each: address bits 4..3 choose one.
    const unsigned k = static_cast<unsigned>(vme_address >> 3) & 3;
    std::lock_guard lock(regs_mutex_);
    regs_[reg::GCSR_CSR / 4] |= 1u << (reg::kGcsrLmi0Shift + k);
    latch_locked(reg::kIntLm0 + k);
}

vme::SlaveReply Tsi148Chip::slave_read(unsigned index, const vme::SlaveAccess& access, std::span<std::byte> out) {
    const uint32_t off = static_cast<uint32_t>(access.offset);
    switch (index) {
        case kCrgImage: block_read(off, out); return vme::SlaveReply::ack();
        case kGcsrImage: block_read(reg::GCSR_ID + off, out); return vme::SlaveReply::ack();
        case kLocationMonitor:
            location_monitor_hit(access.address);
            std::fill(out.begin(), out.end(), std::byte{0});
            return vme::SlaveReply::ack();
        case kCrCsrImage: {
            if (off >= reg::kCrgInSlot) {
                block_read(off - reg::kCrgInSlot, out);
                return vme::SlaveReply::ack();
            }
            const std::optional<uint64_t> pci = crcsr_pci_address(off);
            return pci ? pci_read(*pci, out) : vme::SlaveReply::no_response();
        }
        default: return pci_read(inbound_pci_address(index, access.address), out);
    }
}

vme::SlaveReply Tsi148Chip::slave_write(unsigned index, const vme::SlaveAccess& access, std::span<const std::byte> in) {
    const uint32_t off = static_cast<uint32_t>(access.offset);
    switch (index) {
        case kCrgImage: block_write_from_vme(off, in); return vme::SlaveReply::ack();
        case kGcsrImage: block_write_from_vme(reg::GCSR_ID + off, in); return vme::SlaveReply::ack();
        case kLocationMonitor: location_monitor_hit(access.address); return vme::SlaveReply::ack();
        case kCrCsrImage: {
            if (off >= reg::kCrgInSlot) {
                block_write_from_vme(off - reg::kCrgInSlot, in);
                return vme::SlaveReply::ack();
            }
            const std::optional<uint64_t> pci = crcsr_pci_address(off);
            return pci ? pci_write(*pci, in) : vme::SlaveReply::no_response();
        }
        default: return pci_write(inbound_pci_address(index, access.address), in);
    }
}

}  // namespace tarnwick::sim::tsi148
