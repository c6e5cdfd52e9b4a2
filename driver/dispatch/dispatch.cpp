// The dispatch routines of the three devices.

#include "driver/dispatch/dispatch.h"

#include <algorithm>
#include <array>

#include "driver/dispatch/open_file.h"
#include "driver/load/driver.h"
#include "platform/le_fields.h"
#include "platform/text.h"

namespace tarnwick::dispatch {

using namespace platform;
using grammar::Request;
using grammar::RequestKind;

namespace {

// 4 January 1996 08:00:00 as a file time: every time the main device reports.
constexpr std::uint64_t kDeviceFileTime = 0x01BADA7AA5490000ull;
constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kOptionReserved10000 = 0x10000;
// The stack location flag that lets a request through a volume marked for verification.
constexpr std::uint8_t kOverrideVerifyVolume = 0x02;

// Completes the request and hands back the same status, so the routine's return value and the
// completed request cannot disagree. Callers return straight after it.
NTSTATUS finish(Irp& irp, NTSTATUS status, std::uint64_t information = 0) {
    irp.complete(status, information);
    return status;
}

std::span<std::uint8_t> as_bytes(std::span<std::byte> s) {
    return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()};
}

Opener opener_of(const Irp& irp, const IoStackLocation& loc) {
    Opener o;
    // Only clients inside the daemon send kernel-mode requests; whatever
    // arrives through a file system front end is a user-mode request.
    o.kernel = irp.requestor_mode == ProcessorMode::Kernel;
    o.synchronous = (loc.create.create_options() & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
    o.caller = irp.caller;
    return o;
}

// Folds the name's letters to upper case but not the prefix's, so the prefix constant has to stay
// in upper case. "dpath\x" matches; "DPATH" without the backslash is too short.
bool starts_with_dpath(std::string_view name) {
    constexpr std::string_view prefix = "DPATH\\";
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_upper(name[i]) != prefix[i]) return false;
    return true;
}

// The full name of a filter create: up to five related file objects' names
// in front of the file object's own.
std::string full_name(const FileObject& file) {
    // The parts are gathered innermost first and joined in reverse. With own name "DPATH\file" and
    // a related object named "dir", the parts are "file" and "dir" and the result is "dir\file".
    // The prefix is removed from the file's own name, not from the related ones.
    std::vector<std::string_view> parts;
    std::string_view own = file.file_name;
    if (starts_with_dpath(own)) own.remove_prefix(6);
    parts.push_back(own);
    const FileObject* related = file.related_file_object.get();
    // The level limit ends the walk after five related objects even if the chain goes on.
    for (int level = 0; related != nullptr && level < 5; ++level) {
        parts.push_back(related->file_name);
        related = related->related_file_object.get();
    }
    std::string name;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // A separator is added when the text so far is non-empty and does not already end in one,
        // so "dir" and "dir\" give the same result. An empty part adds nothing.
        if (!name.empty() && name.back() != '\\' && !it->empty()) name += '\\';
        name += *it;
    }
    if (name.size() > kMaxFullName) name.resize(kMaxFullName);
    return name;
}

}  // namespace

Dispatch::Dispatch(driver::Driver& driver, DispatchSettings settings, vdrive::VDrive* drive)
    : driver_(driver),
      settings_(settings),
      own_vdrive_(drive
                      ? nullptr
                      : std::make_unique<vdrive::VDrive>([this](std::uint32_t flags, int line, std::string_view text) {
                            driver_.reporter().report("vdrive.cpp", line, flags, "%s", text);
                        })),
      vdrive_(drive ? drive : own_vdrive_.get()),
      service_(driver.kernel()),
      mapped_bus_errors_(driver.kernel().dpcs(), driver.reporter(), mapped_records_,
                         [this](const transfer::WindowMessage& m) { post_window_message(m); }),
      start_routine_(driver.reporter(), driver.vendor_context(), driver.synchronised_call(),
                     [this](const transfer::WindowMessage& m) { post_window_message(m); }) {}

