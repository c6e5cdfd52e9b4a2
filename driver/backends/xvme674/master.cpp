// Master windows of the XVME-674: A16 and A24 at fixed host addresses, A32
// one to one from 40000000h to FBFFFFFFh, every other A32 address through
// the 64 KB paged window whose page the ports 34h and 37h select.  Mapped
// requests in the paged window share its page: while one is open the page
// stays where it is.

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/xvme674/backend.h"
#include "platform/hal/hal.h"

namespace tarnwick::backends::xvme674 {
namespace {

using grammar::CycleKind;
using grammar::MasterPart;
using grammar::VmeSpace;

// The window a request reaches: its current bank (the whole range without
// banking).
struct Range {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t last() const { return start + length - 1; }
};
std::optional<Range> window_of(const MasterPart& m) {
    const std::uint64_t size = m.bank_size ? m.bank_size : m.length;
    const std::uint64_t offset = std::uint64_t{m.current_bank} << 16;
    if (size == 0 || offset > m.length || size > m.length - offset) return std::nullopt;
    return Range{m.start + offset, size};
}

bool direct(const Range& r) { return r.start >= kA32Direct && r.last() <= kA32DirectLast; }

std::uint64_t page_of(std::uint64_t vme) { return vme & ~(kPageSize - 1); }

// Whether a mapped A32 range can use the paged window now.
bool paged_fits(const Xvme674State& st, const Range& r) {
    if (st.paged_users == 0) return page_of(r.start) == page_of(r.last());
    return r.start >= st.page_base && r.last() < st.page_base + kPageSize;
}

}  // namespace

std::optional<WindowPlace> window_place(VmeSpace space, std::uint64_t start, std::uint64_t length) {
    const Range r{start, length};
    if (length == 0 || r.last() < start) return std::nullopt;
    switch (space) {
        case VmeSpace::a16:
            if (r.last() >= kA16Size) return std::nullopt;
            return WindowPlace{MasterWindow::A16, kA16Window + start};
        case VmeSpace::a24:
            if (r.last() >= kA24Size) return std::nullopt;
            return WindowPlace{MasterWindow::A24, kA24Window + start};
        case VmeSpace::a32:
            if (r.last() > 0xFFFFFFFFull) return std::nullopt;
            if (direct(r)) return WindowPlace{MasterWindow::A32Direct, start};
            return WindowPlace{MasterWindow::Paged, kPagedWindow + (start & (kPageSize - 1))};
        default: return std::nullopt;
    }
}

std::unique_ptr<hal::IoSpace> file_view(VendorContext& ctx, const WindowPlace& place, std::uint64_t start,
                                        std::uint64_t length, std::uint64_t& view_vme) {
    if (place.window != MasterWindow::A24 && place.window != MasterWindow::A32Direct) return nullptr;
    const std::uint64_t lead = start & 7;
    view_vme = start - lead;
    return ctx.hal->map_io_space(place.physical - lead, length + lead, hal::CacheType::non_cached);
}

bool Vendor_Check_Master(VendorContext& ctx, const MasterPart& m) {
    Xvme674State* st = state_of(ctx);
    if (!st) return false;
    // Mapped windows run non-privileged data cycles without swapping, and
    // release the bus on request.
    if (m.byte_swap && m.width != grammar::TransferWidth::d8) return false;
    if (m.bus_release != grammar::BusRelease::time_or_done_and_req) return false;
    if (m.read_cycle != CycleKind::non_privileged || m.write_cycle == CycleKind::supervisory) return false;
    if (m.space != VmeSpace::a32) return true;
    const auto r = window_of(m);
    if (!r) return false;
    if (direct(*r)) return true;
    std::lock_guard guard(st->lock);
    return paged_fits(*st, *r);
}

bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request) {
    Xvme674State* st = state_of(ctx);
    MasterPart* m = request.master();
    if (!st || !st->owned || !m ||
        (request.kind != grammar::RequestKind::master && request.kind != grammar::RequestKind::mapped)) {
        TW_BACKEND_REPORT(ctx, kWarning, "Invalid request to get master transfer base");
        return false;
    }
    const bool mapped = request.kind == grammar::RequestKind::mapped;
    const auto r = mapped ? window_of(*m) : std::optional<Range>(Range{m->start, m->length});
    if (!r || r->length == 0 || r->last() < r->start) return false;
    std::lock_guard guard(st->lock);
    OpenMaster open;
    open.mapped = mapped;
    const auto place = window_place(m->space, r->start, r->length);
    if (!place) {
        if (m->space != VmeSpace::a16 && m->space != VmeSpace::a24 && m->space != VmeSpace::a32)
            TW_BACKEND_REPORT(ctx, kWarning, "The 674 can only reach the A16, A24 and A32 spaces.");
        return false;
    }
    open.window = place->window;
    const std::uint64_t physical = place->physical;
    if (mapped && open.window == MasterWindow::Paged) {
        if (!paged_fits(*st, *r)) return false;
        if (st->paged_users == 0) {
            st->page_base = page_of(r->start);
            st->page_low = static_cast<std::uint8_t>(st->page_base >> 16);
            st->page_high = static_cast<std::uint8_t>(st->page_base >> 24);
            out(ctx, *st, port::kPageLow, st->page_low);
            out(ctx, *st, port::kPageHigh, st->page_high);
        }
    }
    // A mapped request's view is its window from the first byte (the core
    // runs block moves through it); file transfers through A16 and the
    // paged window use the shared mappings.
    if (mapped) {
        open.view = ctx.hal->map_io_space(physical, r->length, hal::CacheType::non_cached);
        open.view_vme = r->start;
    } else {
        open.view = file_view(ctx, *place, r->start, r->length, open.view_vme);
    }
    if (mapped || place->window == MasterWindow::A24 || place->window == MasterWindow::A32Direct) {
        if (!open.view) {
            TW_BACKEND_REPORT(ctx, kWarning, "Couldn't map %xh bytes of VME memory at %xh into kernel space",
                              static_cast<std::uint32_t>(r->length), static_cast<std::uint32_t>(r->start));
            return false;
        }
        apply_master_defaults(ctx, *st);
    }
    if (mapped && open.window == MasterWindow::Paged) ++st->paged_users;
    if (mapped) {
        grammar::MappedWindow& w = m->window;
        w.map_needed = true;
        w.system_view = open.view.get();
        w.physical = physical;
        w.interface_type = static_cast<std::int32_t>(hal::InterfaceType::isa);
        w.bus_number = 0;
        w.address_space = static_cast<std::uint32_t>(hal::AddressSpace::memory);
        w.bus_value = 0;
    }
    st->masters[&request] = std::move(open);
    return true;
}

void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request) {
    Xvme674State* st = state_of(ctx);
    if (!st) return;
    std::lock_guard guard(st->lock);
    auto it = st->masters.find(&request);
    if (it == st->masters.end()) return;
    // The page ports keep their value.
    if (it->second.mapped && it->second.window == MasterWindow::Paged && st->paged_users) --st->paged_users;
    if (grammar::MasterPart* m = request.master(); m && it->second.mapped) m->window = {};
    st->masters.erase(it);
}

}  // namespace tarnwick::backends::xvme674
