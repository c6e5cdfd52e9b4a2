// Master segments: placing them on VME, checking a mapped request against
// them, and the opens and closes of master requests.

#include "driver/backends/generic/mapped_request.h"
#include "driver/backends/universe/backend.h"
#include "platform/hal/hal.h"

namespace tarnwick::backends::universe {
namespace {

using grammar::VmeSpace;

// These arrays are indexed by segment number and cover the general segments 0 to 3. Segments 4 to
// 11 belong to the special image and must not be used as an index here.
constexpr Field kCtlVas[] = {LSI0_CTL_VAS, LSI1_CTL_VAS, LSI2_CTL_VAS, LSI3_CTL_VAS};
constexpr Field kTo[] = {LSI0_TO_TO, LSI1_TO_TO, LSI2_TO_TO, LSI3_TO_TO};
constexpr Field kCtlPwen[] = {LSI0_CTL_PWEN, LSI1_CTL_PWEN, LSI2_CTL_PWEN, LSI3_CTL_PWEN};
constexpr Field kCtlVct[] = {LSI0_CTL_VCT, LSI1_CTL_VCT, LSI2_CTL_VCT, LSI3_CTL_VCT};
constexpr Field kCtlSuper[] = {LSI0_CTL_SUPER, LSI1_CTL_SUPER, LSI2_CTL_SUPER, LSI3_CTL_SUPER};
constexpr Field kCtlPgm[] = {LSI0_CTL_PGM, LSI1_CTL_PGM, LSI2_CTL_PGM, LSI3_CTL_PGM};
constexpr Field kCtlVdw[] = {LSI0_CTL_VDW, LSI1_CTL_VDW, LSI2_CTL_VDW, LSI3_CTL_VDW};

constexpr std::uint64_t k4G = 0x100000000ull;

// The default takes in d64 and best, which share the widest code.
std::uint32_t vdw_code(grammar::TransferWidth w) {
    switch (w) {
        case grammar::TransferWidth::d8: return 0;
        case grammar::TransferWidth::d16: return 1;
        case grammar::TransferWidth::d32: return 2;
        default: return 3;
    }
}

using Window = MappedRange;

// Whether a segment holds the whole window in the request's space.
bool covers(const Segment& s, const grammar::MasterPart& m, const Window& w) {
    // Both ends are exclusive, so a window may finish exactly where the segment does. The user AM
    // code matters in user AM space alone.
    return w.start >= s.vme_base && w.start + w.length <= s.vme_base + s.size && s.space == m.space &&
           (m.space != VmeSpace::user_am || s.user_am == m.user_am);
}

}  // namespace

// Works out where segment n would have to lie to reach address v, without touching the chip or the
// state. Nothing is returned when that segment cannot reach v in this space.
std::optional<SegmentPlace> segment_place(const UniverseState& st, unsigned n, std::uint64_t v, VmeSpace space) {
    if (n >= st.segment_count()) return std::nullopt;
    if (space == VmeSpace::a16 && v > 0xFFFF) return std::nullopt;
    if (space == VmeSpace::a24 && v > 0xFFFFFF) return std::nullopt;
    if (space == VmeSpace::a64 || space == VmeSpace::cr_csr) return std::nullopt;
    // Segments 4 to 7 show all of A16, and 8 to 11 show A24 less its top 64 KB, so an A24 address
    // from 0xFF0000 up is refused here and needs a general segment.
    if (n >= 4) {
        const VmeSpace fixed = n < 8 ? VmeSpace::a16 : VmeSpace::a24;
        const std::uint64_t size = n < 8 ? 0x10000 : 0xFF0000;
        if (space != fixed || v >= size) return std::nullopt;
        return SegmentPlace{0, size};
    }
    const std::uint64_t big = st.fixed_layout ? kFixedImageSize : kGeneralSize;
    switch (space) {
        case VmeSpace::a16: return SegmentPlace{0, 0x10000};
        case VmeSpace::a24:
            // Segment 0 moves in 4 KB steps, the other general ones in 64 KB steps. For v =
            // 0x123456 the base is 0x123000 and the size 0xEDD000, which ends at the top of A24.
            if (n == 0) return SegmentPlace{v & ~0xFFFull, 0x1000000 - (v & ~0xFFFull)};
            return SegmentPlace{0, 0x1000000};
        default: {
            const std::uint64_t base = n == 0 ? (v & ~0xFFFull) : (v & ~0xFFFFull);
            // The size is cut off at 4 GB: in segment 1, address 0xFFFF8000 gives base 0xFFFF0000
            // and at most 0x10000 bytes.
            return SegmentPlace{base, std::min(big, k4G - base)};
        }
    }
}

bool position_segment(UniverseState& st, unsigned n, std::uint64_t v, VmeSpace space, std::uint32_t user_am) {
    const auto place = segment_place(st, n, v, space);
    if (!place) return false;
    Segment& s = st.segments[n];
    s.vme_base = place->vme_base;
    s.size = place->size;
    s.space = space;
    s.user_am = user_am;
    if (n >= 4) return true;  // the special image's regions do not move
    std::uint32_t vas = 2;
    if (space == VmeSpace::a16)
        vas = 0;
    else if (space == VmeSpace::a24)
        vas = 1;
    else if (space == VmeSpace::user_am)
        vas = n == 0 ? 6 : 7;
    if (s.written_vas != vas) {
        st.write(kCtlVas[n], vas);
        s.written_vas = vas;
    }
    // The offset is taken modulo 4 GB: VME = PCI + TO.
    const std::uint64_t to = (place->vme_base - s.pci_base) & 0xFFFFFFFFull;
    const auto to_field = static_cast<std::uint32_t>(n == 0 ? to >> 12 : to >> 16);
    if (s.written_to != to_field) {
        st.write(kTo[n], to_field);
        s.written_to = to_field;
    }
    return true;
}

// Brings the segments back to address 0 of a default space and zeroes the shared counts. Users are
// dropped without being told, so this suits a chip reset and not normal running.
void idle_segments(UniverseState& st) {
    for (unsigned n = 0; n < st.segment_count(); ++n) {
        st.segments[n].users.clear();
        const VmeSpace space = n < 4 ? VmeSpace::a32 : (n < 8 ? VmeSpace::a16 : VmeSpace::a24);
        position_segment(st, n, 0, space);
    }
    st.slsi = {};
    st.slsi_users = 0;
    st.mapped_requests = 0;
    st.user2_users = 0;
    // The entries stay, so that a later close still finds its request and gives back the kernel
    // view.
    for (auto& [request, open] : st.masters) open.segment = -1;
}

namespace {

// The segment for a mapped request, or -1 after reporting why not.
int check_master(VendorContext& ctx, UniverseState& st, const grammar::MasterPart& m) {
    if (m.space == VmeSpace::a64 || m.space == VmeSpace::cr_csr) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: The Universe II chip cannot address VME A64 or CR/CSR space.");
        return -1;
    }
    if (!mapping_cycles_fit(ctx, m)) return -1;
    if (!swap_channel_fits(ctx, st, kMasterSwapChannel, static_cast<unsigned>(m.width), m.byte_swap)) return -1;
    if (m.format != grammar::DataFormat::binary) {
        TW_BACKEND_REPORT(ctx, kWarning, "Parameter error: can only do binary formats f(B) when mapping memory.");
        return -1;
    }
    if (static_cast<int>(m.bus_release) >= 4) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "Parameter error: Bus release locks availble only using VME through FileIO . Maps can release on "
            "request or release when done only.");
        return -1;
    }
    if (st.mapped_requests) {
        if (m.bus_release != st.mapped_release) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Parameter error: can only support one bus release mode, another existing map request has chosen "
                "a different mode.");
            return -1;
        }
        if (m.request_level != st.mapped_level) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Parameter error: can only support one active bus request level, another existing map request "
                "has chosen a different mode.");
            return -1;
        }
        if (m.fair_requests != st.mapped_fair) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Parameter error: can only support one demand/fair mode, another existing map request has chosen "
                "a different mode.");
            return -1;
        }
    }
    const std::optional<Window> window = mapped_range(m);
    if (!window) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: bank %d of %lxh bytes lies outside the mapped range of %lxh bytes.",
                          m.current_bank, m.bank_size, m.length);
        return -1;
    }
    const Window& w = *window;
    const unsigned last = st.fixed_layout ? 3 : 11;
    // Reuse a segment whose users ask for the same cycles and which covers
    // the whole window.
    for (unsigned n = 1; n <= last; ++n) {
        const Segment& s = st.segments[n];
        for (const grammar::Request* user : s.users) {
            const grammar::MasterPart* u = user->master();
            if (u && u->read_cycle == m.read_cycle && u->space == m.space &&
                (m.space != VmeSpace::user_am || u->user_am == m.user_am) && u->posted_writes == m.posted_writes &&
                u->transfer_type == m.transfer_type && u->program_cycles == m.program_cycles && u->width == m.width &&
                covers(s, m, w))
                return static_cast<int>(n);
        }
    }
    if (m.space == VmeSpace::user_am && st.user2_users && st.user2_code != m.user_am) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "Only one user AM code can be active for mapped memory, currently another process has reserved code "
            "%xh, can't grant %xh (file I/O user AM's are always granted)",
            st.user2_code, m.user_am);
        return -1;
    }
    const bool single = m.transfer_type == grammar::TransferType::single;
    const std::uint32_t width32 =
        (m.width == grammar::TransferWidth::d16 || m.width == grammar::TransferWidth::d8) ? 0 : 1;
    const bool super = m.read_cycle == grammar::CycleKind::supervisory;
    for (int n = static_cast<int>(last); n >= 1; --n) {
        Segment& s = st.segments[static_cast<unsigned>(n)];
        if (!s.users.empty()) continue;
        if (n >= 4) {
            if (!single) continue;
            if (m.width == grammar::TransferWidth::d64 || m.width == grammar::TransferWidth::best) continue;
            if (n >= 8 && m.program_cycles) continue;
            const SlsiRegion& r = st.slsi[static_cast<unsigned>(n) & 3];
            if (r.users && (r.width != width32 || r.super != super || r.program != m.program_cycles)) continue;
            if (st.slsi_users && st.slsi_posted != m.posted_writes) continue;
            const std::uint64_t size = n < 8 ? 0x10000 : 0xFF0000;
            const VmeSpace fixed = n < 8 ? VmeSpace::a16 : VmeSpace::a24;
            if (m.space != fixed || w.start + w.length > size) continue;
            return n;
        }
        // A general segment can be placed anywhere; check that it then
        // covers the whole window.
        Segment probe = s;
        const std::uint64_t big = st.fixed_layout ? kFixedImageSize : kGeneralSize;
        std::uint64_t base = 0, size = 0;
        if (m.space == VmeSpace::a16)
            size = 0x10000;
        else if (m.space == VmeSpace::a24)
            size = 0x1000000;
        else if (w.start < k4G)
            base = w.start & ~0xFFFFull, size = std::min(big, k4G - base);
        probe.vme_base = base;
        probe.size = size;
        probe.space = m.space;
        probe.user_am = m.user_am;
        if (covers(probe, m, w)) return n;
    }
    TW_BACKEND_REPORT(
        ctx, kWarning,
        "There are 3 general, 4 A16 and 4 A24 (less 64K) segments for mapping VME memory (the last 8 all requiring "
        "the same posted write choice). Given other pre-existing requests, none are free or compatible for dual "
        "use with this request.");
    return -1;
}