void Dispatch::post_window_message(const transfer::WindowMessage& m) {
    service_.post_thread_message(m.thread, m.message, m.first, m.second);
}

// The hook that install() sets captures this, so it is emptied before the members it calls are
// destroyed.
Dispatch::~Dispatch() { driver_.vendor_context().mapped_bus_error = nullptr; }

// Every closure set here captures this, so the object has to stay alive for as long as the driver
// may call them.
void Dispatch::install() {
    driver_.vendor_context().mapped_bus_error = [this](std::uint64_t vme_address) {
        mapped_bus_errors_.report(vme_address);
    };
    driver_.set_dispatcher([this](DeviceObject& device, Irp& irp) { return dispatch(device, irp); });
    driver_.set_start_io([this](DeviceObject& device, Irp& irp) { start_routine_.start(device, irp); });
    driver_.set_wake_handler([this] { service_.wake(); });
    driver_.add_shutdown_step([this] { service_.shutdown(); });
}

// Setting a kind a second time replaces its whole handler, including callbacks that the new one
// leaves empty.
void Dispatch::set_kind_handler(RequestKind kind, KindHandler handler) { handlers_[kind] = std::move(handler); }

// What one device does with each request type: the dispatch finds the
// device's table once and switches on the request type once.
struct Dispatch::DeviceRoutines {
    using Routine = NTSTATUS (Dispatch::*)(DeviceObject&, Irp&);
    Routine create, close, cleanup, read_write, query_information, set_information, device_control, other;
};

const Dispatch::DeviceRoutines Dispatch::kMainRoutines{
    .create = &Dispatch::main_create,
    .close = &Dispatch::main_close,
    .cleanup = &Dispatch::succeed,
    .read_write = &Dispatch::main_read_write,
    .query_information = &Dispatch::main_query_information,
    .set_information = &Dispatch::invalid_parameter,
    .device_control = &Dispatch::main_device_control,
    .other = &Dispatch::main_other,
};
const Dispatch::DeviceRoutines Dispatch::kFilterRoutines{
    .create = &Dispatch::filter_create,
    .close = &Dispatch::filter_close,
    .cleanup = &Dispatch::filter_cleanup,
    .read_write = &Dispatch::filter_read_write,
    .query_information = &Dispatch::pass_down,
    .set_information = &Dispatch::pass_down,
    .device_control = &Dispatch::filter_device_control,
    .other = &Dispatch::pass_down,
};
const Dispatch::DeviceRoutines Dispatch::kDiskRoutines{
    .create = &Dispatch::succeed,
    .close = &Dispatch::succeed,
    .cleanup = &Dispatch::succeed,
    .read_write = &Dispatch::disk_read_write,
    .query_information = &Dispatch::invalid_parameter,
    .set_information = &Dispatch::invalid_parameter,
    .device_control = &Dispatch::disk_device_control,
    .other = &Dispatch::disk_other,
};
// A device this driver does not know (a request sent to it by mistake).
const Dispatch::DeviceRoutines Dispatch::kUnknownRoutines{
    .create = &Dispatch::no_such_device,
    .close = &Dispatch::no_such_device,
    .cleanup = &Dispatch::unknown_other,
    .read_write = &Dispatch::no_such_device,
    .query_information = &Dispatch::no_such_device,
    .set_information = &Dispatch::no_such_device,
    .device_control = &Dispatch::no_such_device,
    .other = &Dispatch::unknown_other,
};

const Dispatch::DeviceRoutines& Dispatch::routines_of(const DeviceObject& device) const {
    if (&device == driver_.main_device()) return kMainRoutines;
    if (&device == driver_.filter_device()) return kFilterRoutines;
    if (&device == driver_.disk_device()) return kDiskRoutines;
    return kUnknownRoutines;
}

