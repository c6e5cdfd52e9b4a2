// Mapped requests: the map register word each page of a request needs (its
// address modifier, VME bus or dual-port RAM), room for the request among
// registers 0..8189, and its opens and closes.

#include <vector>

#include "driver/backends/bit3/backend.h"
#include "driver/backends/generic/mapped_request.h"
#include "platform/hal/hal.h"

namespace tarnwick::backends::bit3 {
namespace {

using grammar::CycleKind;
using grammar::MasterPart;
using grammar::TransferType;
using grammar::VmeSpace;

// The address modifier of a request's cycles in one direction; none after
// saying why not.
std::optional<std::uint32_t> address_modifier(VendorContext& ctx, const MasterPart& m, bool write) {
    const bool super = (write ? m.write_cycle : m.read_cycle) == CycleKind::supervisory;
    const bool block = m.transfer_type == TransferType::block;
    const bool mblt = m.transfer_type == TransferType::multiblock;
    auto pick = [&](std::uint32_t data, std::uint32_t program, std::uint32_t blt, std::uint32_t wide) {
        const std::uint32_t am = mblt ? wide : block ? blt : m.program_cycles ? program : data;
        return super ? am | 4 : am;  // each supervisory code is its non-privileged one plus 4
    };
    switch (m.space) {
        case VmeSpace::a16:
            if (block || mblt) {
                TW_BACKEND_REPORT(ctx, kWarning,
                                  "The Bit3 card has no built-in AM code for A16 block transfer cycles.");
                return std::nullopt;
            }
            if (m.program_cycles) {
                TW_BACKEND_REPORT(ctx, kWarning,
                                  "The Bit3 card has no built-in AM code for A16 program transfer cycles.");
                return std::nullopt;
            }
            return super ? 0x2D : 0x29;
        case VmeSpace::a24: return pick(0x39, 0x3A, 0x3B, 0x38);
        case VmeSpace::a32: return pick(0x09, 0x0A, 0x0B, 0x08);
        case VmeSpace::user_am: return m.user_am & 0x3F;
        default:
            TW_BACKEND_REPORT(ctx, kWarning, "The Bit3 617 can only reach VME A16, A24, A32 or user AM space.");
            return std::nullopt;
    }
}

// The words of `count` consecutive VME pages from the first page's word.
std::vector<std::uint32_t> page_words(std::uint32_t first_word, unsigned count) {
    std::vector<std::uint32_t> words(count);
    for (unsigned i = 0; i < count; ++i) words[i] = first_word + i * kPageBytes;
    return words;
}

// What a mapped request needs: its first page's word and its page count;
// none after saying why not.
struct MappedPages {
    std::uint32_t first_word = 0;
    unsigned count = 0;
    MappedRange range;
};
std::optional<MappedPages> mapped_pages(VendorContext& ctx, const Bit3State& st, const MasterPart& m) {
    if (m.request_level != st.settings.bus_request_level) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "The Bit3 VME board is currently set for bus request level %d, it can't satisfy level %d too.",
            st.settings.bus_request_level, m.request_level);
        return std::nullopt;
    }
    if (!mapping_cycles_fit(ctx, m)) return std::nullopt;
    if (m.posted_writes) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "Parameter error: The Bit3 board does not support mapped memory posted writes, only coupled.");
        return std::nullopt;
    }
    if (m.width == grammar::TransferWidth::d64) {
        TW_BACKEND_REPORT(ctx, kWarning, "Parameter error: The Bit3 board does not support D64 mapped memory.");
        return std::nullopt;
    }
    const std::optional<MappedRange> range = mapped_range(m);
    if (!range || range->length == 0) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: bank %d of %lxh bytes lies outside the mapped range of %lxh bytes.",
                          m.current_bank, m.bank_size, m.length);
        return std::nullopt;
    }
    const std::uint64_t first_page = range->start / kPageBytes;
    const std::uint64_t pages = (range->start + range->length - 1) / kPageBytes - first_page + 1;
    // Registers 0..8189 serve mapped requests: 8190 pages, the 32 MB window
    // less its last 8 KB.
    if (pages > kMappedPages) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "The Bit3 can map at most 32MB-8K of VME at any given moment.  This request of %d MB is too "
                          "big (try using sliding window banking, use a smaller bank size).",
                          static_cast<std::uint32_t>(pages / 256));
        return std::nullopt;
    }
    const auto word = master_page_word(ctx, st, m, range->start, range->length, false, m.byte_swap);
    if (!word) return std::nullopt;
    return MappedPages{*word, static_cast<unsigned>(pages), *range};
}

