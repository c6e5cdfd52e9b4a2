// Outbound windows: programming them, the read-modify-write cycle, the
// check of a mapped request against them, and the opens and closes of
// master requests.  File transfers do not move data on this bridge: master
// ranges are used through mapping.

#include <algorithm>

#include "driver/backends/tsi148/backend.h"
#include "platform/hal/hal.h"

namespace tarnwick::backends::tsi148 {
namespace {

using grammar::TransferType;
using grammar::TransferWidth;
using grammar::VmeSpace;

// The fields of outbound window n follow window 0's, sixteen per window.
constexpr std::uint32_t kStride = OTSAU1_STAU - OTSAU0_STAU;
Field field(Field of_window0, unsigned n) { return static_cast<Field>(of_window0 + n * kStride); }

constexpr std::uint64_t k4G = 0x100000000ull;
constexpr std::uint64_t kCrCsrSlot = 0x80000;

std::uint32_t hi(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// The VME range a mapped request's window covers: its current bank of the
// range, bank size bytes (the whole range without banking).
struct Range {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
std::optional<Range> range_of(const grammar::MasterPart& m) {
    const std::uint64_t size = m.bank_size ? m.bank_size : m.length;
    const std::uint64_t offset = std::uint64_t{m.current_bank} << 16;
    if (offset > m.length || size > m.length - offset) return std::nullopt;
    return Range{m.start + offset, size};
}

// Where a window of `size` bytes sits on VME for a request's space and
// address: A16 and A24 at 0, CR/CSR on the 512 KB slot, the others on the
// 64 KB step below the address (32-bit spaces kept below 4 GB).
struct Place {
    std::uint64_t vme_base = 0;
    std::uint64_t size = 0;
};
Place place_for(const grammar::MasterPart& m, std::uint64_t vme, std::uint64_t window_size) {
    switch (m.space) {
        case VmeSpace::a16: return {0, 0x10000};
        case VmeSpace::a24: return {0, 0x1000000};
        case VmeSpace::cr_csr: return {vme & ~(kCrCsrSlot - 1), kCrCsrSlot};
        case VmeSpace::a64: {
            const std::uint64_t base = vme & ~(kWindowGrain - 1);
            return {std::min(base, ~std::uint64_t{0} - window_size + 1), window_size};
        }
        default: {
            const std::uint64_t base = std::min(vme & ~(kWindowGrain - 1), k4G - window_size);
            return {base, window_size};
        }
    }
}

bool same_cycles(const grammar::MasterPart& a, const grammar::MasterPart& b) {
    return a.read_cycle == b.read_cycle && a.space == b.space &&
           (a.space != VmeSpace::user_am || a.user_am == b.user_am) && a.posted_writes == b.posted_writes &&
           a.transfer_type == b.transfer_type && a.program_cycles == b.program_cycles && a.width == b.width;
}

// What a check of a mapped request gives: the window and where it sits.
struct Choice {
    unsigned window = 0;
    Place place;
    bool shared = false;  // an active window takes it as it is
};

std::optional<Choice> check_master(VendorContext& ctx, Tsi148State& st, const grammar::MasterPart& m) {
    if (m.read_cycle == grammar::CycleKind::none) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: Mapping VME memory requires rS or rN, read cycles can't be disabled.");
        return std::nullopt;
    }
    if (m.write_cycle == grammar::CycleKind::none) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: Mapping VME memory requires wS or wN, write cycles can't be disabled.");
        return std::nullopt;
    }
    if (m.read_cycle != m.write_cycle) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "Parameter error: Mapping VME memory requires rSwS or rNwN, read and write cycles must be the same type.");
        return std::nullopt;
    }
    if (m.seek_mode != grammar::SeekMode::normal) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "Parameter error: Mapping VME memory can't use a(w or a(z, no auto zero or wrapping after each cycle.");
        return std::nullopt;
    }
    if (m.format != grammar::DataFormat::binary) {
        TW_BACKEND_REPORT(ctx, kWarning, "Parameter error: can only do binary formats f(B) when mapping memory.");
        return std::nullopt;
    }
    if (m.byte_swap) {
        TW_BACKEND_REPORT(
            ctx, kWarning,
            "On this processor, PCI targets from VME with swapping can only happen with 8 byte maximum transfers.");
        return std::nullopt;
    }
    if (m.bus_release != grammar::BusRelease::time_or_done) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: This hardware can only support release on request or release when done "
                          "maps.");
        return std::nullopt;
    }
    if (st.mapped_requests) {
        if (m.bus_release != st.mapped_release) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Parameter error: can only support one bus release mode, another existing map request has chosen "
                "a different mode.");
            return std::nullopt;
        }
        if (m.request_level != st.mapped_level) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Parameter error: can only support one active bus request level, another existing map request "
                "has chosen a different mode.");
            return std::nullopt;
        }
        if (m.fair_requests != st.mapped_fair) {
            TW_BACKEND_REPORT(
                ctx, kWarning,
                "Parameter error: can only support one demand/fair mode, another existing map request has chosen "
                "a different mode.");
            return std::nullopt;
        }
    }
    const std::optional<Range> range = range_of(m);
    if (!range) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Parameter error: bank %d of %lxh bytes lies outside the mapped range of %lxh bytes.",
                          m.current_bank, m.bank_size, m.length);
        return std::nullopt;
    }
    // A window whose users ask for the same cycles and which covers the range.
    for (unsigned n = 1; n < kOutboundWindows; ++n) {
        const OutboundWindow& w = st.windows[n];
        for (const grammar::Request* user : w.users) {
            const grammar::MasterPart* u = user->master();
            if (u && same_cycles(*u, m) && range->start >= w.vme_base &&
                range->start + range->length <= w.vme_base + w.size)
                return Choice{n, Place{w.vme_base, w.size}, true};
        }
    }
    if (m.space == VmeSpace::user_am && (m.user_am < 0x10 || m.user_am > 0x1F)) {
        TW_BACKEND_REPORT(ctx, kWarning, "The TSI 148 cannot support outbound user AM code %xh", m.user_am);
        return std::nullopt;
    }
    for (unsigned n = kOutboundWindows - 1; n >= 1; --n) {
        if (!st.windows[n].users.empty()) continue;
        const Place p = place_for(m, range->start, st.window_size);
        const std::uint64_t last = range->start + range->length - 1;
        if (last > p.vme_base + p.size - 1) {
            TW_BACKEND_REPORT(ctx, kWarning, "Requested high address %wx beyond VME space limit of %wx.", last,
                              p.vme_base + p.size - 1);
            return std::nullopt;
        }
        if (range->start < p.vme_base) {
            TW_BACKEND_REPORT(ctx, kWarning, "Requested low address %wx before VME space limit of %wx. ???",
                              range->start, p.vme_base);
            return std::nullopt;
        }
        return Choice{n, p, false};
    }
    TW_BACKEND_REPORT(ctx, kWarning,
                      "No free or compatible for multi-use TSI148 local mapped to VME registers remain given other "
                      "pre-existing requests.");
    return std::nullopt;
}

