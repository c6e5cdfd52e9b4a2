#include "driver/mapped/mapped_files.h"

#include "driver/access/access.h"
#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "driver/mapped/block_move_list.h"
#include "driver/mapped/block_moves.h"
#include "driver/mapped/caller_buffer.h"
#include "driver/mapped/caller_grant.h"
#include "driver/mapped/le.h"
#include "driver/mapped/window_location.h"
#include "platform/hal/io_access.h"

#include <vector>

namespace tarnwick::mapped {

using namespace platform;
using grammar::Request;

namespace {

constexpr std::uint64_t kBankStep = 0x10000;  // banks count in 64 KB steps

// The host address of a kernel view's bytes when the machine offers them.
std::uint64_t host_address(const hal::RamView& view) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(view.bytes.data()));
}

}  // namespace

MappedFiles::MappedFiles(dispatch::Dispatch& dispatch, driver::Driver& driver) : dispatch_(dispatch), driver_(driver) {}

// Returns a shared reference, so a file found here stays alive even if close() erases its entry
// before the caller takes the file's lock.
std::shared_ptr<MappedFiles::OpenMapped> MappedFiles::find(const Request& request) const {
    std::lock_guard guard(mutex_);
    auto it = files_.find(request.file_object);
    return it == files_.end() ? nullptr : it->second;
}

std::size_t MappedFiles::files() const {
    std::lock_guard guard(mutex_);
    return files_.size();
}

bool MappedFiles::open(Request& request, const dispatch::Opener& opener) {
    grammar::MasterPart* m = request.master();
    if (m == nullptr) return false;
    m->window.caller_address = 0;
    auto file = std::make_shared<OpenMapped>();
    file->opener = opener;
    // Entered in files_ only after this succeeds, so a failed open leaves neither an entry nor a
    // bus error record behind.
    if (!map_window(request, *file)) return false;
    {
        std::lock_guard guard(mutex_);
        files_[request.file_object] = file;
    }
    dispatch_.mapped_records().add(request);
    return true;
}

bool MappedFiles::map_window(Request& request, OpenMapped& file) {
    grammar::MasterPart& m = *request.master();
    grammar::MappedWindow& w = m.window;
    w.caller_address = 0;
    w.caller_mapping = 0;
    if (file.opener.kernel) {
        // A client inside the daemon uses the host view when there is one;
        // without it, block moves are its way to the window.
        const WindowLocation at = locate_window(driver_.hal(), w, m.bank_size);
        if (NT_SUCCESS(at.status))
            w.caller_address = at.io_space ? at.translated : at.view ? host_address(*at.view) : 0;
        return true;
    }
    if (!w.map_needed) return true;

    const WindowLocation at = locate_window(driver_.hal(), w, m.bank_size);
    NTSTATUS status = at.status;
    if (NT_SUCCESS(status) && at.io_space) {
        w.caller_address = at.translated;
        return true;
    }
    GrantResult grant;
    if (NT_SUCCESS(status)) {
        if (!at.view) {
            status = STATUS_NOT_SUPPORTED;  // no memory the caller could map
        } else if (!may_reach_pages(request, *at.view)) {
            return false;
        } else {
            grant = make_grant(*at.view, m.bank_size, m.write_cycle == grammar::CycleKind::none,
                               GrantOwner{file.opener.caller.uid, file.opener.caller.pid});
            status = grant.status;
        }
    }
    if (!NT_SUCCESS(status)) {
        TW_REPORT(driver_.reporter(), driver::kReportToRing, kMemoryNotMapped, status);
        return false;
    }
    file.token = dispatch_.caller_mappings().grant(std::move(grant.mapping));
    w.caller_mapping = file.token;
    // The process learns its own address of the window once it maps it.
    w.caller_address = 0;
    return true;
}