NTSTATUS Dispatch::dispatch(DeviceObject& device, Irp& irp) {
    const DeviceRoutines& r = routines_of(device);
    DeviceRoutines::Routine routine = r.other;
    switch (irp.current_location().major_function) {
        case MajorFunction::Create: routine = r.create; break;
        case MajorFunction::Close: routine = r.close; break;
        case MajorFunction::Cleanup: routine = r.cleanup; break;
        case MajorFunction::Read:
        case MajorFunction::Write: routine = r.read_write; break;
        case MajorFunction::QueryInformation: routine = r.query_information; break;
        case MajorFunction::SetInformation: routine = r.set_information; break;
        case MajorFunction::DeviceControl: routine = r.device_control; break;
        default: break;
    }
    return (this->*routine)(device, irp);
}

// ---- Answers several devices share

NTSTATUS Dispatch::succeed(DeviceObject&, Irp& irp) { return finish(irp, STATUS_SUCCESS); }
NTSTATUS Dispatch::invalid_parameter(DeviceObject&, Irp& irp) { return finish(irp, STATUS_INVALID_PARAMETER); }
NTSTATUS Dispatch::no_such_device(DeviceObject&, Irp& irp) { return finish(irp, STATUS_DEVICE_DOES_NOT_EXIST); }

NTSTATUS Dispatch::unknown_other(DeviceObject&, Irp& irp) {
    TW_REPORT(driver_.reporter(), driver::kReportToEventLog, "Tarnwick Filter Unknown Extension func %x",
              static_cast<unsigned>(irp.current_location().major_function));
    return finish(irp, STATUS_INVALID_PARAMETER);
}

// ---- The main device

NTSTATUS Dispatch::main_create(DeviceObject&, Irp& irp) {
    IoStackLocation& loc = irp.current_location();
    if (loc.create.create_options() & FILE_DIRECTORY_FILE) return finish(irp, STATUS_OBJECT_PATH_INVALID);
    if (!loc.file_object) return finish(irp, STATUS_INVALID_PARAMETER);
    const Request* record =
        open(loc.file_object.get(), std::string_view(loc.file_object->file_name), opener_of(irp, loc));
    return finish(irp, record ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE);
}

NTSTATUS Dispatch::main_close(DeviceObject&, Irp& irp) {
    if (const void* file = irp.current_location().file_object.get()) close(file, false);
    return finish(irp, STATUS_SUCCESS);
}

NTSTATUS Dispatch::main_read_write(DeviceObject& device, Irp& irp) {
    const void* file = irp.current_location().file_object.get();
    Request* record = file ? find_record(file) : nullptr;
    if (record == nullptr) return finish(irp, STATUS_INVALID_PARAMETER);
    return route(*record, device, irp);
}

NTSTATUS Dispatch::main_query_information(DeviceObject&, Irp& irp) {
    const FileInformationParameters& p = irp.current_location().file_information;
    std::span<std::byte> out = irp.system_buffer.first(std::min<std::size_t>(irp.system_buffer.size(), p.length));
    std::size_t size = 0;
    switch (p.file_information_class) {
        case FileBasicInformation: size = 40; break;
        case FileStandardInformation: size = 24; break;
        case FilePositionInformation: size = 8; break;
        default: return finish(irp, STATUS_INVALID_PARAMETER);
    }
    if (out.size() < size) return finish(irp, STATUS_BUFFER_TOO_SMALL);
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size), std::byte{0});
    if (p.file_information_class == FileBasicInformation) {
        for (int i = 0; i < 4; ++i) put_le(out, 8 * i, kDeviceFileTime, 8);
        put_le(out, 32, kAttributeNormal, 4);
    } else if (p.file_information_class == FileStandardInformation) {
        out[21] = std::byte{0x80};  // the directory byte, as the device has always answered
    }
    return finish(irp, STATUS_SUCCESS, size);
}

