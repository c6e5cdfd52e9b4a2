// Slave windows: the chip's VSI images, its register access image and its
// location monitor, offered to other VME masters for slave files, shared
// between offers that fit one image, and released when their last offer
// goes.

#include <algorithm>
#include <array>

#include "driver/backends/universe/backend.h"

namespace tarnwick::backends::universe {
namespace {

using grammar::SlavePart;
using grammar::VmeSpace;
namespace sf = grammar::slave_flags;

// The fields of VSI n follow VSI0's in this order, twelve per image.
constexpr std::uint32_t kVsiStride = VSI1_CTL_EN - VSI0_CTL_EN;
enum VsiField : std::uint32_t { kEn, kPwen, kPren, kPgm, kSuper, kVas, kLd64en, kLlrmw, kLas, kBs, kBd, kTo };
Field vsi_field(unsigned n, VsiField f) { return static_cast<Field>(VSI0_CTL_EN + n * kVsiStride + f); }

// VSI0 and VSI4 take addresses in 4 KB units, the others in 64 KB.
unsigned unit_shift(unsigned n) { return n == 0 || n == 4 ? 12 : 16; }

constexpr std::uint64_t k4G = 0x100000000ull;
constexpr std::uint64_t kSpecialImageBytes = 0x1000;

// Option bits that go into an image's control register: offers sharing one
// image must agree on them.
constexpr std::uint32_t kImageOptionBits = sf::cycle_acceptance | sf::local_io_space | sf::posted_writes |
                                           sf::read_prefetch | sf::lock_local_bus | sf::byte_swap;
constexpr std::uint32_t kSpecialBits = sf::bridge_registers | sf::location_monitor;

// PGM: 1 data, 2 program, 3 both.  SUPER: 1 non-privileged, 2 supervisory,
// 3 both.
std::uint32_t pgm_code(std::uint32_t flags) {
    return ((flags & sf::data_cycles) ? 1u : 0u) | ((flags & sf::program_cycles) ? 2u : 0u);
}
std::uint32_t super_code(std::uint32_t flags) {
    return ((flags & sf::non_privileged) ? 1u : 0u) | ((flags & sf::supervisory) ? 2u : 0u);
}

std::optional<std::uint32_t> vas_code(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16: return 0;
        case VmeSpace::a24: return 1;
        case VmeSpace::a32: return 2;
        case VmeSpace::user_am: return 7;  // USER2, whose code the master side shares
        default: return std::nullopt;
    }
}

std::uint64_t space_end(VmeSpace space) {
    switch (space) {
        case VmeSpace::a16: return 0x10000;
        case VmeSpace::a24: return 0x1000000;
        default: return k4G;
    }
}

std::uint32_t translation_offset(const SlavePart& part) {
    return static_cast<std::uint32_t>((part.local_address - part.vme_low) & 0xFFFFFFFFull);
}

bool same_kind(const SlaveWindow& w, const SlavePart& part) {
    return w.active && w.space == part.space && (part.space != VmeSpace::user_am || w.user_am == part.user_am) &&
           (w.flags & kImageOptionBits) == (part.flags & kImageOptionBits) && !(w.flags & kSpecialBits) &&
           !(part.flags & kSpecialBits);
}

// Base and bound of image n as it should decode the window.
void program_range(UniverseState& st, unsigned n, const SlaveWindow& w) {
    const unsigned shift = unit_shift(n);
    st.write(vsi_field(n, kBs), static_cast<std::uint32_t>(w.base >> shift));
    st.write(vsi_field(n, kBd), static_cast<std::uint32_t>(w.bound >> shift));
}

void hull(SlaveWindow& w) {
    w.base = UINT64_MAX;
    w.bound = 0;
    for (const auto& [low, high] : w.users) {
        w.base = std::min(w.base, low);
        w.bound = std::max(w.bound, high + 1);
    }
}

void disable(UniverseState& st, unsigned n) {
    if (n < 8)
        st.write(vsi_field(n, kEn), 0);
    else if (n == kRegisterImage)
        st.write(VRAI_CTL_EN, 0);
    else
        st.write(LM_CTL_EN, 0);
}

void release_user_am(UniverseState& st, const SlavePart& part) {
    if (part.space == VmeSpace::user_am && st.user2_users) --st.user2_users;
}

// The image a new offer goes to, or -1 (none free; `refused` when reported).
int choose(VendorContext& ctx, UniverseState& st, const SlavePart& part, bool& refused) {
    if (part.flags & sf::location_monitor) {
        if (st.revision == 0) {
            TW_BACKEND_REPORT(ctx, kWarning, "The Universe I chip has no location monitor to offer.");
            refused = true;
            return -1;
        }
        if (st.slaves[kLocationMonitor].active) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Universe chip location monitor space already being offered, there are insufficient resources "
                "for a second one.");
            refused = true;
            return -1;
        }
        return kLocationMonitor;
    }
    if (part.flags & sf::bridge_registers) {
        if (st.slaves[kRegisterImage].active) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Universe chip control registers already being offered, there are insufficient resources for a "
                "different one.");
            refused = true;
            return -1;
        }
        return kRegisterImage;
    }
    if (part.space == VmeSpace::a16) return st.slaves[0].active ? -1 : 0;
    for (int n = static_cast<int>(st.slave_window_count) - 1; n >= 0; --n)
        if (!st.slaves[static_cast<unsigned>(n)].active) return n;
    return -1;
}