bool MappedFiles::may_reach_pages(const Request& request, const hal::RamView& view) {
    const grammar::MasterPart& m = *request.master();
    const Exposure around = exposed_around(view, m.bank_size);
    if (around.before == 0 && around.after == 0) return true;
    // The pages around the window are VME memory too: the opener must be
    // free to reach them as if it had asked for them.
    grammar::MasterPart pages = m;
    pages.start = m.start + std::uint64_t{m.current_bank} * kBankStep - around.before;
    pages.end = pages.start + around.before + m.bank_size + around.after - 1;
    const access::Decision decision = driver_.synchronised([&] {
        std::vector<const Request*> open;
        driver_.requests().for_each([&](const void*, Request& r) {
            if (r.kind == grammar::RequestKind::master) open.push_back(&r);
            return true;
        });
        return access::master_access(open, request, pages);
    });
    access::report(driver_.reporter(), decision);
    return decision.permitted();
}

// Harmless when nothing was granted: the token is then 0, which revoke() ignores. Clearing it
// keeps a second call from revoking again.
void MappedFiles::unmap_window(Request& request, OpenMapped& file) {
    dispatch_.caller_mappings().revoke(file.token);
    file.token = 0;
    if (grammar::MasterPart* m = request.master()) {
        m->window.caller_mapping = 0;
        m->window.caller_address = 0;
    }
}

void MappedFiles::close(Request& request) {
    std::shared_ptr<OpenMapped> file;
    {
        std::lock_guard guard(mutex_);
        auto it = files_.find(request.file_object);
        if (it == files_.end()) return;
        // Taking the entry out under mutex_ means a second close finds nothing and returns, and
        // later requests no longer find the file.
        file = std::move(it->second);
        files_.erase(it);
    }
    // Waits for a block move or bank switch still running on the file before its grant is
    // withdrawn.
    std::lock_guard moves(file->lock);
    unmap_window(request, *file);
    dispatch_.mapped_records().remove(request);
}

std::uint32_t MappedFiles::widest_cycle() {
    std::uint32_t value = 0;
    const NTSTATUS st =
        driver_.vendor_ops().Vendor_Control(driver_.vendor_context(), backends::VC_MAX_DATA_WIDTH, 0, &value);
    // If the back-end cannot answer, 4-byte cycles are assumed.
    return NT_SUCCESS(st) ? value : 4;
}

MappingInfo MappedFiles::info(const Request& request) {
    MappingInfo info;
    const grammar::MasterPart* m = request.master();
    if (m == nullptr) return info;
    info.caller_address = m->window.caller_address;
    // A daemon address is handed only to clients inside the daemon.
    if (request.kernel_opener && m->window.system_view != nullptr) {
        // The view's own memory comes first; otherwise the machine is asked for a direct view of
        // the same physical range. If neither exists, the system address keeps its default.
        if (const auto& ram = m->window.system_view->ram())
            info.system_address = host_address(*ram);
        else if (auto direct = driver_.hal().machine().memory().direct_view(m->window.system_view->physical(),
                                                                            m->window.system_view->length()))
            info.system_address = host_address(*direct);
    }
    info.widest_cycle = widest_cycle();
    info.current_bank = m->current_bank;
    info.caller_mapping = m->window.caller_mapping;
    return info;
}

void MappedFiles::advance(const Request& request, Irp& irp, std::int64_t offset, std::uint64_t n) {
    if (!request.synchronous) return;
    IoStackLocation& loc = irp.current_location();
    if (loc.file_object)
        loc.file_object->current_byte_offset = std::max<std::int64_t>(offset, 0) + static_cast<std::int64_t>(n);
}

NTSTATUS MappedFiles::read(Request& request, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    std::shared_ptr<OpenMapped> file = find(request);
    MappingInfo record;
    if (file) {
        // Keeps a bank switch from changing the window while the record is gathered, which could
        // pair one bank's number with another's token.
        std::lock_guard moves(file->lock);
        record = info(request);
    } else {
        record = info(request);
    }
    // A user-mode request never sees a daemon address, whoever opened.
    if (irp.requestor_mode != ProcessorMode::Kernel && request.kernel_opener) {
        record.caller_address = 0;
        record.system_address = 0;
    }
    const std::size_t n = encode_mapping_info(record, data);
    advance(request, irp, offset, n);
    irp.complete(STATUS_SUCCESS, n);
    return STATUS_SUCCESS;
}

