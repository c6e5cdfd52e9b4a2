// The DMA engine: direct mode (DCTL, DTBC, DLA, DVA) and linked-list mode
// (command packets from DCPP), on a thread of its own so that software sees
// ACT while it runs and can ask it to stop or halt.  Bus time is charged to
// the machine's clock by the backplane; VOFF waits stall the clock.
#include <algorithm>
#include <array>

#include "sim/universe/registers.h"
#include "sim/universe/universe_chip.h"

namespace tarnwick::sim::universe {

namespace {

// Bytes per VME tenure (0: the whole transfer in 4 KB pieces).
size_t tenure_bytes(uint32_t von) { return von == 0 ? 4096 : size_t{128} << von; }

// Time off the bus between tenures, microseconds.
uint32_t off_time_us(uint32_t voff) {
    // Codes 1 to 7 double from 16 to 1024, codes 8 to 10 give the short waits 2, 4 and 8, and the
    // remaining codes give no wait at all.
    static constexpr std::array<uint32_t, 16> kTable = {0, 16, 32, 64, 128, 256, 512, 1024, 2, 4, 8, 0, 0, 0, 0, 0};
    return kTable[voff & 15];
}

// Builds the word byte by byte, lowest address first, so the result does not depend on the host's
// byte order. i counts words: i = 6 reads bytes 24 to 27, which b must contain.
uint32_t word_at(std::span<const std::byte> b, size_t i) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[4 * i + k]) << (8 * k);
    return v;
}

constexpr size_t kPacketBytes = 32;

}  // namespace

// A start that the thread has not picked up yet counts as busy too. The result is false if the
// limit passes first.
bool UniverseChip::wait_dma_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(dma_mutex_);
    return dma_cv_.wait_for(lock, limit, [this] { return !dma_active_ && !dma_start_; });
}

void UniverseChip::dma_thread() {
    for (;;) {
        {
            std::unique_lock lock(dma_mutex_);
            dma_cv_.wait(lock, [this] { return dma_start_ || dma_quit_; });
            // Quit wins over a pending start. It is looked at only between runs; inside a transfer
            // the loop polls dma_stop_ instead.
            if (dma_quit_) return;
            // Cleared before the run, so that a start requested while the run is under way sets it
            // again and is not lost.
            dma_start_ = false;
        }
        dma_run();
        {
            std::lock_guard lock(dma_mutex_);
            // With another start already pending the engine stays active, so wait_dma_idle sees no
            // idle gap between the two runs.
            if (!dma_start_) dma_active_ = false;
        }
        dma_cv_.notify_all();
    }
}

bool UniverseChip::dma_transfer(uint32_t dctl, uint32_t& count, uint32_t& pci_address, uint32_t& vme_address,
                                uint32_t& status) {
    std::optional<Route> route;
    uint32_t dgcs;
    Swap swap;
    {
        std::lock_guard lock(regs_mutex_);
        route = route_for_locked(dctl, vme_address);
        dgcs = regs_[reg::DGCS / 4];
        swap = master_swap_;
    }
    // The PCI and VME addresses must agree in their low three bits.
    if (!route || ((pci_address ^ vme_address) & 7) != 0) {
        status |= reg::kDgcsPerr;
        return false;
    }
    const bool to_vme = (dctl & reg::kDctlL2v) != 0;
    const bool increment = !((dctl & reg::kDctlNoVinc) && options_.revision >= 2);
    const VmeAddress addressing = increment ? VmeAddress::incrementing : VmeAddress::fixed;
    const size_t tenure = tenure_bytes(dgcs >> reg::kDgcsVonShift & 7);
    const uint32_t off_us = off_time_us(dgcs >> reg::kDgcsVoffShift & 15);
    std::vector<std::byte> piece;
    while (count > 0) {
        if (dma_stop_) {
            status |= reg::kDgcsStop;
            return false;
        }
        const size_t n = std::min<size_t>(count, tenure);
        // A PCI range nobody decodes is a master abort.
        for (uint64_t a = pci_address; a < uint64_t{pci_address} + n; a = (a | 0xFFF) + 1) {
            if (!pci_memory_.decoded(a)) {
                status |= reg::kDgcsLerr;
                set_status(pci::kStatusReceivedMasterAbort);
                std::lock_guard lock(regs_mutex_);
                regs_[reg::L_CMDERR / 4] = (to_vme ? 0x6u : 0x7u) << 28 | reg::kLogValid;
                regs_[reg::LAERR / 4] = static_cast<uint32_t>(a);
                return false;
            }
        }
        piece.resize(n);
        Route r = *route;
        r.address = vme_address & route->mask;
        uint64_t failed = 0;
        bool ok;
        if (to_vme) {
            pci_memory_.read_block(pci_address, piece);
            apply_swap(swap, piece);
            ok = move(r, vme::Direction::Write, piece, addressing, failed);
        } else {
            ok = move(r, vme::Direction::Read, piece, addressing, failed);
            if (ok) {
                apply_swap(swap, piece);
                pci_memory_.write_block(pci_address, piece);
            }
        }
        if (!ok) {
            status |= reg::kDgcsVerr;
            return false;
        }
        count -= static_cast<uint32_t>(n);
        pci_address += static_cast<uint32_t>(n);
        if (increment) vme_address += static_cast<uint32_t>(n);
        {
            std::lock_guard lock(regs_mutex_);
            regs_[reg::DTBC / 4] = count;
            regs_[reg::DLA / 4] = pci_address;
            regs_[reg::DVA / 4] = vme_address;
        }
        if (count > 0 && off_us > 0) bus_.clock().stall(off_us);
    }
    return true;
}