// The first register of room for the pages; none after saying so.
std::optional<unsigned> find_room(VendorContext& ctx, const Bit3State& st, const MappedPages& p) {
    const auto words = page_words(p.first_word, p.count);
    const auto at = st.shadow.find_run(kMappedFirst, kMappedLast, words);
    if (!at)
        TW_BACKEND_REPORT(ctx, kWarning,
                          "There are not enough free or compatible otherwise allocated Bit 3 map registers to complete "
                          "this request.  (Maybe use banking with a smaller bank size?)");
    return at;
}

}  // namespace

std::optional<std::uint32_t> master_page_word(VendorContext& ctx, const Bit3State& st, const MasterPart& m,
                                              std::uint64_t vme, std::uint64_t length, bool write, bool swap) {
    const auto am = address_modifier(ctx, m, write);
    if (!am) return std::nullopt;
    std::uint32_t function = kFunctionVme;
    const Settings& s = st.settings;
    const bool dual_space = m.space == (s.dual_port_a32 ? VmeSpace::a32 : VmeSpace::a24);
    if (s.has_dual_port() && dual_space && length) {
        const std::uint64_t last = vme + length - 1;
        const bool starts_inside = vme >= s.dual_port_low && vme <= s.dual_port_high;
        const bool ends_inside = last >= s.dual_port_low && last <= s.dual_port_high;
        if (starts_inside && !ends_inside) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Bit3 requests which partly map dual port ram can't exceed installed ram (wanted %xh > "
                              "have %xh).",
                              static_cast<std::uint32_t>(last), s.dual_port_high);
            return std::nullopt;
        }
        if (!starts_inside && ends_inside) {
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Bit3 requests which partly map dual port ram can't begin before the lowest dual port "
                              "address (wanted %xh, have %xh.",
                              static_cast<std::uint32_t>(vme), s.dual_port_low);
            return std::nullopt;
        }
        if (starts_inside) function = kFunctionDualPort;
    }
    return map_word(vme & kPageMask, *am, function, swap);
}

bool Vendor_Check_Master(VendorContext& ctx, const MasterPart& master) {
    Bit3State* st = state_of(ctx);
    if (!st || !st->instance) return false;
    std::lock_guard guard(st->lock);
    const auto pages = mapped_pages(ctx, *st, master);
    return pages && find_room(ctx, *st, *pages);
}

bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request) {
    Bit3State* st = state_of(ctx);
    MasterPart* m = request.master();
    if (!st || !st->instance || !m) return false;
    // File I/O runs through the last window page, which each transfer steers.
    if (request.kind != grammar::RequestKind::mapped) return true;
    std::lock_guard guard(st->lock);
    const auto pages = mapped_pages(ctx, *st, *m);
    if (!pages) return false;
    const auto at = find_room(ctx, *st, *pages);
    if (!at) return false;
    OpenMaster open;
    open.first = *at;
    open.count = pages->count;
    const std::uint64_t physical =
        st->window_base + std::uint64_t{*at} * kPageBytes + (pages->range.start & (kPageBytes - 1));
    if (ctx.hal) open.kernel_view = ctx.hal->map_io_space(physical, pages->range.length, hal::CacheType::non_cached);
    if (!open.kernel_view) {
        TW_BACKEND_REPORT(ctx, kWarning, "Couldn't map %xh bytes of the mapped VME window at PCI %xh into kernel space",
                          static_cast<std::uint32_t>(pages->range.length), static_cast<std::uint32_t>(physical));
        return false;
    }
    for (unsigned n : st->shadow.take(*at, page_words(pages->first_word, pages->count)))
        st->write_map(n, st->shadow.word(n));
    grammar::MappedWindow& window = m->window;
    window.map_needed = true;
    window.system_view = open.kernel_view.get();
    window.physical = physical;
    window.interface_type = static_cast<std::int32_t>(hal::InterfaceType::pci);
    window.bus_number = st->pci_bus;
    window.address_space = static_cast<std::uint32_t>(hal::AddressSpace::memory);
    window.bus_value = 0;
    st->masters[&request] = std::move(open);
    return true;
}

void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request) {
    Bit3State* st = state_of(ctx);
    if (!st) return;
    std::lock_guard guard(st->lock);
    auto it = st->masters.find(&request);
    if (it == st->masters.end()) return;
    for (unsigned n : st->shadow.give_back(it->second.first, it->second.count)) st->write_map(n, st->shadow.word(n));
    st->masters.erase(it);
    if (grammar::MasterPart* m = request.master()) m->window = {};
}

}  // namespace tarnwick::backends::bit3