// Tries to let an active image take the offer too (extending it when the
// offer's range touches it); true when it did.
bool share(UniverseState& st, const SlavePart& part) {
    const std::uint32_t to = translation_offset(part);
    const std::uint64_t low = part.vme_low, end = part.vme_high + 1;
    for (unsigned n = 0; n < st.slave_window_count; ++n) {
        SlaveWindow& w = st.slaves[n];
        if (!same_kind(w, part) || w.offset != to) continue;
        // Two offers at most: when one of three left from the middle, the
        // window could not shrink around the gap, and memory given back
        // would stay reachable from VME.
        if (w.users.size() >= 2) continue;
        // Covered, overlapping or adjacent: the union stays one range.
        if (low > w.bound || end < w.base) continue;
        const std::uint64_t base = std::min(w.base, low), bound = std::max(w.bound, end);
        const std::uint64_t unit = 1ull << unit_shift(n);
        if (base % unit != 0 || bound % unit != 0 || bound >= k4G || bound > space_end(part.space)) continue;
        w.users.emplace_back(low, part.vme_high);
        if (base != w.base || bound != w.bound) {
            w.base = base;
            w.bound = bound;
            program_range(st, n, w);
        }
        return true;
    }
    return false;
}

// Programs image n for the offer; false after reporting why it can't.
bool program(VendorContext& ctx, UniverseState& st, unsigned n, const SlavePart& part) {
    const auto vas = vas_code(part.space);
    if (!vas) {
        TW_BACKEND_REPORT(ctx, kWarning, "Unknown VME space %d", static_cast<int>(part.space));
        return false;
    }
    SlaveWindow w;
    w.active = true;
    w.space = part.space;
    w.user_am = part.user_am;
    w.flags = part.flags;
    w.base = part.vme_low;
    w.bound = part.vme_high + 1;
    w.offset = translation_offset(part);
    w.users.emplace_back(part.vme_low, part.vme_high);
    if (n >= 8) {
        // The special images are 4 KB at a 4 KB base; the register image
        // decodes A16, A24 and A32 only.
        if (part.space == VmeSpace::user_am) {
            TW_BACKEND_REPORT(ctx, kWarning, "Unknown VME space %d", static_cast<int>(part.space));
            return false;
        }
        if (w.base % kSpecialImageBytes != 0 || w.bound - w.base < kSpecialImageBytes ||
            w.base + kSpecialImageBytes > space_end(part.space)) {
            TW_BACKEND_REPORT(ctx, kError, "Universe internal error %d", 1);
            return false;
        }
        const bool lm = n == kLocationMonitor;
        st.image(lm ? LM_CTL_EN : VRAI_CTL_EN, 0);
        st.image(lm ? LM_CTL_PGM : VRAI_CTL_PGM, pgm_code(part.flags));
        st.image(lm ? LM_CTL_SUPER : VRAI_CTL_SUPER, super_code(part.flags));
        st.write(lm ? LM_CTL_VAS : VRAI_CTL_VAS, *vas);
        st.write(lm ? LM_BS_BS : VRAI_BS_BS, static_cast<std::uint32_t>(w.base >> 12));
        st.write(lm ? LM_CTL_EN : VRAI_CTL_EN, 1);
        st.slaves[n] = std::move(w);
        return true;
    }
    // The image holds 32-bit addresses in its units: a window that does
    // not fit them (or ends at 4 GB, which the bound cannot hold) would
    // decode something else than what was offered.
    const std::uint64_t unit = 1ull << unit_shift(n);
    if (w.bound >= k4G) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "The Universe chip can't offer a slave window that ends at 4 GB (VME %xh - %xh).",
                          static_cast<std::uint32_t>(w.base), static_cast<std::uint32_t>(w.bound - 1));
        return false;
    }
    if (!(part.flags & sf::local_io_space) && part.local_address + (w.bound - w.base) > k4G) {
        TW_BACKEND_REPORT(ctx, kWarning, "The Universe chip can't reach local memory above 4 GB (%l64xh).",
                          part.local_address);
        return false;
    }
    if (w.base % unit != 0 || w.bound % unit != 0 || w.offset % unit != 0 || w.bound > space_end(part.space)) {
        TW_BACKEND_REPORT(ctx, kError, "Universe internal error %d", 2);
        return false;
    }
    st.write(vsi_field(n, kEn), 0);
    program_range(st, n, w);
    st.write(vsi_field(n, kTo), w.offset >> unit_shift(n));
    st.image(vsi_field(n, kLas), (part.flags & sf::local_io_space) ? 1 : 0);
    st.image(vsi_field(n, kLlrmw), (part.flags & sf::lock_local_bus) ? 1 : 0);
    st.image(vsi_field(n, kPren), (part.flags & sf::read_prefetch) ? 1 : 0);
    st.image(vsi_field(n, kPwen), (part.flags & sf::posted_writes) ? 1 : 0);
    st.image(vsi_field(n, kSuper), super_code(part.flags));
    st.image(vsi_field(n, kPgm), pgm_code(part.flags));
    st.write(vsi_field(n, kVas), *vas);
    st.write(vsi_field(n, kEn), 1);
    st.slaves[n] = std::move(w);
    return true;
}

}  // namespace

SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, SlavePart& part, grammar::Request&) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned) return kSlaveRefused;
    std::lock_guard guard(st->lock);
    // 1. The slave byte-swap channel, held while the offer stands.
    if (!acquire_swap_channel(ctx, *st, kSlaveSwapChannel, static_cast<unsigned>(grammar::TransferWidth::d32),
                              (part.flags & sf::byte_swap) != 0))
        return kSlaveRefused;
    auto fail = [&](SlaveOffer result) {
        release_swap_channel(ctx, *st, kSlaveSwapChannel);
        return result;
    };
    if (part.vme_high < part.vme_low) {
        TW_BACKEND_REPORT(ctx, kError, "Universe internal error %d", 3);
        return fail(kSlaveRefused);
    }
    // 2. An image that takes it too.
    if (share(*st, part)) {
        if (part.space == VmeSpace::user_am) ++st->user2_users;
        return kSlaveProgrammed;
    }
    // 3. What the chip cannot offer at all.
    if (part.space == VmeSpace::a64) {
        TW_BACKEND_REPORT(ctx, kWarning, "The Universe II cannot address the A64 space.");
        return fail(kSlaveRefused);
    }
    if (part.space == VmeSpace::user_am && st->user2_users && st->user2_code != part.user_am) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "User AM code %x is in use by a pre-existing VME request, there are insufficient resources for a "
            "different one.",
            st->user2_code);
        return fail(kSlaveRefused);
    }
    // 4. The image.
    bool refused = false;
    const int n = choose(ctx, *st, part, refused);
    if (n < 0) return fail(refused ? kSlaveRefused : kSlaveNoFreeWindow);
    // 5. Programmed and enabled.
    if (!program(ctx, *st, static_cast<unsigned>(n), part)) return fail(kSlaveRefused);
    if (part.space == VmeSpace::user_am && st->user2_users++ == 0) {
        st->user2_code = part.user_am;
        st->write(USER_AM_USER2AM, part.user_am);
    }
    ++st->active_slaves;
    return kSlaveProgrammed;
}

