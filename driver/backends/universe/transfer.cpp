// File-I/O master transfers: programmed I/O through segment 0's kernel view
// in pieces, chip DMA over a physically contiguous buffer, and the special
// cycles (address-only, read-modify-write).

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/backends/common/io_window.h"
#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/common/memory_window.h"
#include "driver/backends/universe/backend.h"
#include "driver/transfer/text_format.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::backends::universe {
namespace {

using grammar::CycleKind;
using grammar::MasterPart;
using grammar::TransferWidth;
using grammar::VmeSpace;
using platform::STATUS_DEVICE_DATA_ERROR;

constexpr std::uint32_t kMaxDmaRun = 0xFFFFF8;

std::uint32_t vas_code(VmeSpace s) {
    switch (s) {
        case VmeSpace::a16: return 0;
        case VmeSpace::a24: return 1;
        case VmeSpace::user_am: return 6;
        default: return 2;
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
        UNIV_SAY(c.ctx, kWarning,
                 "Special cycles must in VME spaces already mapped thru PCI, %lx asked, mapped range is %lx - %lx",
                 address, s.vme_base, s.vme_base + s.size - 1);
        return false;
    }
    if (address & 3) {
        UNIV_SAY(c.ctx, kWarning, "Special cycles must be aligned on 32-bit boundaries (addr&3=0), %lx rejected",
                 address);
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

// An address-only cycle at the address.
bool adoh(Context& c, std::uint64_t address) {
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

bool dma_wanted(const MasterPart& m, std::uint64_t vme_address) {
    if (!m.dma || m.format != grammar::DataFormat::binary || m.read_modify_write) return false;
    const unsigned align = kWidthTable[static_cast<unsigned>(m.width) % 5].alignment_mask;
    if (m.unaligned_allowed && (vme_address & align)) return false;
    return true;
}

// DMA of `count` bytes between buffer and VME through the bounce buffer.
// Returns the bytes moved; sets `error` on a failure.
std::uint64_t dma_run(Context& c, std::uint64_t vme, std::span<std::byte> buffer, std::uint64_t count, bool& error) {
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
        const bool noinc = m.single_vme_address;
        const std::uint64_t a = noinc ? vme : vme + done;
        // Same address modulo 8 on both sides, as the engine requires.
        const std::uint64_t lead = a & 7;
        const std::uint64_t run = std::min<std::uint64_t>({count - done, host.size() - lead, kMaxDmaRun});
        auto caller = [&](std::uint64_t n) {
            return std::span(reinterpret_cast<std::uint8_t*>(buffer.data() + done), n);
        };
        if (c.write) {
            if (c.software_swap) copy_to_window(bounce, lead, caller(run), swapped);
            else std::memcpy(host.data() + lead, buffer.data() + done, run);
        }
        const std::uint64_t local = st.dma_buffer->physical_address() + lead;
        st.image(DCTL_VCT, m.transfer_type != grammar::TransferType::single ? 1 : 0);
        st.image(DCTL_SUPER, (c.write ? m.write_cycle : m.read_cycle) == CycleKind::supervisory ? 1 : 0);
        st.image(DCTL_L2V, c.write ? 1 : 0);
        st.image(DCTL_PGM, m.program_cycles ? 1 : 0);
        st.image(DCTL_VAS, vas_code(m.space));
        st.image(DCTL_NO_VINC, noinc ? 1 : 0);
        std::uint32_t vdw = 2;
        switch (m.width) {
            case TransferWidth::d8: vdw = 0; break;
            case TransferWidth::d16: vdw = 1; break;
            case TransferWidth::d32: vdw = 2; break;
            default: vdw = 3; break;
        }
        st.write(DCTL_VDW, vdw);
        if (m.space == VmeSpace::user_am) st.write(USER_AM_USER1AM, m.user_am);
        const std::uint32_t n = m.max_cycles_per_hold;
        std::uint32_t von = 7;
        if (n) {
            von = 0;
            for (std::uint32_t limit = noinc ? 128 : 256; von < 7 && n >= limit; limit <<= 1) ++von;
        }
        st.write(DTBC_DTBC, static_cast<std::uint32_t>(run));
        st.write(DLA_DLA, static_cast<std::uint32_t>(local));
        st.write(DVA_DVA, static_cast<std::uint32_t>(a));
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
        st.write(DGCS_GO, 1);
        // Bounded by elapsed time: a chip that never finishes is an error.
        const auto deadline = std::chrono::steady_clock::now() + st.poll_limit;
        bool timed_out = false;
        while (st.read(DGCS_ACT)) {
            if (std::chrono::steady_clock::now() > deadline) {
                UNIV_SAY(c.ctx, kWarning, "DMA Timeout- Universe VME-PCI chip Locked?");
                st.write(DGCS_STOP_REQ, 1);
                timed_out = true;
                break;
            }
            std::this_thread::yield();
        }
        const std::uint32_t lerr = st.read(DGCS_LERR), verr = st.read(DGCS_VERR), perr = st.read(DGCS_P_ERR);
        const std::uint64_t moved = run - std::min<std::uint64_t>(run, st.read(DTBC_DTBC));
        if (!c.write) {
            if (c.software_swap) copy_from_window(bounce, lead, caller(moved), swapped);
            else std::memcpy(buffer.data() + done, host.data() + lead, moved);
        }
        done += moved;
        if (lerr || verr || perr) {
            UNIV_SAY(c.ctx, kWarning, "DMA error PCI %d VME %d Protocol %d", lerr, verr, perr);
            if (verr) {
                ++st.bus_errors;
                report_bus_error(c.ctx);
            }
            error = true;
            return done;
        }
        if (timed_out || st.bus_errors != start_errors) {
            if (!timed_out) UNIV_SAY(c.ctx, kWarning, "Bus error during DMA?");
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

}  // namespace

void Vendor_Transfer(VendorContext& ctx, TransferRecord& transfer, const MasterPart& m, std::uint32_t,
                     TransferResult& result) {
    UniverseState* stp = state_of(ctx);
    result = {};
    if (!stp || !stp->owned || !stp->master_window) {
        result.status = STATUS_DEVICE_DATA_ERROR;
        return;
    }
    UniverseState& st = *stp;
    // Segment 0 and the master settings are this transfer's until it ends;
    // opens and closes of other files wait meanwhile.
    std::lock_guard guard(st.lock);
    reenable_held_off(ctx, st);
    Context c{ctx, st, m, transfer.write, m.byte_swap};

    // 1. The bus request settings of this request.
    // The driver wrote these itself, so the image holds them.
    const std::uint32_t saved_vrel = st.cached(MAST_CTL_VREL), saved_vrm = st.cached(MAST_CTL_VRM),
                        saved_vrl = st.cached(MAST_CTL_VRL);
    st.image(MAST_CTL_VREL, static_cast<int>(m.bus_release) > 2 ? 1 : 0);
    st.image(MAST_CTL_VRM, m.fair_requests ? 1 : 0);
    st.write(MAST_CTL_VRL, m.request_level & 3);

    // 2. Priority: the release choice, raised while slave windows or the
    // swapping master channel are in use.
    unsigned priority = static_cast<unsigned>(m.bus_release);
    if (st.swap[0].users && st.swap[0].swap) priority = std::max(priority, 4u);
    // A remote master may be using a slave window right now: the transfer
    // holds the bus, so its cycles and the remote ones don't interleave.
    if (st.active_slaves) priority = std::max(priority, 4u);
    const platform::KIRQL saved_irql =
        priority >= 4 ? raise_irql_for(priority == 4 ? kIrqlPurposeSynchronise : kIrqlPurposeHigh, ctx.sync_irql)
                      : platform::current_irql();

    // 3. Swap channels and the note on coupled writes.
    swap_manager(ctx, st, 0, false, 0, SwapOp::Reapply);
    if (transfer.write && m.posted_writes && priority > 3 && st.coupled_notes < 9) {
        ++st.coupled_notes;
        UNIV_SAY(ctx, kWarning, "Note: Universe can only do coupled, not posted writes when the bus is locked.");
    }
    auto finish = [&](bool locked) {
        st.image(MAST_CTL_VREL, saved_vrel);
        st.image(MAST_CTL_VRM, saved_vrm);
        st.write(MAST_CTL_VRL, saved_vrl);
        if (locked) bus_unlock(ctx, st);
        swap_manager(ctx, st, 0, false, 0, SwapOp::Reapply);
        restore_irql(saved_irql);
    };

    // The board's swap hardware sits between the chip and VME, so while a
    // mapped window holds it with swapping on it swaps this file's cycles
    // too: a file asking for the same swapping leaves its bytes to the
    // hardware (swapping them here as well would undo it), and a file asking
    // for none or for another mode can't be served until the window closes.
    if (st.swap[0].users && st.swap[0].swap) {
        if (!swap_manager(ctx, st, static_cast<unsigned>(m.width), m.byte_swap, 0, SwapOp::Check)) {
            result.status = STATUS_DEVICE_DATA_ERROR;
            finish(false);
            return;
        }
        c.software_swap = false;
    }

    // 4. Segment 0's image for this request.
    const unsigned w = static_cast<unsigned>(m.width);
    if (w > 4) {
        UNIV_SAY(ctx, kWarning, "Impossible transfer width, %d", w);
        result.status = STATUS_DEVICE_DATA_ERROR;
        finish(false);
        return;
    }
    const CycleKind cycle = transfer.write ? m.write_cycle : m.read_cycle;
    if (cycle != CycleKind::non_privileged && cycle != CycleKind::supervisory) {
        if (transfer.write) UNIV_SAY(ctx, kWarning, "Expected NonPriv, Supervis, or user AM write cycle type, not %d", static_cast<int>(cycle));
        else UNIV_SAY(ctx, kWarning, "Expected NonPriv, Supervis, or user AM read cycle type, not %d", static_cast<int>(cycle));
        result.status = STATUS_DEVICE_DATA_ERROR;
        finish(false);
        return;
    }
    if (m.single_vme_address && m.transfer_type != grammar::TransferType::single) {
        UNIV_SAY(ctx, kWarning, "The Universe chip can't do non-incrementing block or multiblock transfers.");
        result.status = STATUS_DEVICE_DATA_ERROR;
        finish(false);
        return;
    }
    // The chip keeps the VME address still only from its third revision on;
    // earlier ones would spread the data over consecutive addresses.
    if (m.single_vme_address && st.revision < 2) {
        UNIV_SAY(ctx, kWarning, "Non-incrementing DMA mode is only available on Universe IIB and later boards.");
        result.status = STATUS_DEVICE_DATA_ERROR;
        finish(false);
        return;
    }
    std::uint32_t vdw = 2;
    switch (m.width) {
        case TransferWidth::d8: vdw = 0; break;
        case TransferWidth::d16: vdw = 1; break;
        case TransferWidth::d32: vdw = 2; break;
        default: vdw = 3; break;
    }
    const std::uint32_t pwen = m.posted_writes ? 1 : 0, vct = m.transfer_type != grammar::TransferType::single ? 1 : 0,
                        super = cycle == CycleKind::supervisory ? 1 : 0, pgm = m.program_cycles ? 1 : 0;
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

    // 5. The bus held for the whole transfer at the higher priorities.
    bool locked = false;
    if (priority > 3) {
        if (bus_lock(ctx, st) < 0) {
            UNIV_SAY(ctx, kWarning, "Couldn't lock VME bus to this CPU!");
            result.status = STATUS_DEVICE_DATA_ERROR;
            finish(false);
            return;
        }
        locked = true;
    }
    if (m.with_adoh) adoh(c, m.start);

    // 7. Bus errors seen so far.
    pci_status_poll(ctx, st);
    const std::uint32_t errors_before = st.bus_errors;
    const bool checks = m.error_handling != 0;

    const std::uint64_t first = m.start + transfer.vme_start;
    const std::uint64_t total = transfer.vme_count;
    const bool text = m.format != grammar::DataFormat::binary;
    // Text formats move the range's raw bytes through a buffer of their own.
    std::vector<std::byte> raw;
    std::span<std::byte> data = transfer.buffer;
    std::size_t text_consumed = 0;
    if (text) {
        raw.resize(total);
        if (transfer.write) {
            std::size_t produced = 0;
            std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size());
            transfer::parse_for_write(transfer, m, transfer.file_offset, out, produced, text_consumed);
            raw.resize(produced);
        }
        data = raw;
    }
    const std::uint64_t count = text ? data.size() : std::min<std::uint64_t>(total, transfer.buffer.size());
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
        std::uint64_t piece =
            m.single_vme_address ? count - done : std::min({count - done, kMasterWindowBytes - offset, s.size - offset});
        if (m.max_cycles_per_hold) piece = std::min<std::uint64_t>(piece, std::uint64_t{m.max_cycles_per_hold} * unit);
        if (piece == 0) {
            result.status = STATUS_DEVICE_DATA_ERROR;
            break;
        }
        std::uint64_t moved = 0;
        bool failed = false;
        if (m.read_modify_write) {
            if (transfer.write) failed = !adoh(c, address);
            else failed = !read_modify_write(c, address, data.subspan(done), count - done, swap_value);
            if (!failed) moved = count - done;  // the special cycle stands for the whole transfer
        } else if (dma_wanted(m, address)) {
            moved = dma_run(c, address, data.subspan(done), piece, failed);
        } else if (m.single_vme_address) {
            UNIV_SAY(ctx, kWarning, "Improper hardware 'no_inc' DMA request, simulated 'noinc' DMA in development.");
            failed = true;
        } else {
            std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data.data() + done), piece);
            moved = copy_piece(window, offset, bytes, piece, options,
                               transfer.write ? CopyDirection::ToWindow : CopyDirection::FromWindow);
        }
        // Bus errors of this piece: the chip logs the failing address.
        // The log is read before the poll re-arms it.
        const bool logged = checks && st.read(V_AMERR_V_STAT);
        const auto at = logged ? logged_error_offset(st, first, count) : std::nullopt;
        const bool new_error = checks ? pci_status_poll(ctx, st) || st.bus_errors != errors_before : false;
        if (new_error && !result.bus_error) {
            result.bus_error = true;
            result.bus_error_offset = transfer.vme_start + at.value_or(done);
            moved = at && *at >= done && *at < done + moved ? *at - done : 0;
            result.status = STATUS_DEVICE_DATA_ERROR;
        }
        done += moved;
        if (failed || moved < piece) result.status = STATUS_DEVICE_DATA_ERROR;
        if (priority > 3 && done < count && result.status == 0) {
            bus_unlock(ctx, st);
            if (bus_lock(ctx, st) < 0) {
                locked = false;
                result.status = STATUS_DEVICE_DATA_ERROR;
            }
        }
    }
    if (text) {
        if (transfer.write) {
            const std::uint64_t chars =
                result.status == 0 ? text_consumed
                                   : transfer::text_written_before_stop(transfer, m, done, text_consumed);
            result.bytes_done = static_cast<std::uint32_t>(chars);
        } else {
            TransferResult formatted;
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), done);
            transfer::format_for_read(transfer, m, transfer.file_offset, transfer.vme_start, bytes, formatted);
            result.bytes_done = formatted.bytes_done;
        }
    } else {
        result.bytes_done = static_cast<std::uint32_t>(done);
    }
    finish(locked);
}

}  // namespace tarnwick::backends::universe