// Gives back what a mapped request holds: its place among the segment's
// users, its counts in the shared settings, and its kernel view.  After a
// chip reset (segment -1) the counts were cleared with the segments.
void release_mapped(VendorContext& ctx, UniverseState& st, grammar::Request& request, OpenMaster& open) {
    if (open.segment >= 0) {
        const unsigned seg = static_cast<unsigned>(open.segment);
        std::erase(st.segments[seg].users, &request);
        if (open.slsi_held) {
            if (st.slsi[seg & 3].users) --st.slsi[seg & 3].users;
            if (st.slsi_users) --st.slsi_users;
        }
        if (open.user_am_held && st.user2_users) --st.user2_users;
        if (open.swap_held) release_swap_channel(ctx, st, kMasterSwapChannel);
        if (open.counted && st.mapped_requests) --st.mapped_requests;
    }
    open.slsi_held = open.user_am_held = open.swap_held = open.counted = false;
    open.kernel_view.reset();
    if (grammar::MasterPart* m = request.master()) m->window = {};
}

}  // namespace

// A trial run that reserves nothing. The lock is dropped before the caller acts on the answer, so
// Vendor_Open_Master checks again.
bool Vendor_Check_Master(VendorContext& ctx, const grammar::MasterPart& master) {
    UniverseState* st = state_of(ctx);
    if (!st || !st->owned) return false;
    reenable_held_off(ctx, *st);
    std::lock_guard guard(st->lock);
    return check_master(ctx, *st, master) >= 0;
}

bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request) {
    UniverseState* st = state_of(ctx);
    grammar::MasterPart* m = request.master();
    if (!st || !st->owned || !m ||
        (request.kind != grammar::RequestKind::master && request.kind != grammar::RequestKind::mapped)) {
        TW_BACKEND_REPORT(ctx, kWarning, "Invalid request to get master transfer base");
        return false;
    }
    std::lock_guard guard(st->lock);
    reenable_held_off(ctx, *st);
    if (request.kind == grammar::RequestKind::master) {
        // Where segment 0 would sit for this request; the chip is not
        // touched, since a transfer of another file may be using segment 0
        // right now (each transfer places it for itself).
        const auto place = segment_place(*st, 0, m->start, m->space);
        if (!place) {
            TW_BACKEND_REPORT(ctx, kWarning, "Couldn't map file mode master memory");
            return false;
        }
        OpenMaster open;
        open.segment = 0;
        open.local = m->start - place->vme_base;
        open.physical = st->segments[0].pci_base + open.local;
        st->masters[&request] = std::move(open);
        return true;
    }
    const int n = check_master(ctx, *st, *m);
    if (n < 0) return false;
    const Window w = *mapped_range(*m);  // the check refused a bank outside the range
    const unsigned seg = static_cast<unsigned>(n);
    Segment& s = st->segments[seg];
    if (s.users.empty() && !position_segment(*st, seg, w.start, m->space, m->user_am)) return false;
    OpenMaster open;
    open.segment = n;
    open.mapped = true;
    const bool super = m->read_cycle == grammar::CycleKind::supervisory;
    if (seg < 4) {
        if (s.users.empty()) {
            st->image(kCtlPwen[seg], m->posted_writes ? 1 : 0);
            st->image(kCtlVct[seg], m->transfer_type != grammar::TransferType::single ? 1 : 0);
            st->image(kCtlSuper[seg], super ? 1 : 0);
            st->image(kCtlPgm[seg], m->program_cycles ? 1 : 0);
            st->write(kCtlVdw[seg], vdw_code(m->width));
        }
    } else {
        SlsiRegion& r = st->slsi[seg & 3];
        if (r.users++ == 0) {
            const std::uint32_t bit = 1u << (seg & 3);
            const bool w32 = !(m->width == grammar::TransferWidth::d16 || m->width == grammar::TransferWidth::d8);
            r.width = w32 ? 1 : 0;
            r.super = super;
            r.program = m->program_cycles;
            st->image(SLSI_VDW, (st->read(SLSI_VDW) & ~bit) | (w32 ? bit : 0));
            st->image(SLSI_SUPER, (st->read(SLSI_SUPER) & ~bit) | (super ? bit : 0));
            st->write(SLSI_PGM, (st->read(SLSI_PGM) & ~bit) | (m->program_cycles ? bit : 0));
        }
        if (st->slsi_users++ == 0) {
            st->slsi_posted = m->posted_writes;
            st->write(SLSI_PWEN, m->posted_writes ? 1 : 0);
        }
        open.slsi_held = true;
    }
    if (m->space == VmeSpace::user_am) {
        if (st->user2_users++ == 0) {
            st->user2_code = m->user_am;
            st->write(USER_AM_USER2AM, m->user_am);
        }
        open.user_am_held = true;
    }
    if (!acquire_swap_channel(ctx, *st, kMasterSwapChannel, static_cast<unsigned>(m->width), m->byte_swap)) {
        release_mapped(ctx, *st, request, open);
        return false;
    }
    open.swap_held = true;
    if (st->mapped_requests++ == 0) {
        st->mapped_release = m->bus_release;
        st->mapped_level = m->request_level;
        st->mapped_fair = m->fair_requests;
        st->image(MAST_CTL_VREL, m->bus_release == grammar::BusRelease::time_or_done ? 1 : 0);
        st->image(MAST_CTL_VRM, m->fair_requests ? 1 : 0);
        st->write(MAST_CTL_VRL, m->request_level & 3);
    }
    open.counted = true;
    open.physical = s.pci_base + (w.start - s.vme_base);
    // Every mapped window gets its kernel view: the file's block moves run
    // through it whoever opened the file, and kernel openers use it as
    // their way to the window.
    if (ctx.hal) open.kernel_view = ctx.hal->map_io_space(open.physical, w.length, hal::CacheType::non_cached);
    if (!open.kernel_view) {
        TW_BACKEND_REPORT(ctx, kWarning, "Couldn't map %xh bytes of the mapped VME window at PCI %xh into kernel space",
                          w.length, open.physical);
        release_mapped(ctx, *st, request, open);
        return false;
    }
    grammar::MappedWindow& window = m->window;
    window.map_needed = true;
    window.system_view = open.kernel_view.get();
    window.physical = open.physical;
    window.interface_type = static_cast<std::int32_t>(hal::InterfaceType::pci);
    window.bus_number = st->pci_bus;
    window.address_space = static_cast<std::uint32_t>(hal::AddressSpace::memory);
    window.bus_value = 0;
    s.users.push_back(&request);
    st->masters[&request] = std::move(open);
    return true;
}

