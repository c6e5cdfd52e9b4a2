// File-I/O master transfers: programmed I/O through segment 0's kernel view
// in pieces, chip DMA over a physically contiguous buffer, and the special
// cycles (address-only, read-modify-write).  The core hands over the bus's
// own bytes; text formats are converted before and after.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver/backends/common/io_window.h"
#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/common/memory_window.h"
#include "driver/backends/universe/backend.h"

namespace tarnwick::backends::universe {
namespace {

using grammar::CycleKind;
using grammar::MasterPart;
using grammar::TransferWidth;
using grammar::VmeSpace;
using platform::STATUS_DEVICE_DATA_ERROR;

constexpr std::uint32_t kMaxDmaRun = 0xFFFFF8;
// Bus release choices from this one on hold the bus for the whole transfer.
constexpr unsigned kFirstHoldingPriority = 4;

// The chip's VME address space code for DMA.
std::uint32_t vas_code(VmeSpace s) {
    switch (s) {
        case VmeSpace::a16: return 0;
        case VmeSpace::a24: return 1;
        case VmeSpace::user_am: return 6;
        default: return 2;
    }
}
// The chip's VME data width code (DMA and the master images alike).
std::uint32_t vdw_code(TransferWidth w) {
    switch (w) {
        case TransferWidth::d8: return 0;
        case TransferWidth::d16: return 1;
        case TransferWidth::d32: return 2;
        default: return 3;
    }
}
std::uint32_t unit_bytes(TransferWidth w) { return kWidthTable[static_cast<unsigned>(w) % 5].unit_bytes; }

struct Context {
    VendorContext& ctx;
    UniverseState& st;
    const MasterPart& m;
    bool write;
    // The copy engine swaps the file's bytes itself unless the board's swap
    // hardware already does it for every master cycle.
    bool software_swap = false;
};

// The window offset of a VME address after placing segment 0 there.
bool place(Context& c, std::uint64_t address, std::uint64_t& offset) {
    if (!position_segment(c.st, 0, address, c.m.space, c.m.user_am)) return false;
    offset = address - c.st.segments[0].vme_base;
    return true;
}

// One special cycle at a VME address inside segment 0's window.
bool special_cycle_place(Context& c, std::uint64_t address, std::uint64_t& offset) {
    if (!place(c, address, offset)) return false;
    const Segment& s = c.st.segments[0];
    if (address < s.vme_base || address >= s.vme_base + std::min<std::uint64_t>(s.size, kMasterWindowBytes)) {
        TW_BACKEND_REPORT(
            c.ctx, kWarning,
            "Special cycles must in VME spaces already mapped thru PCI, %lx asked, mapped range is %lx - %lx", address,
            s.vme_base, s.vme_base + s.size - 1);
        return false;
    }
    if (address & 3) {
        TW_BACKEND_REPORT(c.ctx, kWarning,
                          "Special cycles must be aligned on 32-bit boundaries (addr&3=0), %lx rejected", address);
        return false;
    }
    return true;
}

std::uint64_t read_unit(IoWindow& w, std::uint64_t at, unsigned bytes) {
    switch (bytes) {
        case 1: return w.read8(at);
        case 2: return w.read16(at);
        default: return w.read32(at);
    }
}
void write_unit(IoWindow& w, std::uint64_t at, unsigned bytes, std::uint64_t v) {
    switch (bytes) {
        case 1: w.write8(at, static_cast<std::uint8_t>(v)); break;
        case 2: w.write16(at, static_cast<std::uint16_t>(v)); break;
        default: w.write32(at, static_cast<std::uint32_t>(v)); break;
    }
}

// An address-only cycle at the address: the chip puts the address on the
// bus without a data phase.
bool address_only_cycle(Context& c, std::uint64_t address) {
    std::uint64_t offset = 0;
    if (!special_cycle_place(c, address, offset)) return false;
    const unsigned bytes = unit_bytes(c.m.width);
    if (bytes == 8) return false;
    IoWindow w(c.st.master_window->base());
    c.st.write(SCYC_ADDR_ADDR, static_cast<std::uint32_t>((c.st.segments[0].pci_base + offset) >> 2));
    c.st.write(SCYC_CTL_SCYC, 2);
    (void)read_unit(w, offset, bytes);
    c.st.write(SCYC_CTL_SCYC, 0);
    return true;
}

// The emulated read-modify-write: read one unit with the bus held, give it
// to the caller, write back the merge of read and swap bits.
bool read_modify_write(Context& c, std::uint64_t address, std::span<std::byte> out, std::uint64_t remaining,
                       std::uint64_t& swap_value) {
    std::uint64_t offset = 0;
    if (!special_cycle_place(c, address, offset)) return false;
    const unsigned bytes = unit_bytes(c.m.width);
    if (bytes == 8 || out.size() < bytes) return false;
    IoWindow w(c.st.master_window->base());
    PurposeIrqlGuard high(kIrqlPurposeHigh, c.ctx.sync_irql);
    if (bus_lock(c.ctx, c.st) < 0) return false;
    const std::uint64_t mask = bytes == 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
    const std::uint64_t read = read_unit(w, offset, bytes);
    for (unsigned i = 0; i < bytes; ++i) out[i] = std::byte((read >> (8 * i)) & 0xFF);
    const std::uint64_t en = c.m.rmw_enable & mask, cmp = c.m.rmw_compare & mask;
    const std::uint64_t equal = ~(read ^ cmp) & mask;
    const std::uint64_t merged = (read & ~en) | (en & ((swap_value & equal) | (read & ~equal)));
    write_unit(w, offset, bytes, merged & mask);
    if (!c.m.retain_swap_value) swap_value = read & en & cmp;
    if (remaining >= 2ull * bytes) write_unit(w, offset + bytes, bytes, swap_value & mask);
    bus_unlock(c.ctx, c.st);
    return true;
}

// DMA moves binary files only (text has always gone through programmed
// I/O), and not a misaligned start of a file that allows unaligned units.
bool dma_wanted(const MasterPart& m, std::uint64_t vme_address) {
    if (!m.dma || m.format != grammar::DataFormat::binary || m.read_modify_write) return false;
    const unsigned align = kWidthTable[static_cast<unsigned>(m.width) % 5].alignment_mask;
    if (m.unaligned_allowed && (vme_address & align)) return false;
    return true;
}

// The DMA channel's settings for one run.
void program_dma(Context& c, std::uint64_t vme, std::uint64_t local, std::uint64_t run) {
    UniverseState& st = c.st;
    const MasterPart& m = c.m;
    const bool noinc = m.single_vme_address;
    st.image(DCTL_VCT, m.transfer_type != grammar::TransferType::single ? 1 : 0);
    st.image(DCTL_SUPER, (c.write ? m.write_cycle : m.read_cycle) == CycleKind::supervisory ? 1 : 0);
    st.image(DCTL_L2V, c.write ? 1 : 0);
    st.image(DCTL_PGM, m.program_cycles ? 1 : 0);
    st.image(DCTL_VAS, vas_code(m.space));
    st.image(DCTL_NO_VINC, noinc ? 1 : 0);
    st.write(DCTL_VDW, vdw_code(m.width));
    if (m.space == VmeSpace::user_am) st.write(USER_AM_USER1AM, m.user_am);
    // VME-on time: the cycles per bus tenure the file asks for, rounded
    // down to the chip's steps (7: until done).
    const std::uint32_t n = m.max_cycles_per_hold;
    std::uint32_t von = 7;
    if (n) {
        von = 0;
        for (std::uint32_t limit = noinc ? 128 : 256; von < 7 && n >= limit; limit <<= 1) ++von;
    }
    st.write(DTBC_DTBC, static_cast<std::uint32_t>(run));
    st.write(DLA_DLA, static_cast<std::uint32_t>(local));
    st.write(DVA_DVA, static_cast<std::uint32_t>(vme));
    st.image(DGCS_GO, 0);
    st.image(DGCS_STOP_REQ, 0);
    st.image(DGCS_HALT_REQ, 0);
    st.image(DGCS_CHAIN, 0);
    st.image(DGCS_VON, von);
    st.image(DGCS_VOFF, 5);
    for (Field f : {DGCS_STOP_CLR, DGCS_HALT_CLR, DGCS_DONE_CLR, DGCS_LERR_CLR, DGCS_VERR_CLR, DGCS_P_ERR_CLR})
        st.image(f, 1);
    for (Field f : {DGCS_INT_STOP, DGCS_INT_HALT, DGCS_INT_DONE, DGCS_INT_LERR, DGCS_INT_VERR, DGCS_INT_P_ERR})
        st.image(f, 1);
}

// Starts the channel and waits until it stops; false when it would not
// (the run is stopped then).  Bounded by elapsed time: a chip that never
// finishes is an error.
bool run_dma(Context& c) {
    UniverseState& st = c.st;
    st.write(DGCS_GO, 1);
    const auto deadline = std::chrono::steady_clock::now() + st.poll_limit;
    while (st.read(DGCS_ACT)) {
        if (std::chrono::steady_clock::now() > deadline) {
            TW_BACKEND_REPORT(c.ctx, kWarning, "DMA Timeout- Universe VME-PCI chip Locked?");
            st.write(DGCS_STOP_REQ, 1);
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// DMA of `count` bytes between buffer and VME through the bounce buffer.
// Returns the bytes moved; sets `error` on a failure.
std::uint64_t dma_move(Context& c, std::uint64_t vme, std::span<std::byte> buffer, std::uint64_t count, bool& error) {
    UniverseState& st = c.st;
    if (!st.dma_buffer) {
        error = true;
        return 0;
    }
    const MasterPart& m = c.m;
    auto host = st.dma_buffer->host();
    std::uint64_t done = 0;
    const std::uint32_t start_errors = st.bus_errors;
    // The engine moves bytes as they lie: a swapped file's bytes are arranged
    // in the bounce buffer as the copy engine would put them on the bus (the
    // buffer keeps the VME address's low bits).
    const CopyOptions swapped{static_cast<unsigned>(m.width), m.unaligned_allowed, true};
    MemoryWindow bounce(std::span(reinterpret_cast<std::uint8_t*>(host.data()), host.size()));
    while (done < count) {
        const std::uint64_t a = m.single_vme_address ? vme : vme + done;
        // Same address modulo 8 on both sides, as the engine requires.
        const std::uint64_t lead = a & 7;
        const std::uint64_t run = std::min<std::uint64_t>({count - done, host.size() - lead, kMaxDmaRun});
        auto caller = [&](std::uint64_t n) {
            return std::span(reinterpret_cast<std::uint8_t*>(buffer.data() + done), n);
        };
        if (c.write) {
            if (c.software_swap)
                copy_to_window(bounce, lead, caller(run), swapped);
            else
                std::memcpy(host.data() + lead, buffer.data() + done, run);
        }
        program_dma(c, a, st.dma_buffer->physical_address() + lead, run);
        const bool finished = run_dma(c);
        const std::uint32_t lerr = st.read(DGCS_LERR), verr = st.read(DGCS_VERR), perr = st.read(DGCS_P_ERR);
        const std::uint64_t moved = run - std::min<std::uint64_t>(run, st.read(DTBC_DTBC));
        if (!c.write) {
            if (c.software_swap)
                copy_from_window(bounce, lead, caller(moved), swapped);
            else
                std::memcpy(buffer.data() + done, host.data() + lead, moved);
        }
        done += moved;
        if (lerr || verr || perr) {
            TW_BACKEND_REPORT(c.ctx, kWarning, "DMA error PCI %d VME %d Protocol %d", lerr, verr, perr);
            if (verr) {
                ++st.bus_errors;
                report_bus_error(c.ctx);
            }
            error = true;
            return done;
        }
        if (!finished || st.bus_errors != start_errors) {
            if (finished) TW_BACKEND_REPORT(c.ctx, kWarning, "Bus error during DMA?");
            error = true;
            return done;
        }
        if (moved < run) {
            error = true;
            return done;
        }
    }
    return done;
}

// The first VME address the chip logged as failing, relative to `start`.
std::optional<std::uint64_t> logged_error_offset(UniverseState& st, std::uint64_t start, std::uint64_t count) {
    const std::uint64_t a = st.read(VAERR_VAERR);
    if (a >= start && a < start + count) return a - start;
    return std::nullopt;
}

// What a transfer changes on the chip and the processor for its duration:
// the bus request settings, the bus held at the higher priorities, the IRQL
// and the swap channels.  Everything is put back when the transfer ends.
class TransferScope {
public:
    TransferScope(VendorContext& ctx, UniverseState& st, const MasterPart& m, bool write) : ctx_(ctx), st_(st) {
        // The driver wrote these itself, so the image holds them.
        saved_vrel_ = st.cached(MAST_CTL_VREL);
        saved_vrm_ = st.cached(MAST_CTL_VRM);
        saved_vrl_ = st.cached(MAST_CTL_VRL);
        const std::uint32_t vrel = static_cast<int>(m.bus_release) > 2 ? 1 : 0, vrm = m.fair_requests ? 1 : 0,
                            vrl = m.request_level & 3;
        // Most transfers ask for the settings the chip has: no write then,
        // and none to put them back.
        requests_changed_ = vrel != saved_vrel_ || vrm != saved_vrm_ || vrl != saved_vrl_;
        if (requests_changed_) {
            st.image(MAST_CTL_VREL, vrel);
            st.image(MAST_CTL_VRM, vrm);
            st.write(MAST_CTL_VRL, vrl);
        }

        // The release choice, raised while the swapping master channel is in
        // use, or while a remote master may be using a slave window: the
        // transfer holds the bus then, so its cycles and the remote ones
        // don't interleave.
        priority_ = static_cast<unsigned>(m.bus_release);
        if (st.swap[kMasterSwapChannel].users && st.swap[kMasterSwapChannel].swap)
            priority_ = std::max(priority_, kFirstHoldingPriority);
        if (st.active_slaves) priority_ = std::max(priority_, kFirstHoldingPriority);
        saved_irql_ = holds_bus() ? raise_irql_for(
                                        priority_ == kFirstHoldingPriority ? kIrqlPurposeSynchronise : kIrqlPurposeHigh,
                                        ctx.sync_irql)
                                  : platform::current_irql();

        reapply_swap_channels(ctx, st);
        if (write && m.posted_writes && holds_bus() && st.coupled_notes < 9) {
            ++st.coupled_notes;
            TW_BACKEND_REPORT(ctx, kWarning,
                              "Note: Universe can only do coupled, not posted writes when the bus is locked.");
        }
    }
    ~TransferScope() {
        if (requests_changed_) {
            st_.image(MAST_CTL_VREL, saved_vrel_);
            st_.image(MAST_CTL_VRM, saved_vrm_);
            st_.write(MAST_CTL_VRL, saved_vrl_);
        }
        if (locked_) bus_unlock(ctx_, st_);
        reapply_swap_channels(ctx_, st_);
        restore_irql(saved_irql_);
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    bool holds_bus() const { return priority_ >= kFirstHoldingPriority; }
    // Takes the bus for the transfer at the holding priorities.
    bool lock_bus() {
        if (!holds_bus()) return true;
        if (bus_lock(ctx_, st_) < 0) {
            TW_BACKEND_REPORT(ctx_, kWarning, "Couldn't lock VME bus to this CPU!");
            return false;
        }
        locked_ = true;
        return true;
    }
    // Lets other masters in between two pieces.
    bool release_between_pieces() {
        if (!locked_) return true;
        bus_unlock(ctx_, st_);
        if (bus_lock(ctx_, st_) < 0) {
            locked_ = false;
            return false;
        }
        return true;
    }

private:
    VendorContext& ctx_;
    UniverseState& st_;
    std::uint32_t saved_vrel_ = 0, saved_vrm_ = 0, saved_vrl_ = 0;
    bool requests_changed_ = false;
    unsigned priority_ = 0;
    platform::KIRQL saved_irql_ = 0;
    bool locked_ = false;
};

// Whether the chip can serve the file's settings for this direction
// (false after saying why).
bool settings_supported(Context& c) {
    VendorContext& ctx = c.ctx;
    UniverseState& st = c.st;
    const MasterPart& m = c.m;
    // The board's swap hardware sits between the chip and VME, so while a
    // mapped window holds it with swapping on it swaps this file's cycles
    // too: a file asking for the same swapping leaves its bytes to the
    // hardware (swapping them here as well would undo it), and a file asking
    // for none or for another mode can't be served until the window closes.
    if (st.swap[kMasterSwapChannel].users && st.swap[kMasterSwapChannel].swap) {
        if (!swap_channel_fits(ctx, st, kMasterSwapChannel, static_cast<unsigned>(m.width), m.byte_swap)) return false;
        c.software_swap = false;
    }
    const unsigned w = static_cast<unsigned>(m.width);
    if (w > 4) {
        TW_BACKEND_REPORT(ctx, kWarning, "Impossible transfer width, %d", w);
        return false;
    }
    const CycleKind cycle = c.write ? m.write_cycle : m.read_cycle;
    if (cycle != CycleKind::non_privileged && cycle != CycleKind::supervisory) {
        if (c.write)
            TW_BACKEND_REPORT(ctx, kWarning, "Expected NonPriv, Supervis, or user AM write cycle type, not %d",
                              static_cast<int>(cycle));
        else
            TW_BACKEND_REPORT(ctx, kWarning, "Expected NonPriv, Supervis, or user AM read cycle type, not %d",
                              static_cast<int>(cycle));
        return false;
    }
    if (m.single_vme_address && m.transfer_type != grammar::TransferType::single) {
        TW_BACKEND_REPORT(ctx, kWarning, "The Universe chip can't do non-incrementing block or multiblock transfers.");
        return false;
    }
    // The chip keeps the VME address still only from its third revision on;
    // earlier ones would spread the data over consecutive addresses.
    if (m.single_vme_address && st.revision < 2) {
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Non-incrementing DMA mode is only available on Universe IIB and later boards.");
        return false;
    }
    return true;
}

// Segment 0's image settings for the file (written only when they change).
void program_segment_image(Context& c) {
    UniverseState& st = c.st;
    const MasterPart& m = c.m;
    const CycleKind cycle = c.write ? m.write_cycle : m.read_cycle;
    const std::uint32_t pwen = m.posted_writes ? 1 : 0, vct = m.transfer_type != grammar::TransferType::single ? 1 : 0,
                        super = cycle == CycleKind::supervisory ? 1 : 0, pgm = m.program_cycles ? 1 : 0;
    const std::uint32_t vdw = vdw_code(m.width);
    const std::uint32_t setting = pwen | vct << 1 | super << 2 | pgm << 3 | vdw << 4;
    if (st.lsi0_setting != setting) {
        st.image(LSI0_CTL_PWEN, pwen);
        st.image(LSI0_CTL_VCT, vct);
        st.image(LSI0_CTL_SUPER, super);
        st.image(LSI0_CTL_PGM, pgm);
        st.write(LSI0_CTL_VDW, vdw);
        st.lsi0_setting = setting;
    }
    if (m.space == VmeSpace::user_am) st.write(USER_AM_USER1AM, m.user_am);
}

// Moves the transfer's bytes piece by piece through segment 0 (or by DMA, or
// as special cycles), noting bus errors as they are found.
void move_pieces(Context& c, TransferScope& scope, const VmeTransfer& transfer, TransferResult& result) {
    UniverseState& st = c.st;
    const MasterPart& m = c.m;
    // Bus errors seen so far.
    pci_status_poll(c.ctx, st);
    const std::uint32_t errors_before = st.bus_errors;
    const bool checks = m.error_handling != 0;

    const std::uint64_t first = m.start + transfer.vme_start;
    const std::span<std::byte> data = transfer.data;
    const std::uint64_t count = data.size();
    std::uint64_t done = 0;
    std::uint64_t swap_value = m.rmw_swap;
    IoWindow window(st.master_window->base());
    const CopyOptions options{static_cast<unsigned>(m.width), m.unaligned_allowed, c.software_swap};
    const std::uint32_t unit = unit_bytes(m.width);

    while (done < count && result.status == 0) {
        const std::uint64_t address = m.single_vme_address ? first : first + done;
        std::uint64_t offset = 0;
        if (!place(c, address, offset)) {
            result.status = STATUS_DEVICE_DATA_ERROR;
            break;
        }
        const Segment& s = st.segments[0];
        // Every cycle of a non-incrementing transfer goes to one address.
        std::uint64_t piece = m.single_vme_address
                                  ? count - done
                                  : std::min({count - done, kMasterWindowBytes - offset, s.size - offset});
        if (m.max_cycles_per_hold) piece = std::min<std::uint64_t>(piece, std::uint64_t{m.max_cycles_per_hold} * unit);
        if (piece == 0) {
            result.status = STATUS_DEVICE_DATA_ERROR;
            break;
        }
        std::uint64_t moved = 0;
        bool failed = false;
        if (m.read_modify_write) {
            if (c.write)
                failed = !address_only_cycle(c, address);
            else
                failed = !read_modify_write(c, address, data.subspan(done), count - done, swap_value);
            if (!failed) moved = count - done;  // the special cycle stands for the whole transfer
        } else if (dma_wanted(m, address)) {
            moved = dma_move(c, address, data.subspan(done), piece, failed);
        } else if (m.single_vme_address) {
            TW_BACKEND_REPORT(c.ctx, kWarning,
                              "Improper hardware 'no_inc' DMA request, simulated 'noinc' DMA in development.");
            failed = true;
        } else {
            std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data.data() + done), piece);
            moved = copy_piece(window, offset, bytes, piece, options,
                               c.write ? CopyDirection::ToWindow : CopyDirection::FromWindow);
        }
        // Bus errors of this piece: the chip logs the failing address.
        // The log is read before the poll re-arms it.
        const bool logged = checks && st.read(V_AMERR_V_STAT);
        const auto at = logged ? logged_error_offset(st, first, count) : std::nullopt;
        const bool new_error = checks ? pci_status_poll(c.ctx, st) || st.bus_errors != errors_before : false;
        if (new_error && !result.bus_error) {
            result.bus_error = true;
            result.bus_error_offset = transfer.vme_start + at.value_or(done);
            moved = at && *at >= done && *at < done + moved ? *at - done : 0;
            result.status = STATUS_DEVICE_DATA_ERROR;
        }
        done += moved;
        if (failed || moved < piece) result.status = STATUS_DEVICE_DATA_ERROR;
        if (done < count && result.status == 0 && !scope.release_between_pieces())
            result.status = STATUS_DEVICE_DATA_ERROR;
    }
    result.bytes_done = static_cast<std::uint32_t>(done);
}

}  // namespace

TransferResult Vendor_Transfer(VendorContext& ctx, const VmeTransfer& transfer, const MasterPart& m, std::uint32_t) {
    TransferResult result;
    UniverseState* stp = state_of(ctx);
    if (!stp || !stp->owned || !stp->master_window) {
        result.status = STATUS_DEVICE_DATA_ERROR;
        return result;
    }
    UniverseState& st = *stp;
    // Segment 0 and the master settings are this transfer's until it ends;
    // opens and closes of other files wait meanwhile.
    std::lock_guard guard(st.lock);
    reenable_held_off(ctx, st);
    Context c{ctx, st, m, transfer.write, m.byte_swap};
    TransferScope scope(ctx, st, m, transfer.write);
    if (!settings_supported(c)) {
        result.status = STATUS_DEVICE_DATA_ERROR;
        return result;
    }
    program_segment_image(c);
    if (!scope.lock_bus()) {
        result.status = STATUS_DEVICE_DATA_ERROR;
        return result;
    }
    if (m.with_address_only_cycle) address_only_cycle(c, m.start);
    move_pieces(c, scope, transfer, result);
    return result;
}

}  // namespace tarnwick::backends::universe
