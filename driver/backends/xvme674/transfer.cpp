// File transfers of the XVME-674: programmed I/O through the request's
// window, stepping the paged window a 64 KB page at a time, with the master
// mode, the bus release and the bus lock the file asks for.  The core hands
// over the bus's own bytes; text formats are converted before and after.

#include "driver/backends/common/copy_engine.h"
#include "driver/backends/common/io_window.h"
#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/xvme674/backend.h"
#include "platform/hal/io_access.h"

namespace tarnwick::backends::xvme674 {
namespace {

using grammar::BusRelease;
using grammar::CycleKind;
using grammar::MasterPart;
using grammar::TransferWidth;
using platform::STATUS_DEVICE_DATA_ERROR;

constexpr unsigned kAdohNotes = 10;

// The copy engine's width index for the file's width: the widest unit the
// board has is 32 bits (the default width too); 64-bit files move bytes.
unsigned width_index(TransferWidth w) {
    switch (w) {
        case TransferWidth::d8:
        case TransferWidth::d64: return 1;
        case TransferWidth::d16: return 2;
        default: return 3;
    }
}

// A window access that looks at the bus error latch after every unit (for
// files with error handling): the first unit that failed stops the move.
class CheckedWindow final : public WindowAccess {
public:
    CheckedWindow(VendorContext& ctx, Xvme674State& st, IoWindow window)
        : ctx_(ctx), st_(st), window_(window), errors_(st.bus_errors) {}

    bool failed() const { return failed_; }
    // Bytes of the units that went through before the failure.
    std::uint64_t good() const { return good_; }

    std::uint8_t read8(std::uint64_t a) override { return failed_ ? 0 : noted(1, window_.read8(a)); }
    std::uint16_t read16(std::uint64_t a) override { return failed_ ? 0 : noted(2, window_.read16(a)); }
    std::uint32_t read32(std::uint64_t a) override { return failed_ ? 0 : noted(4, window_.read32(a)); }
    std::uint64_t read64(std::uint64_t a) override { return failed_ ? 0 : noted(8, window_.read64(a)); }
    void write8(std::uint64_t a, std::uint8_t v) override {
        if (failed_) return;
        window_.write8(a, v);
        note(1);
    }
    void write16(std::uint64_t a, std::uint16_t v) override {
        if (failed_) return;
        window_.write16(a, v);
        note(2);
    }
    void write32(std::uint64_t a, std::uint32_t v) override {
        if (failed_) return;
        window_.write32(a, v);
        note(4);
    }
    void write64(std::uint64_t a, std::uint64_t v) override {
        if (failed_) return;
        window_.write64(a, v);
        note(8);
    }

private:
    // After each unit: a bus error since the move began stops it.
    template <class T>
    T noted(unsigned bytes, T value) {
        note(bytes);
        return value;
    }
    void note(unsigned bytes) {
        if (bus_error_check(ctx_, st_) || st_.bus_errors != errors_)
            failed_ = true;
        else
            good_ += bytes;
    }