void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request) {
    UniverseState* st = state_of(ctx);
    if (!st) return;
    std::lock_guard guard(st->lock);
    reenable_held_off(ctx, *st);
    pci_status_poll(ctx, *st);
    auto it = st->masters.find(&request);
    // A request that was never opened, or is already closed, is passed over quietly.
    if (it == st->masters.end()) return;
    // A file request holds no share of a segment, so dropping its entry is enough.
    if (it->second.mapped) release_mapped(ctx, *st, request, it->second);
    st->masters.erase(it);
}

// The PCI address of an open master request's start (0 when none).
std::uint64_t master_physical_address(VendorContext& ctx, const grammar::Request& request) {
    // For a file request this is the place worked out at the open, not where segment 0 points at
    // the moment.
    UniverseState* st = state_of(ctx);
    if (!st) return 0;
    std::lock_guard guard(st->lock);
    auto it = st->masters.find(&request);
    return it == st->masters.end() ? 0 : it->second.physical;
}

// Gives 0 for file requests. The result -1 means that there is no state, that the request is not
// open, or that idle_segments has run since the open.
int master_segment(VendorContext& ctx, const grammar::Request& request) {
    UniverseState* st = state_of(ctx);
    if (!st) return -1;
    std::lock_guard guard(st->lock);
    auto it = st->masters.find(&request);
    return it == st->masters.end() ? -1 : it->second.segment;
}

}  // namespace tarnwick::backends::universe