void UniverseChip::dma_run() {
    uint32_t dgcs, dctl, count, pci_address, vme_address, dcpp;
    {
        std::lock_guard lock(regs_mutex_);
        dgcs = regs_[reg::DGCS / 4];
        dctl = regs_[reg::DCTL / 4];
        count = regs_[reg::DTBC / 4] & 0xFFFFFF;
        pci_address = regs_[reg::DLA / 4];
        vme_address = regs_[reg::DVA / 4];
        dcpp = regs_[reg::DCPP / 4];
    }
    uint32_t status = 0;
    if (!(command() & pci::kCommandBusMaster)) {
        status = reg::kDgcsPerr;  // the chip may not master PCI
    } else if (!(dgcs & reg::kDgcsChain)) {
        if (dma_transfer(dctl, count, pci_address, vme_address, status)) status |= reg::kDgcsDone;
    } else {
        for (;;) {
            // The low three bits are not address bits. The packet is thus only 8-byte aligned and
            // may cross a page, which is why its first and last byte are both checked.
            const uint64_t packet = dcpp & ~7u;
            if (!pci_memory_.decoded(packet) || !pci_memory_.decoded(packet + kPacketBytes - 1)) {
                status |= reg::kDgcsLerr;
                set_status(pci::kStatusReceivedMasterAbort);
                break;
            }
            std::array<std::byte, kPacketBytes> words{};
            pci_memory_.read_block(packet, words);
            dctl = word_at(words, 0);
            count = word_at(words, 1) & 0xFFFFFF;
            pci_address = word_at(words, 2);
            vme_address = word_at(words, 4);
            const uint32_t next = word_at(words, 6);
            {
                std::lock_guard lock(regs_mutex_);
                // The register keeps just its writable bits, while dma_transfer gets the packet's
                // word unmasked.
                regs_[reg::DCTL / 4] = dctl & find_register(reg::DCTL)->writable;
                regs_[reg::DTBC / 4] = count;
                regs_[reg::DLA / 4] = pci_address;
                regs_[reg::DVA / 4] = vme_address;
            }
            // On failure the packet is not marked processed and DCPP still points to it.
            if (!dma_transfer(dctl, count, pci_address, vme_address, status)) break;
            // Mark the packet processed in memory.
            pci_memory_.write(packet + 24, 4, next | reg::kDcppProcessed);
            if (next & reg::kDcppNull) {
                status |= reg::kDgcsDone;
                break;
            }
            dcpp = next & ~7u;
            {
                std::lock_guard lock(regs_mutex_);
                regs_[reg::DCPP / 4] = dcpp;
            }
            // DCPP already names the next packet here. Halt is honoured only at this packet
            // boundary, whereas stop also ends a transfer between pieces.
            if (dma_stop_) {
                status |= reg::kDgcsStop;
                break;
            }
            if (dma_halt_) {
                status |= reg::kDgcsHalt;
                break;
            }
        }
    }
    std::lock_guard lock(regs_mutex_);
    uint32_t& g = regs_[reg::DGCS / 4];
    // Works on the register as it is now, not on the copy read at the start, so bits changed
    // during the run survive.
    g = (g & ~reg::kDgcsAct) | status;
    // Each status bit's interrupt enable sits 8 bits lower.
    if ((status >> 8) & g & 0x6F) regs_[reg::LINT_STAT / 4] |= 1u << reg::kLintDma;
    update_interrupts_locked();
}

}  // namespace tarnwick::sim::universe