    VendorContext& ctx_;
    Xvme674State& st_;
    IoWindow window_;
    std::uint32_t errors_;
    bool failed_ = false;
    std::uint64_t good_ = 0;
};

// What a transfer changes for its duration: the master mode, the master and
// release bits, the IRQL and the bus lock.  Only those bits are put back,
// so a lamp lit or an interrupt generated meanwhile stays as it is.
class TransferScope {
public:
    TransferScope(VendorContext& ctx, Xvme674State& st, const MasterPart& m, bool write) : ctx_(ctx), st_(st) {
        const CycleKind cycle = write ? m.write_cycle : m.read_cycle;
        std::uint8_t mode = port::kMasterOn;
        if (cycle == CycleKind::supervisory) mode |= port::kSupervisory;
        if (m.program_cycles) mode |= port::kProgram;
        if (!m.byte_swap) mode |= port::kNoSwap;
        saved_mode_ = change(ctx, st, port::kMasterMode, 0x0F, mode) & 0x0F;
        const unsigned release = static_cast<unsigned>(m.bus_release);
        saved_irql_ = release == 4   ? raise_irql_for(kIrqlPurposeSynchronise, ctx.sync_irql)
                      : release == 5 ? raise_irql_for(kIrqlPurposeHigh, ctx.sync_irql)
                                     : platform::current_irql();
        saved_slave_ = change(ctx, st, port::kSlaveControl, 0, port::kMasterInUse) & port::kMasterInUse;
        saved_system_ = in(ctx, st, port::kSystem) & port::kReleaseOnRequest;
        if (m.bus_release == BusRelease::time_or_done)
            change(ctx, st, port::kSystem, port::kReleaseOnRequest, 0);
        else if (m.bus_release == BusRelease::time_or_done_and_req)
            change(ctx, st, port::kSystem, 0, port::kReleaseOnRequest);
        else
            wants_lock_ = true;
    }
    ~TransferScope() {
        if (locked_) bus_unlock(ctx_, st_);
        change(ctx_, st_, port::kMasterMode, 0x0F, saved_mode_);
        change(ctx_, st_, port::kSlaveControl, port::kMasterInUse, saved_slave_);
        change(ctx_, st_, port::kSystem, port::kReleaseOnRequest, saved_system_);
        restore_irql(saved_irql_);
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    // Holds the bus for the release choices that lock it; false when the
    // lock was not granted (and reported).
    bool lock_bus() {
        if (!wants_lock_) return true;
        locked_ = bus_lock(ctx_, st_) >= 0;
        return locked_;
    }

private:
    VendorContext& ctx_;
    Xvme674State& st_;
    std::uint8_t saved_mode_ = 0, saved_slave_ = 0, saved_system_ = 0;
    platform::KIRQL saved_irql_ = 0;
    bool wants_lock_ = false;
    bool locked_ = false;
};

// Where one piece of the transfer goes: a window base, the offset of the
// piece's VME address in it, and how far the piece may run.
struct Place {
    hal::IoAddress base;
    std::uint64_t offset = 0;
    std::uint64_t room = 0;
};

// The window a file's transfer goes through: its open record's (the master
// part is the record's own), or worked out and mapped for this transfer.
struct FileWindow {
    MasterWindow kind = MasterWindow::A16;
    const hal::IoSpace* view = nullptr;
    std::uint64_t view_vme = 0;
    std::unique_ptr<hal::IoSpace> own;
};

std::optional<FileWindow> file_window(VendorContext& ctx, const Xvme674State& st, const MasterPart& m) {
    FileWindow w;
    for (const auto& [r, o] : st.masters)
        if (!o.mapped && r->master() == &m) {
            w.kind = o.window;
            w.view = o.view.get();
            w.view_vme = o.view_vme;
            return w;
        }
    const auto place = window_place(m.space, m.start, m.length);
    if (!place) return std::nullopt;
    w.kind = place->window;
    w.own = file_view(ctx, *place, m.start, m.length, w.view_vme);
    w.view = w.own.get();
    if (!w.view && w.kind != MasterWindow::A16 && w.kind != MasterWindow::Paged) return std::nullopt;
    return w;
}

// One transfer's bytes, piece by piece through the file's window.
class Mover {
public:
    Mover(VendorContext& ctx, Xvme674State& st, const VmeTransfer& transfer, const MasterPart& m, const FileWindow& w)
        : ctx_(ctx),
          st_(st),
          transfer_(transfer),
          m_(m),
          w_(w),
          options_{width_index(m.width), m.unaligned_allowed, false} {}

    void run(TransferResult& result) {
        bus_error_check(ctx_, st_);
        const std::uint32_t errors = st_.bus_errors;
        const bool checked = m_.error_handling != 0;
        const std::uint64_t first = m_.start + transfer_.vme_start;
        const std::uint64_t count = transfer_.data.size();
        const unsigned unit = kWidthTable[options_.width_index].unit_bytes;
        const auto direction = transfer_.write ? CopyDirection::ToWindow : CopyDirection::FromWindow;
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t a = m_.single_vme_address ? first : first + done;
            const Place p = place(a);
            // A single-address file moves unit after unit at one address.
            const std::uint64_t piece = m_.single_vme_address ? std::min<std::uint64_t>(unit, count - done)
                                                              : std::min<std::uint64_t>(count - done, p.room);
            std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(transfer_.data.data() + done), piece);
            IoWindow window(p.base);
            if (!checked) {
                copy_piece(window, p.offset, bytes, piece, options_, direction);
                done += piece;
                continue;
            }
            CheckedWindow w(ctx_, st_, window);
            copy_piece(w, p.offset, bytes, piece, options_, direction);
            if (w.failed()) {
                done += w.good();
                fail(result, m_.single_vme_address ? 0 : done);
                break;
            }
            done += piece;
        }
        if (checked && result.status == 0 && (bus_error_check(ctx_, st_) || st_.bus_errors != errors))
            fail(result, done);
        result.bytes_done = static_cast<std::uint32_t>(done);
    }

private:
    Place place(std::uint64_t a) {
        switch (w_.kind) {
            case MasterWindow::A16: return Place{st_.a16->base(), a, kA16Size - a};
            case MasterWindow::Paged: {
                const std::uint64_t p = a & ~(kPageSize - 1);
                // A mapped page holds the window (the transfer lies inside it).
                if (!st_.paged_users && page_ != p) {
                    out(ctx_, st_, port::kPageLow, static_cast<std::uint8_t>(p >> 16));
                    out(ctx_, st_, port::kPageHigh, static_cast<std::uint8_t>(p >> 24));
                    page_ = p;
                }
                return Place{st_.paged->base(), a - p, kPageSize - (a - p)};
            }
            default: return Place{w_.view->base(), a - w_.view_vme, w_.view->length() - (a - w_.view_vme)};
        }
    }
    void fail(TransferResult& result, std::uint64_t offset) const {
        result.bus_error = true;
        result.bus_error_offset = transfer_.vme_start + offset;
        result.status = STATUS_DEVICE_DATA_ERROR;
    }

