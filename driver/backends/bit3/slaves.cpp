// Slave offers: the remote card's VME window onto PC memory (the jumpered
// B3_PCIWIN range, A24 or A32) steers its 4 KB pages through map registers
// 8192..12287; an offer takes the registers of its pages, sharing those
// that already steer the same PC page the same way.

#include <vector>

#include "driver/backends/bit3/backend.h"

namespace tarnwick::backends::bit3 {
namespace {

using grammar::SlavePart;
using grammar::VmeSpace;
namespace sf = grammar::slave_flags;

// The registers an offer needs: the first one and the words of its pages.
struct SlavePages {
    unsigned first = 0;
    std::vector<std::uint32_t> words;
};

// Where the window lies on VME, in pages the registers can steer.
std::uint64_t window_pages(const Settings& s) {
    if (!s.has_pc_window()) return 0;
    return std::min<std::uint64_t>((std::uint64_t{s.pc_window_high} - s.pc_window_low + 1) / kPageBytes, kSlavePages);
}

// The pages of [vme_low, vme_high] mapped from PC memory at `local`; none
// when the range is not inside the window.
std::optional<SlavePages> slave_pages(const Settings& s, std::uint64_t vme_low, std::uint64_t vme_high,
                                      std::uint64_t local, bool swap) {
    const std::uint64_t pages = window_pages(s);
    if (vme_high < vme_low || vme_low < s.pc_window_low) return std::nullopt;
    const std::uint64_t first = (vme_low - s.pc_window_low) / kPageBytes;
    const std::uint64_t last = (vme_high - s.pc_window_low) / kPageBytes;
    if (last >= pages) return std::nullopt;
    SlavePages p;
    p.first = kSlaveFirst + static_cast<unsigned>(first);
    const std::uint64_t local_page = local - (vme_low & (kPageBytes - 1));
    for (std::uint64_t i = 0; i <= last - first; ++i)
        p.words.push_back(map_word(local_page + i * kPageBytes, 0, kFunctionVme, swap));
    return p;
}

std::optional<SlavePages> pages_of(const Settings& s, const SlavePart& part) {
    return slave_pages(s, part.vme_low, part.vme_high, part.local_address, (part.flags & sf::byte_swap) != 0);
}

// Whether the card can offer the part's space at all (false after saying why).
bool space_offered(VendorContext& ctx, const Settings& s, const SlavePart& part) {
    const char* refusal = nullptr;
    switch (part.space) {
        case VmeSpace::a16:
            refusal = "The Bit3 617 can't map VME A16 IO space to local memory, only A24 or A32.";
            break;
        case VmeSpace::a24:
            if (s.pc_window_a32) refusal = "This Bit3 617 is jumpered to respond only to A32 space.";
            break;
        case VmeSpace::a32:
            if (!s.pc_window_a32) refusal = "This Bit3 617 is jumpered to respond only to A24 space.";
            break;
        default: refusal = "The Bit3 617 can't map user AM space or A64 space to local memory, only A24 or A32."; break;
    }
    if (!refusal && (part.flags & sf::local_io_space)) refusal = "The Bit3 617 can't map VME to local IO space.";
    if (refusal) TW_BACKEND_REPORT(ctx, kWarning, "%s", refusal);
    return refusal == nullptr;
}

}  // namespace

SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, SlavePart& part, grammar::Request&) {
    Bit3State* st = state_of(ctx);
    if (!st || !st->instance) return kSlaveNoFreeWindow;
    if (!space_offered(ctx, st->settings, part)) return kSlaveRefused;
    std::lock_guard guard(st->lock);
    const auto pages = pages_of(st->settings, part);
    if (!pages || !st->shadow.fits(pages->first, pages->words)) return kSlaveNoFreeWindow;
    for (unsigned n : st->shadow.take(pages->first, pages->words)) st->write_map(n, st->shadow.word(n));
    st->active_slave_registers = st->shadow.in_use(kSlaveFirst, kSlaveFirst + kSlavePages - 1);
    return kSlaveProgrammed;
}

void Vendor_Release_Slave(VendorContext& ctx, SlavePart& part) {
    Bit3State* st = state_of(ctx);
    if (!st) return;
    std::lock_guard guard(st->lock);
    const auto pages = pages_of(st->settings, part);
    if (!pages) return;
    for (unsigned n : st->shadow.give_back(pages->first, static_cast<unsigned>(pages->words.size())))
        st->write_map(n, st->shadow.word(n));
    st->active_slave_registers = st->shadow.in_use(kSlaveFirst, kSlaveFirst + kSlavePages - 1);
}

// Inside the window and the free range, at a 64 KB step: the start whose
// pages the most registers already steer the same way (the others unused),
// the earliest of equals.
SlavePart* Vendor_Match_Slave(VendorContext& ctx, SlavePart& part, std::uint64_t vme_start, std::uint64_t length) {
    Bit3State* st = state_of(ctx);
    if (!st || !st->instance || part.vme_high < part.vme_low || (part.flags & sf::system_chosen_memory)) return nullptr;
    const Settings& s = st->settings;
    const std::uint64_t size = part.vme_high - part.vme_low + 1;
    const std::uint64_t range_last = length == 0 ? vme_start : vme_start + (length - 1);
    std::lock_guard guard(st->lock);
    std::optional<std::uint64_t> best;
    unsigned best_shared = 0;
    constexpr std::uint64_t kStep = 16 * kPageBytes;
    for (std::uint64_t at = s.pc_window_low; at + size - 1 <= s.pc_window_high; at += kStep) {
        if (at < vme_start || at + size - 1 > range_last) continue;
        const auto pages = slave_pages(s, at, at + size - 1, part.local_address, (part.flags & sf::byte_swap) != 0);
        if (!pages) continue;
        const auto shared = st->shadow.shared_count(pages->first, pages->words);
        if (shared && (!best || *shared > best_shared)) {
            best = at;
            best_shared = *shared;
        }
    }
    if (!best) return nullptr;
    part.vme_low = *best;
    part.vme_high = *best + size - 1;
    return &part;
}

}  // namespace tarnwick::backends::bit3
