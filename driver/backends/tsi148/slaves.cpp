// Slave channels: the inbound windows 0..7 that offer local memory to other
// VME masters for slave files and the location monitor (10), shared between
// offers that fit one window, released when their last offer goes.  The
// GCSR (8), CR/CSR (9) and register group (11) images are only kept off.

#include <algorithm>

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/tsi148/backend.h"

namespace tarnwick::backends::tsi148 {
namespace {

using grammar::SlavePart;
using grammar::VmeSpace;
namespace sf = grammar::slave_flags;

// The fields of inbound window n follow window 0's, twenty per window.
constexpr std::uint32_t kStride = ITSAU1_STAU - ITSAU0_STAU;
Field field(Field of_window0, unsigned n) { return static_cast<Field>(of_window0 + n * kStride); }

std::uint32_t hi(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// Option bits that go into a window's attributes: offers sharing one window
// must agree on them.
constexpr std::uint32_t kCycleBits = sf::blt | sf::mblt | sf::two_e_vme | sf::two_e_sst | sf::two_e_sst_broadcast;
constexpr std::uint32_t kAttributeBits = sf::cycle_acceptance | kCycleBits | sf::sst_rate_mask;
constexpr std::uint32_t kSpecialBits = sf::bridge_registers | sf::location_monitor;

std::uint64_t offset_of(const SlavePart& part) { return part.local_address - part.vme_low; }

bool same_kind(const SlaveChannel& c, const SlavePart& part) {
    return c.active && c.space == part.space && (c.flags & kAttributeBits) == (part.flags & kAttributeBits) &&
           !(c.flags & kSpecialBits) && !(part.flags & kSpecialBits);
}

// The address space codes of the attribute registers (AS): inbound windows
// and the chip's images alike.
std::optional<std::uint32_t> as_code(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16: return 0;
        case VmeSpace::a24: return 1;
        case VmeSpace::a32: return 2;
        case VmeSpace::a64: return 4;
        default: return std::nullopt;
    }
}

// What the chip takes in steps of its granularity: 16 bytes in A16, 4 KB in
// A24, 64 KB in A32 and A64.
struct Grain {
    std::uint64_t mask;
    const char* start_text;
    const char* end_text;
    const char* pci_text;
};
std::optional<Grain> grain_of(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16:
            return Grain{0xF, "The TSI148 cannot map A16 VME start addresses with nonzero low 4 bits: %wxh",
                         "The TSI148 cannot map A16 VME end addresses with zero low 4 bits: %wxh",
                         "The TSI148 cannot map A16 PCI start addresses with nonzero low 4 bits: %wxh"};
        case VmeSpace::a24:
            return Grain{0xFFF, "The TSI148 cannot map A24 VME start addresses with nonzero low 12 bits: %wxh",
                         "The TSI148 cannot map A24 VME end addresses with zero low 12 bits: %wxh",
                         "The TSI148 cannot map A24 PCI start addresses with nonzero low 12 bits: %wxh"};
        case VmeSpace::a32:
        case VmeSpace::a64:
            return Grain{0xFFFF,
                         "The TSI148 cannot map A32 or higher VME start addresses with nonzero low 16 bits: %wxh",
                         "The TSI148 cannot map A32 or higher VME end addresses with zero low 16 bits: %wxh",
                         "The TSI148 cannot map A32 or higher PCI start addresses with nonzero low 16 bits: %wxh"};
        default: return std::nullopt;
    }
}

// The access enables of an attribute register from the slave options.
void access_enables(Tsi148State& st, Field supr, Field npriv, Field pgm, Field data, std::uint32_t flags) {
    st.image(supr, (flags & sf::supervisory) ? 1 : 0);
    st.image(npriv, (flags & sf::non_privileged) ? 1 : 0);
    st.image(pgm, (flags & sf::program_cycles) ? 1 : 0);
    st.image(data, (flags & sf::data_cycles) ? 1 : 0);
}

// Programs inbound window n onto the VME range [low, high] at local `pci`;
// false after reporting why it cannot.
bool program_inbound(VendorContext& ctx, Tsi148State& st, unsigned n, VmeSpace space, std::uint32_t flags,
                     std::uint64_t low, std::uint64_t high, std::uint64_t pci) {
    const std::optional<Grain> g = grain_of(space);
    if (!g) {
        TW_BACKEND_REPORT(ctx, kWarning, "The TSI148 cannot map user AM or CR/CSR via this mechanism.");
        return false;
    }
    if (low & g->mask) {
        TW_BACKEND_REPORT(ctx, kWarning, g->start_text, low);
        return false;
    }
    if ((high & g->mask) != g->mask) {
        TW_BACKEND_REPORT(ctx, kWarning, g->end_text, high);
        return false;
    }
    if (pci & g->mask) {
        TW_BACKEND_REPORT(ctx, kWarning, g->pci_text, pci);
        return false;
    }
    const std::uint64_t offset = pci - low;
    st.write(field(ITAT0_EN, n), 0);
    st.write(field(ITSAU0_STAU, n), hi(low));
    st.write(field(ITSAL0_STAL, n), static_cast<std::uint32_t>(low) >> 4);
    st.write(field(ITEAU0_ENDU, n), hi(high));
    st.write(field(ITEAL0_ENDL, n), static_cast<std::uint32_t>(high) >> 4);
    st.write(field(ITOFU0_OFFU, n), hi(offset));
    st.write(field(ITOFL0_OFFL, n), static_cast<std::uint32_t>(offset) >> 4);
    st.image(field(ITAT0_AS, n), *as_code(space));
    access_enables(st, field(ITAT0_SUPR, n), field(ITAT0_NPRIV, n), field(ITAT0_PGM, n), field(ITAT0_DATA, n), flags);
    st.image(field(ITAT0_BLT, n), (flags & sf::blt) ? 1 : 0);
    st.image(field(ITAT0_MBLT, n), (flags & sf::mblt) ? 1 : 0);
    st.image(field(ITAT0_2EVME, n), (flags & sf::two_e_vme) ? 1 : 0);
    st.image(field(ITAT0_2ESST, n), (flags & sf::two_e_sst) ? 1 : 0);
    st.image(field(ITAT0_2ESSTB, n), (flags & sf::two_e_sst_broadcast) ? 1 : 0);
    // 320 MB/s allowed gives rate 2, 267 MB/s rate 1.
    const std::uint32_t rates = (flags & sf::sst_rate_mask) >> 26;
    st.image(field(ITAT0_2ESSTM, n), (rates & 4) ? 2 : (rates & 2) ? 1 : 0);
    st.image(field(ITAT0_TH, n), 2);
    st.write(field(ITAT0_VFS, n), 1);
    st.write(field(ITAT0_EN, n), 1);
    return true;
}

// The location monitor: 32 bytes at a 20h boundary, the first of the range
// offered (the slave core hands ranges out in 4 KB steps or more), single
// cycles only.
bool program_location_monitor(VendorContext& ctx, Tsi148State& st, const SlavePart& part) {
    constexpr std::uint64_t kSize = 0x20;
    if (part.vme_low % kSize != 0) {
        TW_BACKEND_REPORT(ctx, kWarning, "Location Monitor map must be on a 0x20 bytes boundary in VME on the TSI148");
        return false;
    }
    if (part.vme_high - part.vme_low + 1 < kSize) {
        TW_BACKEND_REPORT(ctx, kWarning, "Location Monitor map must be 32 bytes long on the TSI148");
        return false;
    }
    const std::optional<std::uint32_t> as = as_code(part.space);
    if (!as) {
        TW_BACKEND_REPORT(ctx, kWarning, "The TSI148 cannot map Location Monitors into user AM or CR/CSR.");
        return false;
    }
    if (part.flags & kCycleBits) {
        TW_BACKEND_REPORT(ctx, kWarning, "LM map can only accept SCT (single) cycles on the TSI148");
        return false;
    }
    st.write(LMAT_EN, 0);
    st.write(LMBAU_LMBAU, hi(part.vme_low));
    st.write(LMBAL_LMBAL, static_cast<std::uint32_t>(part.vme_low) >> 5);
    st.image(LMAT_AS, *as);
    access_enables(st, LMAT_SUPR, LMAT_NPRIV, LMAT_PGM, LMAT_DATA, part.flags);
    st.write(LMAT_EN, 1);
    return true;
}

// Puts a channel back to its disabled minimum: inbound windows 0..Fh in
// A16, GCSR 0..1Fh, CR/CSR 0..7FFFFh, the location monitor 0..1Fh, the CRG
// 0..FFFh.
void reset_channel(Tsi148State& st, unsigned n) {
    // An attribute register off with every other field of it 0 (the
    // fields of one register are numbered in a row).
    auto attributes_off = [&st](Field enable, Field last) {
        for (unsigned f = enable + 1u; f <= static_cast<unsigned>(last); ++f) st.image(static_cast<Field>(f), 0);
        st.write(enable, 0);
    };
    if (n < kInboundWindows) {
        attributes_off(field(ITAT0_EN, n), field(ITAT0_DATA, n));
        for (Field f : {ITSAU0_STAU, ITSAL0_STAL, ITEAU0_ENDU, ITOFU0_OFFU, ITOFL0_OFFL}) st.write(field(f, n), 0);
        st.write(field(ITEAL0_ENDL, n), 0);  // 0..Fh: the low 4 bits are the window's own
    } else if (n == kGcsrChannel) {
        attributes_off(GCSRAT_EN, GCSRAT_DATA);
        st.write(GBAU_GBAU, 0);
        st.write(GBAL_GBAL, 0);
    } else if (n == kCrCsrChannel) {
        st.write(CRAT_EN, 0);
        st.write(CROU_CROU, 0);
        st.write(CROL_CROL, 0);
    } else if (n == kLocationMonitorChannel) {
        attributes_off(LMAT_EN, LMAT_DATA);
        st.write(LMBAU_LMBAU, 0);
        st.write(LMBAL_LMBAL, 0);
    } else {
        attributes_off(CSRAT_EN, CSRAT_DATA);
        st.write(CBAU_CBAU, 0);
        st.write(CBAL_CBAL, 0);
    }
    st.slaves[n] = SlaveChannel{};
}

// Programs channel n for the range: the inbound windows and the location
// monitor.  Refuses numbers past the last channel (channel 12 would be a
// thirteenth) and the chip's own images, which take no offers.
bool program_channel(VendorContext& ctx, Tsi148State& st, unsigned n, const SlavePart& part, std::uint64_t low,
                     std::uint64_t high) {
    if (n >= kSlaveChannels) {
        TW_BACKEND_REPORT(ctx, kError, "Only %d f(VME)->PCI intbound registers on the TSI148", kSlaveChannels);
        return false;
    }
    if (n >= kInboundWindows && n != kLocationMonitorChannel) {
        TW_BACKEND_REPORT(ctx, kWarning, "This processor can not map VME interface control registers.");
        return false;
    }
    if (part.space == VmeSpace::a16 && high > 0xFFFF) {
        TW_BACKEND_REPORT(ctx, kWarning, "The ending address is beyond the end of the A16 space: %wxh", high);
        return false;
    }
    if (part.space == VmeSpace::a24 && high > 0xFFFFFF) {
        TW_BACKEND_REPORT(ctx, kWarning, "The ending address is beyond the end of the A24 space: %wxh", high);
        return false;
    }
    if (part.space == VmeSpace::a32 && hi(high) != 0) {
        TW_BACKEND_REPORT(ctx, kWarning, "The ending address is beyond the end of the A32 space: %wxh", high);
        return false;
    }
    PurposeIrqlGuard guard(kIrqlPurposeHigh, ctx.sync_irql);
    if (n == kLocationMonitorChannel) return program_location_monitor(ctx, st, part);
    return program_inbound(ctx, st, n, part.space, part.flags, low, high, part.local_address + (low - part.vme_low));
}

// The channel a new offer goes to: -1 when none is free, -2 when refused
// (after saying why).
int choose(VendorContext& ctx, Tsi148State& st, const SlavePart& part) {
    if (part.flags & sf::location_monitor) {
        if (st.slaves[kLocationMonitorChannel].active) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "TSI148 chip location monitor space already being offered, there are insufficient "
                              "resources for a second one.");
            return -2;
        }
        return kLocationMonitorChannel;
    }
    if (part.flags & sf::bridge_registers) {
        // The register group is not offered: this back-end gives no local
        // address of it (control code 31), so the parser refuses such
        // files; a caller that builds the part itself is refused alike.
        TW_BACKEND_REPORT(ctx, kWarning, "This processor can not map VME interface control registers.");
        return -2;
    }
    for (int n = kInboundWindows - 1; n >= 0; --n)
        if (!st.slaves[static_cast<unsigned>(n)].active) return n;
    return -1;
}

