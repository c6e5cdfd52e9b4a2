// The slave window of the XVME-674: one window of 4, 8, 16 or 32 MB that
// lets VME masters reach local memory from address 0, stepping over the
// local hole A0000h-FFFFFh.  Offers share it when they agree on its space,
// cycles, options and place.

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/xvme674/backend.h"

namespace tarnwick::backends::xvme674 {
namespace {

using grammar::SlavePart;
using grammar::VmeSpace;
namespace sf = grammar::slave_flags;

constexpr std::uint64_t kHoleStart = 0xA0000;
constexpr std::uint64_t kHoleEnd = 0x100000;
constexpr std::uint64_t kHoleSize = kHoleEnd - kHoleStart;
constexpr std::uint64_t k4G = 0x100000000ull;

// Flags offers sharing the window must agree on: the cycles it accepts and
// the options it would have to program.
constexpr std::uint32_t kWindowFlags = sf::cycle_acceptance | sf::byte_swap | sf::local_io_space | sf::posted_writes |
                                       sf::read_prefetch | sf::lock_local_bus;

// The window size: the smallest that holds the slave RAM.
std::uint64_t window_size(VendorContext& ctx) {
    const std::uint64_t end = std::uint64_t{parameter(ctx, &driver::Parameters::SlaveRamBase) == driver::kNotSet
                                                ? 0
                                                : parameter(ctx, &driver::Parameters::SlaveRamBase)} +
                              (parameter(ctx, &driver::Parameters::SlaveRamLength) == driver::kNotSet
                                   ? 0
                                   : parameter(ctx, &driver::Parameters::SlaveRamLength));
    for (std::uint64_t mb : {4, 8, 16})
        if (end <= mb << 20) return mb << 20;
    return 32ull << 20;
}

// The window offset of a local address (the hole is skipped).
std::uint64_t window_offset(std::uint64_t local) { return local >= kHoleEnd ? local - kHoleSize : local; }

std::uint8_t size_code(std::uint64_t size) {
    return size == (4ull << 20) ? 0 : size == (8ull << 20) ? 1 : size == (16ull << 20) ? 2 : 3;
}

// Why the board cannot offer this part at all (null: it can).
const char* refusal(const SlavePart& part) {
    switch (part.space) {
        case VmeSpace::user_am: return "The 674 can't support USER_AM slave memory";
        case VmeSpace::a16: return "The 674 can't support A16 Short-I/O slave memory";
        case VmeSpace::a64: return "The 674 can't support A64 slave memory";
        case VmeSpace::a24:
        case VmeSpace::a32: break;
        default: return "The 674 can't support CR/CSR slave memory";
    }
    if (!(part.flags & sf::data_cycles)) return "The 674 must offer at least data cycles for slave memory.";
    if (!(part.flags & sf::supervisory)) return "The 674 must offer at least supervisory cycles for slave memory.";
    if (part.flags & sf::local_io_space) return "The 674 can't offer access to local I/O space.";
    if (part.flags & sf::posted_writes) return "The 674 can't offer posted writes.";
    if (part.flags & sf::read_prefetch) return "The 674 can't offer prefetched reads.";
    if (part.flags & sf::lock_local_bus) return "The 674 can't offer local bus locks during slave access.";
    return nullptr;
}

// The VME address that local address `local` has in a window at base `base`.
std::uint64_t vme_of(std::uint64_t base, std::uint64_t local) { return base + window_offset(local); }

}  // namespace

SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, SlavePart& part, grammar::Request&) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned) return kSlaveRefused;
    if (part.flags & (sf::disable_all | sf::kernel_only)) return kSlaveNoFreeWindow;
    if (const char* why = refusal(part)) {
        TW_BACKEND_REPORT(ctx, kWarning, "%s", why);
        return kSlaveRefused;
    }
    std::lock_guard guard(st->lock);
    // The window's space and settings first (they say most of why an offer
    // cannot join it), then its layout.
    if (st->slave_users > 0) {
        const SlavePart& active = st->slave_part;
        if (active.space != part.space) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Can only offer slave memory in one VME space on the 674, this is not compatible with an "
                              "existing request.");
            return kSlaveRefused;
        }
        if ((active.flags & kWindowFlags) != (part.flags & kWindowFlags)) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Can only offer slave memory in one swap mode/cycle type on the 674, this is not "
                              "compatible with an existing request.");
            return kSlaveRefused;
        }
    }
    const std::uint64_t size = window_size(ctx);
    const std::uint64_t local = part.local_address;
    const std::uint64_t length = part.vme_high - part.vme_low + 1;
    // The window maps local memory from 0 in its layout: the offer's local
    // base must sit where the layout puts its VME address, inside the
    // window, and not across the hole.
    const std::uint64_t offset = window_offset(local);
    if (local >= k4G || part.vme_high < part.vme_low || (part.vme_low & (size - 1)) != offset ||
        offset + length > size || (local < kHoleStart && local + length > kHoleStart))
        return kSlaveNoFreeWindow;
    const std::uint64_t base = part.vme_low & ~(size - 1);
    if (st->slave_users > 0) {
        if (base != st->slave_base) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Can only offer slave memory within %xh - %xh, this is not compatible with an existing "
                              "request.",
                              static_cast<std::uint32_t>(st->slave_base),
                              static_cast<std::uint32_t>(st->slave_base + st->slave_size - 1));
            return kSlaveRefused;
        }
        ++st->slave_users;
        return kSlaveProgrammed;
    }
    const bool a32 = part.space == VmeSpace::a32;
    const std::uint8_t config = static_cast<std::uint8_t>(
        ((base >> 16) & port::kSlaveBaseBits) | size_code(size) << port::kSlaveSizeShift | (a32 ? port::kSlaveA32 : 0) |
        ((part.flags & sf::non_privileged) ? port::kSlaveNonPrivileged : 0) |
        ((part.flags & sf::program_cycles) ? port::kSlaveProgram : 0));
    out(ctx, *st, port::kSlaveConfig, config);
    out(ctx, *st, port::kSlaveBase, static_cast<std::uint8_t>(base >> 24));
    st->slave_part = part;
    st->slave_base = base;
    st->slave_size = size;
    {
        PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
        const bool swap = (part.flags & sf::byte_swap) != 0;
        change(ctx, *st, port::kSlaveControl, port::kSlaveDisabled | (swap ? port::kSlaveNoSwap : 0),
               swap ? 0 : port::kSlaveNoSwap);
    }
    st->slave_users = 1;
    return kSlaveProgrammed;
}