NTSTATUS Dispatch::main_device_control(DeviceObject&, Irp& irp) {
    const DeviceControlParameters& p = irp.current_location().device_control;
    if (p.io_control_code != kIoctlStatusStrings && p.io_control_code != kIoctlServiceRequest)
        return finish(irp, STATUS_INVALID_PARAMETER);
    // The service channel answers the service's uid (and clients inside
    // the daemon) only.
    if (irp.requestor_mode != ProcessorMode::Kernel && irp.caller.uid != settings_.service_uid)
        return finish(irp, STATUS_ACCESS_DENIED);
    if (p.io_control_code == kIoctlStatusStrings) {
        std::span<std::byte> out =
            irp.system_buffer.first(std::min<std::size_t>(irp.system_buffer.size(), p.output_buffer_length));
        return finish(irp, STATUS_SUCCESS, driver_.read_status_strings(as_bytes(out)));
    }
    if (p.output_buffer_length == kServiceRequestSize && irp.system_buffer.size() >= kServiceRequestSize)
        return service_.wait_for_request(irp);
    if (p.output_buffer_length == 0 && p.input_buffer_length >= kServiceReplyMinimum &&
        irp.system_buffer.size() >= p.input_buffer_length)
        return finish(irp, service_.deliver_reply(irp.system_buffer.first(p.input_buffer_length)));
    return finish(irp, STATUS_INVALID_PARAMETER);
}

NTSTATUS Dispatch::main_other(DeviceObject&, Irp& irp) {
    if (irp.current_location().major_function != MajorFunction::Shutdown) return finish(irp, STATUS_INVALID_PARAMETER);
    driver_.shutdown();
    return finish(irp, STATUS_SUCCESS);
}

// ---- The filter above the V drive's file system

NTSTATUS Dispatch::filter_create(DeviceObject& device, Irp& irp) {
    IoStackLocation& loc = irp.current_location();
    if (!loc.file_object) return pass_down(device, irp);
    const std::string name = full_name(*loc.file_object);
    const bool directory = (loc.create.create_options() & FILE_DIRECTORY_FILE) != 0;
    // Index 3 must exist and not be '*' for the name to be tried as a resource. "\AB" is too short
    // and "\AB*X" has the star there, so both are treated as plain files, while "\ABCD" goes to
    // open(). Directory opens skip this block as well.
    if (!directory && name.size() >= 4 && name[3] != '*') {
        // A resource: the file system only opens the entry made for it.
        const std::uint32_t asked = loc.create.options;
        loc.create.set_disposition(FILE_OPEN);
        loc.create.options |= FILE_WRITE_THROUGH | FILE_RANDOM_ACCESS;
        bool about = false;
        // The record exists before the request goes down. If the file system then fails the
        // create, the completion routine set in pass_down() closes it again.
        if (open(loc.file_object.get(), std::string_view(name), opener_of(irp, loc), &about))
            return pass_down(device, irp);
        if (!about) {
            // This create never reaches pass_down(), so its completion routine cannot do the
            // close; it has to happen here.
            close(loc.file_object.get(), false);
            return finish(irp, STATUS_ACCESS_DENIED);
        }
        // The about file is a plain file: it opens as asked, under the rules
        // of plain files (an open that would replace it is refused rather
        // than turned into a plain open that reports success).
        loc.create.options = asked;
    }
    // Read again at this point because the about file has just had its own disposition put back.
    const std::uint8_t disposition = loc.create.disposition();
    if ((loc.create.options & kOptionReserved10000) || disposition == FILE_SUPERSEDE || disposition == FILE_CREATE ||
        disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF)
        return finish(irp, STATUS_ACCESS_DENIED);
    // Open-if would create a missing file. Narrowed to a plain open, it still opens an existing
    // file but fails on a missing one.
    if (disposition == FILE_OPEN_IF) loc.create.set_disposition(FILE_OPEN);
    return pass_down(device, irp);
}

NTSTATUS Dispatch::filter_close(DeviceObject& device, Irp& irp) {
    if (const void* file = irp.current_location().file_object.get()) close(file, false);
    return pass_down(device, irp);
}