// Lets an active window take the offer too, growing it when the offer's
// range touches it; true when it did.
bool share(VendorContext& ctx, Tsi148State& st, const SlavePart& part) {
    const std::uint64_t offset = offset_of(part);
    for (unsigned n = 0; n < kInboundWindows; ++n) {
        SlaveChannel& c = st.slaves[n];
        if (!same_kind(c, part) || c.local - c.vme_low != offset) continue;
        // Two offers at most: with three, one leaving from the middle would
        // leave a gap the window cannot leave out, and memory given back
        // would stay reachable from VME.
        if (c.users.size() >= 2) continue;
        if (part.vme_low > c.vme_high + 1 || part.vme_high + 1 < c.vme_low) continue;
        const std::uint64_t low = std::min(c.vme_low, part.vme_low), high = std::max(c.vme_high, part.vme_high);
        if (low != c.vme_low || high != c.vme_high) {
            if (!program_channel(ctx, st, n, part, low, high)) {
                TW_BACKEND_REPORT(ctx, kWarning, "Unexpected Slave Space merge error %d VLow%wx, VHi%wx, Pci %wx", n,
                                  low, high, part.local_address);
                // The window as it was, for the offers it already serves.
                program_channel(ctx, st, n, part, c.vme_low, c.vme_high);
                continue;
            }
            c.vme_low = low;
            c.vme_high = high;
            c.local = low + offset;
        }
        c.users.emplace_back(part.vme_low, part.vme_high);
        return true;
    }
    return false;
}

