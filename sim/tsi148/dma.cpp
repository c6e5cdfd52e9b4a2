// The two DMA controllers: direct mode (source, destination, attributes and
// count in the registers) and linked-list mode (10-word big-endian
// descriptors from DNLAU/DNLAL, the last one marked by LLA), between PCI
// memory, VME and a pattern source, in tenures of VBKS bytes with VBOT of
// machine time off the bus between them.  Each runs on a thread of its own,
// so software sees it busy and can pause or abort it between tenures.
#include <vector>

#include "sim/tsi148/registers.h"
#include "sim/tsi148/tsi148_chip.h"
#include "sim/vme/byte_order.h"

namespace tarnwick::sim::tsi148 {

namespace {

uint64_t join(uint32_t upper, uint32_t lower) { return uint64_t{upper} << 32 | lower; }

// Source and destination types (DSAT/DDAT TYP).
constexpr uint32_t kTypePci = 0;
constexpr uint32_t kTypeVme = 1;
constexpr uint32_t kTypePattern = 2;

constexpr size_t kDescriptorBytes = 40;

}  // namespace

void Tsi148Chip::dma_run(unsigned c) {
    DmaState st;
    uint32_t dctl;
    {
        std::lock_guard lock(regs_mutex_);
        dctl = regs_[reg::dma(c, reg::kDctl) / 4];
        st = dma_[c];
        if (!st.paused) {
            st = DmaState{};
            st.linked = !(dctl & reg::kDctlMod);
            if (st.linked) {
                st.next_link = join(regs_[reg::dma(c, reg::kDnlau) / 4], regs_[reg::dma(c, reg::kDnlal) / 4]) & ~7ull;
                st.last = false;
            } else {
                st.source = join(regs_[reg::dma(c, reg::kDsau) / 4], regs_[reg::dma(c, reg::kDsal) / 4]);
                st.destination = join(regs_[reg::dma(c, reg::kDdau) / 4], regs_[reg::dma(c, reg::kDdal) / 4]);
                st.source_attributes = regs_[reg::dma(c, reg::kDsat) / 4];
                st.destination_attributes = regs_[reg::dma(c, reg::kDdat) / 4];
                st.remaining = regs_[reg::dma(c, reg::kDcnt) / 4];
            }
        }
        st.paused = false;
    }
    uint32_t status = 0;
    if (!(command() & pci::kCommandBusMaster)) {
        status = reg::kDstaErr | reg::kDstaErrs;  // the chip may not master PCI
    } else {
        for (;;) {
            if (dma_abort_[c]) {
                status = reg::kDstaAbt;
                break;
            }
            if (dma_pause_[c]) {
                st.paused = true;
                status = reg::kDstaPau;
                break;
            }
            if (st.remaining == 0) {
                if (st.last) {
                    status = reg::kDstaDon;
                    break;
                }
                if (!dma_descriptor(c, st, status)) break;
                continue;
            }
            if (!dma_move(c, st, dctl, status)) break;
        }
    }
    std::lock_guard lock(regs_mutex_);
    dma_[c] = st;
    regs_[reg::dma(c, reg::kDsta) / 4] = status;
    // Done, error and abort interrupt; a pause waits for the next start.
    if (status & (reg::kDstaDon | reg::kDstaErr | reg::kDstaAbt)) latch_locked(reg::kIntDma0 + c);
}

bool Tsi148Chip::dma_descriptor(unsigned c, DmaState& st, uint32_t& status) {
    const uint64_t at = st.next_link;
    if (!pci_memory_.decoded_range(at, kDescriptorBytes)) {
        log_pci_error(at, false);
        status = reg::kDstaErr | reg::kDstaErrs;
        return false;
    }
    std::array<std::byte, kDescriptorBytes> raw{};
    pci_memory_.read_block(at, raw);
    std::array<uint32_t, 10> w{};
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<uint32_t>(vme::load_be(std::span<const std::byte>(raw.data() + 4 * i, 4)));
    // DSAU, DSAL, DDAU, DDAL, DSAT, DDAT, DNLAU, DNLAL, DCNT, DDBS.
    st.source = join(w[0], w[1]);
    st.destination = join(w[2], w[3]);
    st.source_attributes = w[4];
    st.destination_attributes = w[5];
    st.next_link = join(w[6], w[7]) & ~7ull;
    st.last = (w[7] & reg::kDnlalLla) != 0;
    st.remaining = w[8];
    std::lock_guard lock(regs_mutex_);
    regs_[reg::dma(c, reg::kDclau) / 4] = static_cast<uint32_t>(at >> 32);
    regs_[reg::dma(c, reg::kDclal) / 4] = static_cast<uint32_t>(at) & ~0x3Fu;
    return true;
}

bool Tsi148Chip::dma_move(unsigned c, DmaState& st, uint32_t dctl, uint32_t& status) {
    const size_t tenure = size_t{32} << ((dctl >> reg::kDctlVbksShift) & 7);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(st.remaining, tenure));
    std::vector<std::byte> piece(n);
    const uint32_t source_type = (st.source_attributes >> reg::kDatTypShift) & 3;
    const uint32_t destination_type = (st.destination_attributes >> reg::kDatTypShift) & 1;

