#include "driver/transfer/start_routine.h"

#include <algorithm>

#include "driver/logging/error_reporter.h"
#include "driver/transfer/bridge_pass.h"
#include "driver/transfer/offset_map.h"
#include "driver/transfer/transfer_record.h"

namespace tarnwick::transfer {

using namespace platform;

namespace {

constexpr std::string_view kPrettyWriteRefused =
    "Can't write in pretty printed format.  Choose another format to write.";
constexpr std::string_view kBusErrorMessage = "VME File I/O Bus error near VME %s %lxh during %s cycle";

}  // namespace

std::string_view space_name(grammar::VmeSpace space) {
    switch (space) {
        case grammar::VmeSpace::a16: return "A16 Short IO";
        case grammar::VmeSpace::a24: return "A24 Standard";
        case grammar::VmeSpace::a32: return "A32 Extended";
        case grammar::VmeSpace::user_am: return "User AM";
        default: return "Unknown";
    }
}

void StartRoutine::start(DeviceObject& device, Irp& irp) {
    // The file stays open (its record in place) for the whole pass.
    const std::shared_ptr<FileObject> file_object = irp.current_location().file_object;
    {
        const MasterFiles::Hold file = file_object ? files_.hold(file_object.get()) : MasterFiles::Hold{};
        run(device, irp, file);
    }
    device.device_queue().start_next_packet();
}

void StartRoutine::run(DeviceObject& device, Irp& irp, const MasterFiles::Hold& file) {
    IoStackLocation& loc = irp.current_location();
    grammar::MasterPart* master = file.request ? file.request->master() : nullptr;
    const bool is_write = loc.major_function == MajorFunction::Write;
    if (master == nullptr || (loc.major_function != MajorFunction::Read && !is_write)) {
        irp.complete(STATUS_DEVICE_DATA_ERROR, irp.io_status.information);
        return;
    }
    grammar::Request& request = *file.request;
    // The request carries the offset (the I/O manager fills in a
    // synchronous file's position when the caller gives none); a synchronous
    // file's position then follows the bytes moved.
    const bool synchronous = request.synchronous;
    const std::int64_t offset = loc.read_write.byte_offset;
    if (offset < 0 || (static_cast<std::uint64_t>(offset) >> 32) != 0) {
        irp.complete(STATUS_ACCESS_DENIED, irp.io_status.information);
        return;
    }
    if (is_write && master->format == grammar::DataFormat::pretty_print) {
        TW_REPORT(reporter_, driver::kReportToRing, kPrettyWriteRefused);
        irp.complete(STATUS_ACCESS_DENIED, irp.io_status.information);
        return;
    }

    // The transfer record of this pass: what is left of the request.
    const std::uint32_t done_before = static_cast<std::uint32_t>(irp.io_status.information);
    TransferRecord t;
    t.file_offset = static_cast<std::uint32_t>(offset);
    t.length = loc.read_write.length;
    t.end_offset = t.length ? t.file_offset + t.length - 1 : t.file_offset;
    t.write = is_write;
    std::span<std::byte> data = irp.data_buffer();
    if (t.length != 0) {
        if (data.size() < done_before + static_cast<std::size_t>(t.length)) {
            irp.complete(STATUS_INVALID_PARAMETER, irp.io_status.information);
            return;
        }
        t.buffer = data.subspan(done_before, t.length);
    }
    t.text_state = &master->layout;

    const MapResult mapped = map_range(*master, t, done_before);
    if (!mapped.accepted) {
        irp.complete(STATUS_ACCESS_DENIED, irp.io_status.information);
        return;
    }

    // A text write continues the previous write's incomplete cell only when
    // it starts where that write ended.
    MasterFileState* state = file.state;
    const bool text = master->format != grammar::DataFormat::binary;
    if (is_write && text && master->layout.partial_present &&
        !(state && state->text_resume_offset && *state->text_resume_offset == t.file_offset)) {
        master->layout.partial_value = 0;
        master->layout.partial_negative = false;
        master->layout.partial_present = false;
    }

    backends::TransferResult result;
    result.status = mapped.status;
    if (t.length > 0) {
        result = move_pass(vendor_, t, *master, done_before);
        result.bytes_done = std::min(result.bytes_done, t.length);
    }

    if (is_write && text && state) {
        if (master->layout.partial_present)
            state->text_resume_offset = std::uint64_t{t.file_offset} + result.bytes_done;
        else
            state->text_resume_offset.reset();
    }

    irp.io_status.information += result.bytes_done;
    if (synchronous) loc.file_object->current_byte_offset = offset + result.bytes_done;

    if (result.bus_error && master->error_handling != 0) {
        // Every chosen handling makes the pass fail with a data error.
        if (result.status != STATUS_PENDING) result.status = STATUS_DEVICE_DATA_ERROR;
        const std::uint64_t address = master->start + t.vme_start;
        if (master->error_handling & grammar::kErrorWindowMessage && post_message_)
            post_message_({master->message_thread, master->window_message, is_write ? 1u : 0u, address});
        if (master->error_handling & grammar::kErrorLogStop)
            TW_REPORT(reporter_, driver::kReportToRing, kBusErrorMessage, space_name(master->space),
                      static_cast<std::uint32_t>(address), is_write ? "write" : "read");
    }

    // A pass that stops without moving anything would be resumed forever.
    if (result.status == STATUS_PENDING && result.bytes_done == 0) result.status = STATUS_DEVICE_DATA_ERROR;
    if (result.status == STATUS_PENDING && !result.bus_error) {
        // The rest of the request runs as a fresh pass behind anything queued.
        loc.read_write.byte_offset += result.bytes_done;
        loc.read_write.length -= result.bytes_done;
        device.device_queue().start_packet(irp);
        return;
    }
    if (result.status == STATUS_PENDING) result.status = STATUS_DEVICE_DATA_ERROR;
    irp.complete(result.status, irp.io_status.information);
}

}  // namespace tarnwick::transfer