bool is_channel_for(const SlaveChannel& c, unsigned n, const SlavePart& part) {
    if (!c.active || c.space != part.space) return false;
    if (n == kLocationMonitorChannel) return (part.flags & sf::location_monitor) != 0;
    return same_kind(c, part) && c.local - c.vme_low == offset_of(part);
}

}  // namespace

bool program_slave_channel(VendorContext& ctx, Tsi148State& st, unsigned n, const SlavePart& part) {
    return program_channel(ctx, st, n, part, part.vme_low, part.vme_high);
}

SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, SlavePart& part, grammar::Request&) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned) return kSlaveRefused;
    holdoff_check(ctx, *st);
    std::lock_guard guard(st->lock);
    if (part.flags & sf::byte_swap) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "On this processor, PCI targets from VME with swapping can only happen with 8 byte maximum transfers.");
        return kSlaveRefused;
    }
    if (part.vme_high < part.vme_low) return kSlaveRefused;
    if (share(ctx, *st, part)) {
        ++st->active_slaves;
        return kSlaveProgrammed;
    }
    if (part.space == VmeSpace::user_am) {
        TW_BACKEND_REPORT(ctx, kWarning, "The TSI 148 cannot respond to VME master cycles with custom AM codes.");
        return kSlaveRefused;
    }
    const int n = choose(ctx, *st, part);
    if (n == -2) return kSlaveRefused;
    if (n < 0) return kSlaveNoFreeWindow;
    const unsigned channel = static_cast<unsigned>(n);
    if (!program_channel(ctx, *st, channel, part, part.vme_low, part.vme_high)) return kSlaveRefused;
    SlaveChannel& c = st->slaves[channel];
    c.active = true;
    c.space = part.space;
    c.user_am = part.user_am;
    c.flags = part.flags;
    c.vme_low = part.vme_low;
    c.vme_high = part.vme_high;
    c.local = part.local_address;
    c.users.assign(1, {part.vme_low, part.vme_high});
    ++st->active_slaves;
    return kSlaveProgrammed;
}