    auto vme_side = [&](uint32_t attributes, uint64_t address, vme::Direction dir) {
        std::optional<Route> route = route_of(attributes);
        if (!route) {
            status = reg::kDstaErr;
            return false;
        }
        route->address = address & route->mask;
        vme::MoveFailure failure;
        if (vme::move_cycles(master_, *route, dir, piece, true, failure)) return true;
        log_vme_error(failure.block ? route->block_am : route->am, failure, dir == vme::Direction::Write);
        status = reg::kDstaErr;  // on VME: ERRS clear
        return false;
    };
    auto pci_side = [&](uint64_t address) {
        if (pci_memory_.decoded_range(address, n)) return true;
        log_pci_error(address, false);
        status = reg::kDstaErr | reg::kDstaErrs;
        return false;
    };

    if (source_type == kTypePattern) {
        // DSAL holds the pattern: its low byte, or its four bytes in order.
        const uint32_t pattern = static_cast<uint32_t>(st.source);
        const bool bytes = (st.source_attributes & reg::kDsatPsz) != 0;
        for (size_t i = 0; i < n; ++i)
            piece[i] = static_cast<std::byte>(bytes ? pattern : pattern >> (24 - 8 * (i & 3)));
    } else if (source_type == kTypeVme) {
        if (!vme_side(st.source_attributes, st.source, vme::Direction::Read)) return false;
    } else if (source_type == kTypePci) {
        if (!pci_side(st.source)) return false;
        pci_memory_.read_block(st.source, piece);
    } else {
        status = reg::kDstaErr;
        return false;
    }
    if (destination_type == kTypeVme) {
        if (!vme_side(st.destination_attributes, st.destination, vme::Direction::Write)) return false;
    } else {
        if (!pci_side(st.destination)) return false;
        pci_memory_.write_block(st.destination, piece);
    }
    if (source_type != kTypePattern) st.source += n;
    st.destination += n;
    st.remaining -= n;
    {
        std::lock_guard lock(regs_mutex_);
        regs_[reg::dma(c, reg::kDcsau) / 4] = static_cast<uint32_t>(st.source >> 32);
        regs_[reg::dma(c, reg::kDcsal) / 4] = static_cast<uint32_t>(st.source);
        regs_[reg::dma(c, reg::kDcdau) / 4] = static_cast<uint32_t>(st.destination >> 32);
        regs_[reg::dma(c, reg::kDcdal) / 4] = static_cast<uint32_t>(st.destination);
    }
    // Back-off between tenures: 0, 1, 2, 4 .. 64 us.
    const uint32_t vbot = (dctl >> reg::kDctlVbotShift) & 7;
    if (st.remaining > 0 && vbot != 0) bus_.clock().stall(1u << (vbot - 1));
    return true;
}

}  // namespace tarnwick::sim::tsi148