WindowSettings settings_for(const grammar::MasterPart& m, std::uint64_t pci, std::uint64_t size, std::uint64_t vme) {
    WindowSettings w;
    w.pci_start = pci;
    w.pci_end = pci + size - 1;
    w.vme_start = vme;
    w.broadcast_slots = m.broadcast_slot_mask;
    w.space = m.space;
    w.user_am = m.user_am;
    w.program = m.program_cycles;
    w.supervisory = m.read_cycle == grammar::CycleKind::supervisory;
    w.type = m.transfer_type;
    w.width = m.width;
    w.sst_rate = m.sst_rate;
    w.prefetch = m.read_prefetch;
    return w;
}

// Gives back what a mapped request holds: its place among the window's
// users (the last one turns the window off), its count and its view.
void release_mapped(Tsi148State& st, grammar::Request& request, OpenMaster& open) {
    if (open.rmw) st.write(VMCTRL_RMWEN, 0);
    open.rmw = false;
    if (open.window >= 1) {
        OutboundWindow& w = st.windows[static_cast<unsigned>(open.window)];
        std::erase(w.users, &request);
        if (w.users.empty()) disable_window(st, static_cast<unsigned>(open.window));
        if (open.counted && st.mapped_requests) --st.mapped_requests;
    }
    open.window = -1;
    open.counted = false;
    open.kernel_view.reset();
    if (grammar::MasterPart* m = request.master()) m->window = {};
}

}  // namespace