void Vendor_Release_Slave(VendorContext& ctx, SlavePart& part) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned) return;
    holdoff_check(ctx, *st);
    std::lock_guard guard(st->lock);
    const std::pair<std::uint64_t, std::uint64_t> range{part.vme_low, part.vme_high};
    // Every channel is looked at: one that offers this part goes when its
    // last offer does.
    for (unsigned n = 0; n < kSlaveChannels; ++n) {
        SlaveChannel& c = st->slaves[n];
        if (!is_channel_for(c, n, part)) continue;
        const auto it = std::find(c.users.begin(), c.users.end(), range);
        if (it == c.users.end()) continue;
        c.users.erase(it);
        if (st->active_slaves) --st->active_slaves;
        if (c.users.empty()) {
            PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
            reset_channel(*st, n);
        } else if (n < kInboundWindows) {
            // The window shrinks to the offer still using it: the memory of
            // the one that left goes back and must not stay reachable.
            const auto [low, high] = c.users.front();
            const std::uint64_t offset = c.local - c.vme_low;
            SlavePart rest = part;
            rest.vme_low = low;
            rest.vme_high = high;
            rest.local_address = low + offset;
            if (program_channel(ctx, *st, n, rest, low, high)) {
                c.vme_low = low;
                c.vme_high = high;
                c.local = low + offset;
            }
        }
        return;
    }
}