    VendorContext& ctx_;
    Xvme674State& st_;
    const VmeTransfer& transfer_;
    const MasterPart& m_;
    const FileWindow& w_;
    const CopyOptions options_;
    std::optional<std::uint64_t> page_;
};

// Whether a mapped request's page keeps a paged transfer of [first, last]
// from moving the window (said when it does).
bool mapped_page_in_the_way(VendorContext& ctx, const Xvme674State& st, std::uint64_t first, std::uint64_t last) {
    if (!st.paged_users || (first >= st.page_base && last < st.page_base + kPageSize)) return false;
    TW_BACKEND_REPORT(ctx, kWarning,
                      "The 674 paged window is mapped at %xh - %xh, a file transfer to %xh can't move it until that "
                      "map is closed.",
                      static_cast<std::uint32_t>(st.page_base),
                      static_cast<std::uint32_t>(st.page_base + kPageSize - 1), static_cast<std::uint32_t>(first));
    return true;
}

}  // namespace

TransferResult Vendor_Transfer(VendorContext& ctx, const VmeTransfer& transfer, const MasterPart& m, std::uint32_t) {
    TransferResult result;
    result.status = STATUS_DEVICE_DATA_ERROR;
    Xvme674State* stp = state_of(ctx);
    if (!stp || !stp->owned) return result;
    Xvme674State& st = *stp;
    // The windows and page ports are this transfer's until it ends; opens
    // and closes of other files wait meanwhile.
    std::lock_guard guard(st.lock);
    holdoff_check(ctx, st);
    if (transfer.write && m.read_modify_write) {
        TW_BACKEND_REPORT(ctx, kWarning, "The 674 can't do ADOH cycles on demand.");
        return result;
    }
    if (m.with_address_only_cycle && st.adoh_notes < kAdohNotes) {
        ++st.adoh_notes;
        TW_BACKEND_REPORT(ctx, kWarning,
                          "Warning: No special ADOH cycle generation ability on the 674, but VME bus is locked");
    }
    const std::optional<FileWindow> w = file_window(ctx, st, m);
    if (!w) return result;
    const bool paged = w->kind == MasterWindow::Paged;
    const std::uint64_t first = m.start + transfer.vme_start;
    const std::uint64_t last = m.single_vme_address ? first : first + transfer.data.size() - 1;
    if (paged && !transfer.data.empty() && mapped_page_in_the_way(ctx, st, first, last)) return result;

    result.status = 0;
    const std::uint8_t saved_low = in(ctx, st, port::kPageLow), saved_high = in(ctx, st, port::kPageHigh);
    {
        TransferScope scope(ctx, st, m, transfer.write);
        if (scope.lock_bus())
            Mover(ctx, st, transfer, m, *w).run(result);
        else
            result.status = STATUS_DEVICE_DATA_ERROR;
    }
    // The page ports as the mapped requests need them, or as they were.
    if (paged) {
        out(ctx, st, port::kPageLow, st.paged_users ? st.page_low : saved_low);
        out(ctx, st, port::kPageHigh, st.paged_users ? st.page_high : saved_high);
    }
    return result;
}

}  // namespace tarnwick::backends::xvme674
