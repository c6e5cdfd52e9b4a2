// File-I/O master transfers: each piece of a transfer steers the window's
// last page (map registers 8191 and 8190) onto its VME page and moves
// through it with the copy engine.  The adapter tells a failure only in its
// status: a broken link, a parity error or an interface timeout fails the
// transfer with its message after the pieces that arrived; a VME bus error
// does so when the file asks for error handling, which looks at the status
// after every unit so that the bytes before the failing one count.

#include <algorithm>

#include "driver/backends/bit3/backend.h"
#include "driver/backends/common/io_window.h"
#include "driver/backends/common/irql_purpose.h"

namespace tarnwick::backends::bit3 {
namespace {

using grammar::CycleKind;
using grammar::MasterPart;
using platform::STATUS_DEVICE_DATA_ERROR;

constexpr std::uint8_t kNoConnect = 0x01;
constexpr std::uint8_t kLrc = 0x02;
constexpr std::uint8_t kTimeout = 0x04;
constexpr std::uint8_t kRemoteBusError = 0x40;
constexpr std::uint8_t kParity = 0x80;
constexpr std::uint8_t kLinkErrors = kNoConnect | kTimeout | kParity;
// Bus release choices from this one on hold the bus during each piece.
constexpr unsigned kFirstHoldingPriority = 4;

// The errors of a transfer: what the adapter's status shows now (the link
// and the latched errors), and what the interrupt routine found and cleared
// since the last look (it has reported those).
struct Errors {
    std::uint8_t now = 0;
    std::uint8_t reported = 0;
    std::uint8_t all() const { return now | reported; }
};
Errors take_errors(Bit3State& st) {
    std::lock_guard guard(st.status_lock);
    const auto status = static_cast<std::uint8_t>(st.read_word(LOC_STATUS_NO_CONNECT));
    return {static_cast<std::uint8_t>(status & (kNoConnect | kLrc | kTimeout | kRemoteBusError | kParity)),
            st.cleared_errors.exchange(0)};
}

// The window's last page through the accessors, looking at the adapter's
// status after every unit once `checking`: the first unit that failed
// stops the piece (later units are not run) and is remembered.
class CheckedPage final : public WindowAccess {
public:
    CheckedPage(Bit3State& st, bool checking) : st_(st), io_(st.file_page->base()), checking_(checking) {}

    std::uint8_t read8(std::uint64_t a) override { return read(a, &IoWindow::read8); }
    std::uint16_t read16(std::uint64_t a) override { return read(a, &IoWindow::read16); }
    std::uint32_t read32(std::uint64_t a) override { return read(a, &IoWindow::read32); }
    std::uint64_t read64(std::uint64_t a) override { return read(a, &IoWindow::read64); }
    void write8(std::uint64_t a, std::uint8_t v) override { write(a, v, &IoWindow::write8); }
    void write16(std::uint64_t a, std::uint16_t v) override { write(a, v, &IoWindow::write16); }
    void write32(std::uint64_t a, std::uint32_t v) override { write(a, v, &IoWindow::write32); }
    void write64(std::uint64_t a, std::uint64_t v) override { write(a, v, &IoWindow::write64); }

    bool failed() const { return errors_.all() != 0; }
    const Errors& errors() const { return errors_; }
    std::uint64_t good_bytes() const { return good_; }
    std::uint64_t failed_at() const { return failed_at_; }  // page offset of the failing unit

private:
    // After a failure the unit is not run: a read gives all ones.
    template <class T>
    T read(std::uint64_t a, T (IoWindow::*access)(std::uint64_t)) {
        if (failed()) return static_cast<T>(~T{0});
        const T v = (io_.*access)(a);
        note(a, sizeof(T));
        return v;
    }
    template <class T>
    void write(std::uint64_t a, T v, void (IoWindow::*access)(std::uint64_t, T)) {
        if (failed()) return;
        (io_.*access)(a, v);
        note(a, sizeof(T));
    }
    void note(std::uint64_t a, unsigned bytes) {
        if (checking_) {
            errors_ = take_errors(st_);
            if (failed()) {
                failed_at_ = a;
                return;
            }
        }
        good_ += bytes;
    }