NTSTATUS MappedFiles::write(Request& request, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    const grammar::MasterPart* m = request.master();
    std::shared_ptr<OpenMapped> file = find(request);
    if (m == nullptr || file == nullptr) {
        irp.complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const BlockMoveList list = decode_block_moves(data);
    const unsigned widest = width_code_of_cycle_bytes(widest_cycle());
    HostBuffer host;
    // Addresses in the list belong to the process that sent this request, which need not be the
    // one that opened the file.
    ProcessBuffer process(irp.caller.pid);
    // The mode of this request decides, not that of the opener. The cast gives both branches the
    // common base type.
    CallerBuffer& buffer = irp.requestor_mode == ProcessorMode::Kernel ? static_cast<CallerBuffer&>(host) : process;
    BlockMoveResult r;
    {
        std::lock_guard moves(file->lock);
        // The system view is read only once the lock is held, because a bank switch replaces it.
        r = run_block_moves(list.moves, m->window.system_view, widest, m->width, buffer);
    }
    // A completed list counts the header too; at a stop, Information counts
    // the elements handled before it, so that Information divided by the
    // element size tells how far the list got in either layout.
    const bool complete = NT_SUCCESS(r.status) && r.processed == list.moves.size();
    // With 24-byte elements and an 8-byte header, say, five finished moves give 5 * 24 + 8 = 128,
    // and a stop after three gives 72.
    const std::uint64_t information = r.processed * list.element_bytes + (complete ? list.header_bytes : 0);
    advance(request, irp, offset, information);
    irp.complete(r.status, information);
    return r.status;
}

NTSTATUS MappedFiles::device_control(Request& request, Irp& irp) {
    const DeviceControlParameters& p = irp.current_location().device_control;
    auto finish = [&](NTSTATUS status, std::uint64_t information = 0) {
        irp.complete(status, information);
        return status;
    };
    grammar::MasterPart* m = request.master();
    std::shared_ptr<OpenMapped> file = find(request);
    if (m == nullptr || file == nullptr) return finish(STATUS_INVALID_DEVICE_REQUEST);
    if (p.input_buffer_length < 4 || irp.system_buffer.size() < 4) return finish(STATUS_INVALID_PARAMETER);
    if (p.output_buffer_length < 4) return finish(STATUS_INSUFFICIENT_RESOURCES);
    if (m->start % kBankStep != 0) return finish(STATUS_CONFLICTING_ADDRESSES);
    const std::uint32_t bank = get_le32(irp.system_buffer, 0);
    if (std::uint64_t{bank} * kBankStep + m->bank_size > m->length) return finish(STATUS_INVALID_PARAMETER);

    std::lock_guard moves(file->lock);
    auto& ops = driver_.vendor_ops();
    unmap_window(request, *file);
    ops.Vendor_Close_Master(driver_.vendor_context(), request);
    m->current_bank = bank;
    if (!ops.Vendor_Open_Master(driver_.vendor_context(), request)) return finish(STATUS_NOT_SUPPORTED);
    if (!map_window(request, *file)) {
        // Left with no window: reads show caller address 0, moves stop.
        ops.Vendor_Close_Master(driver_.vendor_context(), request);
        return finish(STATUS_NOT_SUPPORTED);
    }
    const std::size_t out_length = std::min<std::size_t>(p.output_buffer_length, irp.system_buffer.size());
    MappingInfo record = info(request);
    const std::size_t n = encode_mapping_info(record, irp.system_buffer.first(out_length));
    return finish(STATUS_SUCCESS, n);
}

std::shared_ptr<MappedFiles> install(dispatch::Dispatch& dispatch, driver::Driver& driver) {
    auto files = std::make_shared<MappedFiles>(dispatch, driver);
    dispatch.set_kind_handler(grammar::RequestKind::mapped, dispatch::handler_for(files));
    return files;
}

}  // namespace tarnwick::mapped