NTSTATUS Dispatch::filter_cleanup(DeviceObject& device, Irp& irp) {
    // An interrupt processing file with a kernel handler is cleaned up here.
    const Request* record = find_record(irp.current_location().file_object.get());
    const bool kernel_handler = driver_.synchronised([&] {
        return record && record->kind == RequestKind::interrupt_processing && record->interrupt() &&
               record->interrupt()->kernel_handler;
    });
    if (kernel_handler) return finish(irp, STATUS_SUCCESS);
    return pass_down(device, irp);
}

NTSTATUS Dispatch::filter_read_write(DeviceObject& device, Irp& irp) {
    // Resources are routed; plain files go to the file system.
    const void* file = irp.current_location().file_object.get();
    Request* record = file ? find_record(file) : nullptr;
    if (record != nullptr && record->name_length() != 0) return route(*record, device, irp);
    return pass_down(device, irp);
}

NTSTATUS Dispatch::filter_device_control(DeviceObject& device, Irp& irp) {
    // The bank select of mapped files; every other control goes to the file system.
    IoStackLocation& loc = irp.current_location();
    Request* record = loc.file_object ? find_record(loc.file_object.get()) : nullptr;
    if (record && record->kind == RequestKind::mapped && loc.device_control.io_control_code == kIoctlBankSelect) {
        auto it = handlers_.find(RequestKind::mapped);
        if (it != handlers_.end() && it->second.device_control) return it->second.device_control(*record, irp);
        return finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    return pass_down(device, irp);
}

// Forwards a request to the device below the filter and watches it come back. A device without a
// filter extension, or with nothing below it, gets an error instead.
NTSTATUS Dispatch::pass_down(DeviceObject& device, Irp& irp) {
    auto* ext = device.extension_if<driver::FilterExtension>();
    if (ext == nullptr || ext->lower == nullptr) return finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    IoStackLocation& loc = irp.current_location();
    const bool is_create = loc.major_function == MajorFunction::Create;
    // The completion routine may run after this function has returned, so it takes the create flag
    // and the file pointer by value. The pointer serves as a lookup key for close().
    const void* file = loc.file_object.get();
    // The copy must come before the completion routine is set. In NT the copy resets the control
    // flags of the next stack location, which would disarm a routine set earlier.
    irp.copy_current_to_next();
    irp.set_completion_routine(
        [this, is_create, file](DeviceObject*, Irp& done, void*) {
            // Counts requests as they come back, so one still pending below is not yet included.
            ++passed_down_;
            const NTSTATUS status = done.io_status.status;
            // A resource the file system failed or reparsed is not open.
            if (is_create && file && (!NT_SUCCESS(status) || status == STATUS_REPARSE))
                close(file, status == STATUS_REPARSE);
            return STATUS_SUCCESS;
        },
        nullptr);
    return driver_.kernel().io().call_driver(*ext->lower, irp);
}

// ---- The V drive's disk device

NTSTATUS Dispatch::disk_read_write(DeviceObject&, Irp& irp) {
    IoStackLocation& loc = irp.current_location();
    std::span<std::byte> data = irp.data_buffer();
    data = data.first(std::min<std::size_t>(data.size(), loc.read_write.length));
    if (loc.read_write.byte_offset < 0) return finish(irp, STATUS_INVALID_PARAMETER);
    const auto offset = static_cast<std::uint64_t>(loc.read_write.byte_offset);
    const bool override_verify = (loc.flags & kOverrideVerifyVolume) != 0;
    const vdrive::DiskResult r = loc.major_function == MajorFunction::Read
                                     ? vdrive_->read(offset, as_bytes(data), override_verify)
                                     : vdrive_->write(offset, as_bytes(data), override_verify);
    return finish(irp, r.status, r.information);
}

NTSTATUS Dispatch::disk_device_control(DeviceObject&, Irp& irp) {
    IoStackLocation& loc = irp.current_location();
    const DeviceControlParameters& p = loc.device_control;
    std::span<std::byte> buffer = irp.system_buffer;
    const auto in = std::span<const std::uint8_t>(
        as_bytes(buffer.first(std::min<std::size_t>(buffer.size(), p.input_buffer_length))));
    std::vector<std::uint8_t> input(in.begin(), in.end());
    const vdrive::DiskResult r = vdrive_->device_control(
        p.io_control_code, input, as_bytes(buffer.first(std::min<std::size_t>(buffer.size(), p.output_buffer_length))),
        (loc.flags & kOverrideVerifyVolume) != 0);
    return finish(irp, r.status, r.information);
}

NTSTATUS Dispatch::disk_other(DeviceObject&, Irp& irp) {
    const MajorFunction major = irp.current_location().major_function;
    const bool ok = major == MajorFunction::FlushBuffers || major == MajorFunction::Shutdown;
    return finish(irp, ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
}

// ---- Reads and writes of resource files, by kind

NTSTATUS Dispatch::route(Request& record, DeviceObject& device, Irp& irp) {
    IoStackLocation& loc = irp.current_location();
    const bool write = loc.major_function == MajorFunction::Write;
    const std::int64_t offset = loc.read_write.byte_offset;
    std::span<std::byte> data = irp.data_buffer();
    if (loc.read_write.length != 0 && data.size() < loc.read_write.length) return finish(irp, STATUS_INVALID_PARAMETER);
    data = data.first(std::min<std::size_t>(data.size(), loc.read_write.length));

    switch (record.kind) {
        case RequestKind::device_file:
            if (!write) return finish(irp, STATUS_SUCCESS, 0);
            return naming_write(record, irp, data);
        case RequestKind::master: driver_.main_device()->device_queue().start_packet(irp); return STATUS_PENDING;
        case RequestKind::log_file: {
            if (write) return finish(irp, driver::LogFile::write());
            if (offset < 0) return finish(irp, STATUS_INVALID_PARAMETER);
            driver::LogFile::ReadResult r = driver_.log_file().read(static_cast<std::uint64_t>(offset), as_bytes(data));
            if (r.status == STATUS_SHARING_VIOLATION &&
                driver_.log_file().open().status == STATUS_OBJECT_NAME_NOT_FOUND)
                r = {STATUS_END_OF_FILE, 0};  // no log written yet
            if (NT_SUCCESS(r.status) && record.synchronous)
                loc.file_object->current_byte_offset = offset + static_cast<std::int64_t>(r.bytes);
            return finish(irp, r.status, r.bytes);
        }
        default: {
            auto it = handlers_.find(record.kind);
            const auto& routine = it == handlers_.end() ? nullptr : (write ? &it->second.write : &it->second.read);
            if (routine == nullptr || !*routine) return finish(irp, STATUS_INVALID_DEVICE_REQUEST);
            return (*routine)(record, device, irp, offset, data);
        }
    }
}

// Turns an unnamed device file into a resource: the written bytes become the record's name, and
// open() without a name parses that stored text. The length must be 1 to 98 bytes, and route() has
// already cut data to it, so no terminator is needed.
NTSTATUS Dispatch::naming_write(Request& record, Irp& irp, std::span<std::byte> data) {
    const std::uint32_t length = irp.current_location().read_write.length;
    if (length < 1 || length > kMaxNamingWrite) return finish(irp, STATUS_INVALID_PARAMETER);
    const void* file = irp.current_location().file_object.get();
    record.set_name(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // The file table is looked up inside the synchronised call. The new name is judged by who
    // opened the file, not by who writes to it; if there is no entry, a default opener without
    // kernel rights stands in.
    OpenFile* f = driver_.synchronised([&]() -> OpenFile* {
        auto it = files_.find(file);
        return it == files_.end() ? nullptr : it->second.get();
    });
    const Opener opener = f ? f->opener : Opener{};
    if (open(file, std::nullopt, opener) == nullptr) {
        // Puts the record back to an unnamed device file, so a later write comes here again and
        // can try another name.
        record.kind = RequestKind::device_file;
        record.clear_name();
        return finish(irp, STATUS_INVALID_PARAMETER);
    }
    return finish(irp, STATUS_SUCCESS, length);
}

}  // namespace tarnwick::dispatch