bool program_window(VendorContext& ctx, Tsi148State& st, unsigned n, const WindowSettings& w) {
    if (n >= kOutboundWindows) {
        TW_BACKEND_REPORT(ctx, kError, "Only %d f(PCI)->VME outbound registers on the TSI148", kOutboundWindows);
        return false;
    }
    std::uint32_t amode = 0;
    bool super = w.supervisory, program = w.program;
    switch (w.space) {
        case VmeSpace::a16: amode = 0; break;
        case VmeSpace::a24: amode = 1; break;
        case VmeSpace::a32: amode = 2; break;
        case VmeSpace::a64: amode = 4; break;
        case VmeSpace::cr_csr: amode = 5; break;
        case VmeSpace::user_am:
            if (w.user_am < 0x10 || w.user_am > 0x1F) {
                TW_BACKEND_REPORT(ctx, kWarning, "The TSI148 does not implement User AM code %xh.", w.user_am);
                return false;
            }
            // USER1..4, four codes each; the code's low bits are SUP and PGM.
            amode = 8 + (w.user_am - 0x10) / 4;
            super = (w.user_am & 2) != 0;
            program = (w.user_am & 1) != 0;
            break;
        default:
            TW_BACKEND_REPORT(ctx, kError, "Software bug: Outbound map address space %d?", static_cast<int>(w.space));
            return false;
    }
    std::uint32_t tm = 0, dbw = 1, rate = 0;
    if (w.width == TransferWidth::d8) {
        TW_BACKEND_REPORT(ctx, kWarning, "The TSI148 can't limit transfers below 16 bits wide");
        return false;
    }
    const bool wide = w.width == TransferWidth::d64 || w.width == TransferWidth::best;
    switch (w.type) {
        case TransferType::single:
        case TransferType::block:
            if (wide) {
                TW_BACKEND_REPORT(ctx, kWarning, "Single or BLT VME cycles can be at most 32 bits wide.");
                return false;
            }
            tm = w.type == TransferType::single ? 0 : 1;
            dbw = w.width == TransferWidth::d16 ? 0 : 1;
            break;
        case TransferType::multiblock:
        case TransferType::two_e_vme:
        case TransferType::two_e_sst:
        case TransferType::broadcast_two_e_sst:
            if (!wide) {
                TW_BACKEND_REPORT(ctx, kWarning,
                                  "MBLT, 2eVME and 2eSST cycles can only be 64 bits wide on the TSI148.");
                return false;
            }
            tm = static_cast<std::uint32_t>(w.type);  // TM 2..5 in the same order
            rate = w.sst_rate < 267 ? 0 : w.sst_rate < 320 ? 1 : 2;
            break;
        default:
            TW_BACKEND_REPORT(ctx, kWarning, "Unknown transfer type %xh.", static_cast<unsigned>(w.type));
            return false;
    }
    st.write(field(OTAT0_EN, n), 0);
    if (w.pci_start & (kWindowGrain - 1)) {
        TW_BACKEND_REPORT(ctx, kError, "Software bug: Illegal PCI->VME PCI Start Address %wxh, map %d", w.pci_start, n);
        return false;
    }
    const std::uint64_t offset = w.vme_start - w.pci_start;
    if (offset & (kWindowGrain - 1)) {
        TW_BACKEND_REPORT(ctx, kError, "Software bug: Illegal PCI->VME VME Start Address %wxh, map %d", w.vme_start, n);
        return false;
    }
    st.write(field(OTSAU0_STAU, n), hi(w.pci_start));
    st.write(field(OTSAL0_STAL, n), static_cast<std::uint32_t>(w.pci_start >> 16) & 0xFFFF);
    st.write(field(OTEAU0_ENDU, n), hi(w.pci_end));
    st.write(field(OTEAL0_ENDL, n), static_cast<std::uint32_t>(w.pci_end >> 16) & 0xFFFF);
    st.write(field(OTOFU0_OFFU, n), hi(offset));
    st.write(field(OTOFL0_OFFL, n), static_cast<std::uint32_t>(offset >> 16) & 0xFFFF);
    st.write(field(OTBS0_2EBS, n), w.broadcast_slots & 0x1FFFFF);
    // Prefetch: none asked turns it off; choices 1 and 5 (best, 4) give 16
    // lines, 3 (2) gives 4, 4 (3) gives 8, the rest 2.
    const std::uint32_t pfs = (w.prefetch == 1 || w.prefetch == 5) ? 3 : w.prefetch == 3 ? 1 : w.prefetch == 4 ? 2 : 0;
    st.image(field(OTAT0_MRPFD, n), w.prefetch == 0 ? 1 : 0);
    st.image(field(OTAT0_PFS, n), pfs);
    st.image(field(OTAT0_2ESSTM, n), rate);
    st.image(field(OTAT0_TM, n), tm);
    st.image(field(OTAT0_DBW, n), dbw);
    st.image(field(OTAT0_SUP, n), super ? 1 : 0);
    st.image(field(OTAT0_PGM, n), program ? 1 : 0);
    st.write(field(OTAT0_AMODE, n), amode);
    if (w.enable) st.write(field(OTAT0_EN, n), 1);
    return true;
}