void Vendor_Release_Slave(VendorContext& ctx, SlavePart& part) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned || (part.flags & (sf::disable_all | sf::kernel_only))) return;
    std::lock_guard guard(st->lock);
    if (st->slave_users == 0 || --st->slave_users != 0) return;
    PurposeIrqlGuard sync(kIrqlPurposeSynchronise, ctx.sync_irql);
    change(ctx, *st, port::kSlaveControl, 0, port::kSlaveDisabled);
}

SlavePart* Vendor_Match_Slave(VendorContext& ctx, SlavePart& part, std::uint64_t vme_start, std::uint64_t length) {
    Xvme674State* st = state_of(ctx);
    if (!st || !st->owned || part.vme_high < part.vme_low) return nullptr;
    const std::uint64_t size = window_size(ctx);
    const std::uint64_t window_length = part.vme_high - part.vme_low + 1;
    const std::uint64_t range_end = length > UINT64_MAX - vme_start ? UINT64_MAX : vme_start + length;
    std::lock_guard guard(st->lock);
    std::vector<std::uint64_t> candidates;
    if (st->slave_users > 0) {
        candidates.push_back(st->slave_base);
    } else {
        const std::uint64_t held = std::uint64_t{in(ctx, *st, port::kSlaveBase)} << 24 |
                                   static_cast<std::uint64_t>(in(ctx, *st, port::kSlaveConfig) & port::kSlaveBaseBits)
                                       << 16;
        candidates.push_back(held & ~(size - 1));
        candidates.push_back(part.vme_low & ~(size - 1));
        candidates.push_back((vme_start + size - 1) & ~(size - 1));
    }
    for (const std::uint64_t e : candidates) {
        const std::uint64_t l = vme_of(e, part.local_address);
        if (l < vme_start || l > range_end || window_length > range_end - l) continue;
        part.vme_low = l;
        part.vme_high = l + window_length - 1;
        return &part;
    }
    return nullptr;
}

}  // namespace tarnwick::backends::xvme674