SlavePart* Vendor_Match_Slave(VendorContext& ctx, SlavePart& part, std::uint64_t vme_start, std::uint64_t length) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned || (part.flags & sf::system_chosen_memory) || (part.flags & kSpecialBits) ||
        part.vme_high < part.vme_low)
        return nullptr;
    std::lock_guard guard(st->lock);
    // The first inbound window in use: where it already shows the part's
    // local memory, when that place lies inside the free range and inside
    // the window.
    for (unsigned n = 0; n < kInboundWindows; ++n) {
        const SlaveChannel& c = st->slaves[n];
        if (!c.active) continue;
        if (!same_kind(c, part)) return nullptr;
        const std::uint64_t window = part.vme_high - part.vme_low + 1;
        const std::uint64_t g = part.space == VmeSpace::a16 ? 0x1000 : 0x10000;
        const std::uint64_t local = part.local_start - part.local_start % g;
        if (local < c.local) return nullptr;
        const std::uint64_t vme = c.vme_low + (local - c.local);
        const std::uint64_t range_end = length > UINT64_MAX - vme_start ? UINT64_MAX : vme_start + length;
        if (vme < vme_start || vme > range_end || window > range_end - vme) return nullptr;
        if (vme + window - 1 > c.vme_high) return nullptr;
        part.vme_low = vme;
        part.vme_high = vme + window - 1;
        part.local_address = local;
        return &part;
    }
    return nullptr;
}

void reset_slave_channels(Tsi148State& st) {
    for (unsigned n = 0; n < kSlaveChannels; ++n) reset_channel(st, n);
    st.active_slaves = 0;
}

}  // namespace tarnwick::backends::tsi148