void disable_window(Tsi148State& st, unsigned n) {
    if (n < kOutboundWindows) st.write(field(OTAT0_EN, n), 0);
}

bool setup_rmw(VendorContext& ctx, Tsi148State& st, std::uint64_t pci, std::uint32_t enable, std::uint32_t compare,
               std::uint32_t swap, bool turn_on) {
    if (pci & 3) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "The TSI148 RMW address has to be on a 32 bit boundary, PCI %wxh not accepted.", pci);
        return false;
    }
    st.write(VMCTRL_RMWEN, 0);
    st.write(RMWAU_RMWAU, hi(pci));
    st.write(RMWAL_RMWAL, static_cast<std::uint32_t>(pci));
    st.write(RMWEN_RMWEN, enable);
    st.write(RMWC_RMWC, compare);
    st.write(RMWS_RMWS, swap);
    if (!turn_on) return true;
    for (unsigned n = 0; n < kOutboundWindows; ++n) {
        const std::uint64_t start =
            (std::uint64_t{st.read(field(OTSAU0_STAU, n))} << 32) | std::uint64_t{st.read(field(OTSAL0_STAL, n))} << 16;
        const std::uint64_t end = (std::uint64_t{st.read(field(OTEAU0_ENDU, n))} << 32) |
                                  std::uint64_t{st.read(field(OTEAL0_ENDL, n))} << 16 | 0xFFFF;
        if (st.read(field(OTAT0_EN, n)) && pci >= start && pci + 3 <= end) {
            st.write(VMCTRL_RMWEN, 1);
            return true;
        }
    }
    TW_BACKEND_REPORT(ctx, kWarning, "Attempt to map RMW PCI Address %wxh that isn't mapped onto VME.", pci);
    return false;
}

void reset_windows(Tsi148State& st) {
    for (unsigned n = 0; n < kOutboundWindows; ++n) {
        disable_window(st, n);
        st.windows[n].users.clear();
        st.windows[n].vme_base = 0;
    }
    st.write(VMCTRL_RMWEN, 0);
    st.mapped_requests = 0;
    for (auto& [request, open] : st.masters) {
        open.window = -1;
        open.counted = open.rmw = false;
    }
}

bool Vendor_Check_Master(VendorContext& ctx, const grammar::MasterPart& master) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned) return false;
    holdoff_check(ctx, *st);
    std::lock_guard guard(st->lock);
    return check_master(ctx, *st, master).has_value();
}

bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request) {
    Tsi148State* st = state_of(ctx);
    grammar::MasterPart* m = request.master();
    if (!st || !st->owned || !m ||
        (request.kind != grammar::RequestKind::master && request.kind != grammar::RequestKind::mapped)) {
        TW_BACKEND_REPORT(ctx, kWarning, "Invalid request to get master transfer base");
        return false;
    }
    holdoff_check(ctx, *st);
    std::lock_guard guard(st->lock);
    if (request.kind == grammar::RequestKind::master) {
        // Window 0 over the first 2 MB of the map at the request's address.
        const std::uint64_t vme = m->start & ~(kWindowGrain - 1);
        if (m->start - vme >= kFileWindowBytes ||
            !program_window(ctx, *st, 0, settings_for(*m, st->map_start, kFileWindowBytes, vme))) {
            TW_BACKEND_REPORT(ctx, kWarning, "Couldn't map file mode master memory");
            return false;
        }
        OpenMaster open;
        open.window = 0;
        open.physical = st->map_start + (m->start - vme);
        st->masters[&request] = std::move(open);
        return true;
    }
    const std::optional<Choice> choice = check_master(ctx, *st, *m);
    if (!choice) return false;
    OutboundWindow& w = st->windows[choice->window];
    if (!choice->shared) {
        if (!program_window(ctx, *st, choice->window,
                            settings_for(*m, w.pci_base, choice->place.size, choice->place.vme_base)))
            return false;
        w.vme_base = choice->place.vme_base;
        w.size = choice->place.size;
        w.space = m->space;
        w.user_am = m->user_am;
    }
    OpenMaster open;
    open.window = static_cast<int>(choice->window);
    open.mapped = true;
    if (st->mapped_requests++ == 0) {
        st->mapped_release = m->bus_release;
        st->mapped_level = m->request_level;
        st->mapped_fair = m->fair_requests;
        st->image(VMCTRL_VREQL, m->request_level & 3);
        st->image(VMCTRL_VFAIR, m->fair_requests ? 1 : 0);
        st->write(VMCTRL_VREL, 1);
    }
    open.counted = true;
    const Range r = *range_of(*m);  // the check refused a bank outside the range
    open.physical = w.pci_base + (r.start - w.vme_base);
    if (ctx.hal) open.kernel_view = ctx.hal->map_io_space(open.physical, r.length, hal::CacheType::non_cached);
    if (!open.kernel_view) {
        TW_BACKEND_REPORT(ctx, kWarning, "Couldn't map %xh bytes of the mapped VME window at PCI %xh into kernel space",
                          r.length, open.physical);
    }
    // V(...): a read of the window's first longword runs the read-modify-write.
    if (open.kernel_view && m->read_modify_write) {
        open.rmw = setup_rmw(ctx, *st, open.physical, static_cast<std::uint32_t>(m->rmw_enable),
                             static_cast<std::uint32_t>(m->rmw_compare), static_cast<std::uint32_t>(m->rmw_swap), true);
        if (!open.rmw) open.kernel_view.reset();
    }
    if (!open.kernel_view) {
        if (w.users.empty()) disable_window(*st, choice->window);
        --st->mapped_requests;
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
    w.users.push_back(&request);
    st->masters[&request] = std::move(open);
    return true;
}

void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request) {
    Tsi148State* st = state_of(ctx);
    if (!st) return;
    holdoff_check(ctx, *st);
    std::lock_guard guard(st->lock);
    error_poll(ctx, *st);
    auto it = st->masters.find(&request);
    if (it == st->masters.end()) return;
    if (it->second.mapped) release_mapped(*st, request, it->second);
    st->masters.erase(it);
}

TransferResult Vendor_Transfer(VendorContext&, const VmeTransfer&, const grammar::MasterPart&, std::uint32_t) {
    // Master ranges on this bridge are used through mapping only.
    return TransferResult{0, platform::STATUS_DEVICE_DATA_ERROR, false, 0};
}

}  // namespace tarnwick::backends::tsi148