    Bit3State& st_;
    IoWindow io_;
    bool checking_;
    Errors errors_;
    std::uint64_t good_ = 0;
    std::uint64_t failed_at_ = 0;
};

// Says why a piece failed.  A broken link is this transfer's to tell; the
// latched errors are the interrupt routine's while the error interrupt is
// on (it tells and counts them and reports source 10), otherwise taken here.
void report_failure(VendorContext& ctx, Bit3State& st, const Errors& errors) {
    if (errors.now & kNoConnect)
        TW_BACKEND_REPORT(ctx, kWarning, "Couldn't detect VME side of Bit3 (cable or VME chassis off?)");
    if (!st.read(LOC_INT_CTRL_ERROR_INT_EN)) handle_errors(ctx, st);
}

bool cycles_supported(VendorContext& ctx, const MasterPart& m, bool write) {
    const CycleKind cycle = write ? m.write_cycle : m.read_cycle;
    if (cycle == CycleKind::non_privileged || cycle == CycleKind::supervisory) return true;
    if (write)
        TW_BACKEND_REPORT(ctx, kWarning, "Expected NonPriv or Supervis write cycle type, not %d",
                          static_cast<int>(cycle));
    else
        TW_BACKEND_REPORT(ctx, kWarning, "Expected NonPriv, Supervis, or user AM read cycle type, not %d",
                          static_cast<int>(cycle));
    return false;
}

// The bus held through the remote card for a piece (a code 12 lock holds
// it already and keeps it).
class PieceHold {
public:
    PieceHold(Bit3State& st, bool hold) : st_(st), hold_(hold && !bus_locked(st)) {
        if (hold_) st_.write(REM_CMD1_LOCK_BUS, 1);
    }
    ~PieceHold() {
        if (hold_ && !bus_locked(st_)) st_.write(REM_CMD1_LOCK_BUS, 0);
    }
    PieceHold(const PieceHold&) = delete;
    PieceHold& operator=(const PieceHold&) = delete;

private:
    Bit3State& st_;
    bool hold_;
};

}  // namespace

TransferResult Vendor_Transfer(VendorContext& ctx, const VmeTransfer& transfer, const MasterPart& m, std::uint32_t) {
    TransferResult result;
    result.status = STATUS_DEVICE_DATA_ERROR;
    Bit3State* stp = state_of(ctx);
    if (!stp || !stp->instance || !stp->file_page) return result;
    Bit3State& st = *stp;
    if (m.read_modify_write) {
        if (transfer.write)
            TW_BACKEND_REPORT(ctx, kWarning, "The Bit3 617 can't do ADOH cycles on demand.");
        else
            TW_BACKEND_REPORT(ctx, kWarning, "The Bit3 617 can't do read-modify-write cycles.");
        return result;
    }
    if (!cycles_supported(ctx, m, transfer.write)) return result;
    const std::uint64_t first = m.start + transfer.vme_start;
    const std::uint64_t count = transfer.data.size();
    if (count == 0) {
        result.status = 0;
        return result;
    }
    const std::uint64_t span = m.single_vme_address ? 1 : count;
    // The pieces steer pages of the space: the whole range must lie in it.
    const std::uint64_t last = first + span - 1;
    if (last < first || last > grammar::vme_space_limit(m.space)) {
        TW_BACKEND_REPORT(ctx, kWarning, "Device IO master mapping error base: %xh top: %xh",
                          static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
        return result;
    }
    const auto first_word = master_page_word(ctx, st, m, first, span, transfer.write, false);
    if (!first_word) return result;
    // Without address-only cycles the bus is held instead.
    if (m.with_address_only_cycle && st.adoh_warnings++ < 10)
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Warning: No special ADOH cycle generation ability on the Bit3 617, but VME bus is locked");
    const unsigned priority = static_cast<unsigned>(m.bus_release);
    const bool hold = priority >= kFirstHoldingPriority || m.with_address_only_cycle;
    // The last page of the window is this transfer's until it ends.
    std::lock_guard guard(st.lock);
    PurposeIrqlGuard irql(priority >= kFirstHoldingPriority
                              ? (priority == kFirstHoldingPriority ? kIrqlPurposeSynchronise : kIrqlPurposeHigh)
                              : 0,
                          ctx.sync_irql);
    const bool checks = m.error_handling != 0;
    const CopyOptions options{static_cast<unsigned>(m.width), m.unaligned_allowed, m.byte_swap};
    const unsigned unit = kWidthTable[static_cast<unsigned>(m.width) % 5].unit_bytes;
    // What earlier accesses left latched is not this transfer's.
    handle_errors(ctx, st);
    st.cleared_errors = 0;
    std::uint64_t done = 0;
    result.status = 0;
    while (done < count) {
        const std::uint64_t address = m.single_vme_address ? first : first + done;
        const std::uint64_t page = address & kPageMask;
        const std::uint64_t offset = address - page;
        const std::uint32_t word = static_cast<std::uint32_t>(page) | (*first_word & ~kPageMask);
        st.write_map(kFileIoRegister, word);
        st.write_map(kFileIoSpare, word);
        std::uint64_t piece = m.single_vme_address ? std::min<std::uint64_t>(count - done, unit)
                                                   : std::min<std::uint64_t>(count - done, kPageBytes - offset);
        if (m.max_cycles_per_hold) piece = std::min<std::uint64_t>(piece, std::uint64_t{m.max_cycles_per_hold} * unit);
        CheckedPage window(st, checks);
        {
            PieceHold held(st, hold);
            std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(transfer.data.data() + done), piece);
            copy_piece(window, offset, bytes, piece, options,
                       transfer.write ? CopyDirection::ToWindow : CopyDirection::FromWindow);
        }
        const Errors errors = window.failed() ? window.errors() : take_errors(st);
        const std::uint8_t fatal = errors.all() & (checks ? kLinkErrors | kRemoteBusError : kLinkErrors);
        if (fatal) {
            report_failure(ctx, st, errors);
            result.status = STATUS_DEVICE_DATA_ERROR;
            // What arrived: the units before the failing one when every unit
            // was looked at, else the pieces before this one.
            if (window.failed()) done += window.good_bytes();
            if ((fatal & kRemoteBusError) && window.failed()) {
                result.bus_error = true;
                result.bus_error_offset = transfer.vme_start + (m.single_vme_address ? 0 : done);
            }
            break;
        }
        done += piece;
    }
    result.bytes_done = static_cast<std::uint32_t>(done);
    return result;
}

}  // namespace tarnwick::backends::bit3