void Vendor_Release_Slave(VendorContext& ctx, SlavePart& part) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned) return;
    std::lock_guard guard(st->lock);
    const std::pair<std::uint64_t, std::uint64_t> range{part.vme_low, part.vme_high};
    const bool special = (part.flags & kSpecialBits) != 0;
    for (unsigned n = 0; n < st->slaves.size(); ++n) {
        SlaveWindow& w = st->slaves[n];
        if (!w.active || w.space != part.space || (part.space == VmeSpace::user_am && w.user_am != part.user_am))
            continue;
        if (special ? (w.flags & kSpecialBits) != (part.flags & kSpecialBits) : !same_kind(w, part)) continue;
        if (!special && w.offset != translation_offset(part)) continue;
        const auto it = std::find(w.users.begin(), w.users.end(), range);
        if (it == w.users.end()) continue;
        w.users.erase(it);
        release_swap_channel(ctx, *st, kSlaveSwapChannel);
        release_user_am(*st, part);
        if (w.users.empty()) {
            disable(*st, n);
            w = SlaveWindow{};
            if (st->active_slaves) --st->active_slaves;
        } else if (n < 8) {
            // The window shrinks to the offers still using it: the memory of
            // the one that left goes back and must not stay reachable.
            const std::uint64_t base = w.base, bound = w.bound;
            hull(w);
            if (w.base != base || w.bound != bound) program_range(*st, n, w);
        }
        return;
    }
}

SlavePart* Vendor_Match_Slave(VendorContext& ctx, SlavePart& part, std::uint64_t vme_start, std::uint64_t length) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned || (part.flags & sf::system_chosen_memory) || (part.flags & kSpecialBits) ||
        part.vme_high < part.vme_low)
        return nullptr;
    std::lock_guard guard(st->lock);
    // Given memory: the place on VME where an active image of the same kind
    // already maps it, when the offer there touches that image (so the two
    // share it) and lies inside the free range offered.
    const std::uint64_t window = part.vme_high - part.vme_low + 1;
    const std::uint64_t g = part.space == VmeSpace::a16 ? 0x1000 : 0x10000;
    const std::uint64_t local = part.local_start - part.local_start % g;
    const std::uint64_t range_end = length > UINT64_MAX - vme_start ? UINT64_MAX : vme_start + length;
    for (unsigned n = 0; n < st->slave_window_count; ++n) {
        const SlaveWindow& w = st->slaves[n];
        if (!same_kind(w, part)) continue;
        const std::uint64_t vme = (local - w.offset) & 0xFFFFFFFFull;
        if (vme < vme_start || vme > range_end || window > range_end - vme) continue;
        if (vme > w.bound || vme + window < w.base) continue;
        part.vme_low = vme;
        part.vme_high = vme + window - 1;
        part.local_address = local;
        return &part;
    }
    return nullptr;
}

void reset_slave_windows(UniverseState& st) {
    std::array<FieldWrite, 10> off{};
    std::size_t n = 0;
    for (unsigned w = 0; w < st.slave_window_count && w < 8; ++w) off[n++] = send(vsi_field(w, kEn), 0);
    off[n++] = send(VRAI_CTL_EN, 0);
    if (st.revision != 0) off[n++] = send(LM_CTL_EN, 0);
    st.apply(std::span(off).first(n));
    st.slaves = {};
    st.active_slaves = 0;
}

}  // namespace tarnwick::backends::universe
