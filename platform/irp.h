// I/O requests.  A front end (FUSE, a kernel-mode client) builds a request,
// fills the stack location the first driver will see, and sends it with
// IoManager::call_driver().  The dispatch routine either completes it at
// once or marks it pending and completes it later, from any thread.  When
// it completes, completion routines set by layered drivers run from the
// lowest to the highest, then the front end's completion callback runs
// exactly once.
//
// Cancellation: a pending request may carry a cancel routine.  cancel() sets
// the request's cancel flag and, when a routine is set, takes it (so it can
// run only once) and calls it; the routine completes the request with
// STATUS_CANCELLED.  A completer that races with cancel clears the routine
// first: set_cancel_routine({}) returning an empty routine means a cancel
// already owns the request and the completer must leave it alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spinlock.h"
#include "platform/status.h"

namespace tarnwick::platform {

class DeviceObject;
class Irp;

enum class MajorFunction : std::uint8_t {
    Create = 0x00,
    CreateNamedPipe = 0x01,
    Close = 0x02,
    Read = 0x03,
    Write = 0x04,
    QueryInformation = 0x05,
    SetInformation = 0x06,
    QueryEa = 0x07,
    SetEa = 0x08,
    FlushBuffers = 0x09,
    QueryVolumeInformation = 0x0A,
    SetVolumeInformation = 0x0B,
    DirectoryControl = 0x0C,
    FileSystemControl = 0x0D,
    DeviceControl = 0x0E,
    InternalDeviceControl = 0x0F,
    Shutdown = 0x10,
    LockControl = 0x11,
    Cleanup = 0x12,
    CreateMailslot = 0x13,
    QuerySecurity = 0x14,
    SetSecurity = 0x15,
    Power = 0x16,
    SystemControl = 0x17,
    DeviceChange = 0x18,
    QueryQuota = 0x19,
    SetQuota = 0x1A,
    Pnp = 0x1B,
};
inline constexpr std::size_t kMajorFunctionCount = 0x1C;
// "IRP_MJ_READ" and so on.
std::string_view major_function_name(MajorFunction major);

enum class ProcessorMode : std::uint8_t { Kernel = 0, User = 1 };

// Who sent a request (from the FUSE request context, or the daemon itself
// for kernel-mode clients).
struct CallerIdentity {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t pid = 0;
    std::int32_t tid = 0;
};

// Create dispositions (bits 24-31 of CreateParameters::options).
inline constexpr std::uint8_t FILE_SUPERSEDE = 0;
inline constexpr std::uint8_t FILE_OPEN = 1;
inline constexpr std::uint8_t FILE_CREATE = 2;
inline constexpr std::uint8_t FILE_OPEN_IF = 3;
inline constexpr std::uint8_t FILE_OVERWRITE = 4;
inline constexpr std::uint8_t FILE_OVERWRITE_IF = 5;
// Create options (bits 0-23).
inline constexpr std::uint32_t FILE_DIRECTORY_FILE = 0x00000001;
inline constexpr std::uint32_t FILE_WRITE_THROUGH = 0x00000002;
inline constexpr std::uint32_t FILE_SEQUENTIAL_ONLY = 0x00000004;
inline constexpr std::uint32_t FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
inline constexpr std::uint32_t FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
inline constexpr std::uint32_t FILE_NON_DIRECTORY_FILE = 0x00000040;
inline constexpr std::uint32_t FILE_RANDOM_ACCESS = 0x00000800;
inline constexpr std::uint32_t FILE_DELETE_ON_CLOSE = 0x00001000;

// File object flags.
inline constexpr std::uint32_t FO_SYNCHRONOUS_IO = 0x00000002;
inline constexpr std::uint32_t FO_ALERTABLE_IO = 0x00000004;
inline constexpr std::uint32_t FO_WRITE_THROUGH = 0x00000010;
inline constexpr std::uint32_t FO_DIRECTORY_FILE = 0x00000800;  // this code base: opened as a directory
inline constexpr std::uint32_t FO_RANDOM_ACCESS = 0x00100000;

// File information classes the driver answers.
inline constexpr std::uint32_t FileBasicInformation = 4;
inline constexpr std::uint32_t FileStandardInformation = 5;
inline constexpr std::uint32_t FilePositionInformation = 14;

// Device control codes: device type, function, transfer method, access.
inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t METHOD_IN_DIRECT = 1;
inline constexpr std::uint32_t METHOD_OUT_DIRECT = 2;
inline constexpr std::uint32_t METHOD_NEITHER = 3;
inline constexpr std::uint32_t FILE_ANY_ACCESS = 0;
inline constexpr std::uint32_t FILE_READ_ACCESS = 1;
inline constexpr std::uint32_t FILE_WRITE_ACCESS = 2;
constexpr std::uint32_t ctl_code(std::uint32_t device_type, std::uint32_t function, std::uint32_t method,
                                 std::uint32_t access) {
    return (device_type << 16) | (access << 14) | (function << 2) | method;
}
constexpr std::uint32_t ctl_method(std::uint32_t code) { return code & 3; }

// An open file.  Made by whoever opens (the FUSE front end, the I/O
// manager's open_file), shared by every request on it.
class FileObject {
public:
    static std::shared_ptr<FileObject> create() { return std::shared_ptr<FileObject>(new FileObject()); }
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    // Unique among the file objects of the process, never 0; a stable key for
    // per-open records.
    std::uint64_t id() const { return id_; }

    std::string file_name;  // UTF-8, relative to the device ("\M\sEa(...)", "" for the device itself)
    std::shared_ptr<FileObject> related_file_object;  // the directory a relative open names
    DeviceObject* device_object = nullptr;            // the device it was opened on
    std::int64_t current_byte_offset = 0;             // advanced by synchronous transfers
    std::uint32_t flags = 0;                          // FO_*
    void* fs_context = nullptr;                       // owned by the file system / driver that opened it
    void* fs_context2 = nullptr;

private:
    FileObject();
    std::uint64_t id_;
};

struct IoStatusBlock {
    NTSTATUS status = STATUS_SUCCESS;
    std::uint64_t information = 0;  // bytes transferred, or a status-specific value
};

struct CreateParameters {
    std::uint32_t desired_access = 0;
    std::uint32_t options = 0;  // disposition << 24 | create options
    std::uint16_t file_attributes = 0;
    std::uint16_t share_access = 0;
    std::uint8_t disposition() const { return static_cast<std::uint8_t>(options >> 24); }
    std::uint32_t create_options() const { return options & 0x00FFFFFF; }
    void set_disposition(std::uint8_t d) { options = (options & 0x00FFFFFF) | (std::uint32_t{d} << 24); }
};

struct ReadWriteParameters {
    std::uint32_t length = 0;
    std::uint32_t key = 0;
    std::int64_t byte_offset = 0;
};

struct DeviceControlParameters {
    std::uint32_t output_buffer_length = 0;
    std::uint32_t input_buffer_length = 0;
    std::uint32_t io_control_code = 0;
};

struct FileInformationParameters {
    std::uint32_t length = 0;
    std::uint32_t file_information_class = 0;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here: the
// driver that set the routine owns the request again and completes it later.
using CompletionRoutine = std::function<NTSTATUS(DeviceObject* device, Irp& irp, void* context)>;

// One driver's view of a request.
struct IoStackLocation {
    MajorFunction major_function = MajorFunction::Create;
    std::uint8_t minor_function = 0;
    std::uint8_t flags = 0;
    // Parameters by major function (a driver reads the one its major uses).
    CreateParameters create;
    ReadWriteParameters read_write;  // Read and Write
    DeviceControlParameters device_control;
    FileInformationParameters file_information;  // Query/SetInformation
    DeviceObject* device_object = nullptr;       // set by call_driver
    std::shared_ptr<FileObject> file_object;
    // Set by the driver above (set_completion_routine).
    CompletionRoutine completion;
    void* completion_context = nullptr;
    bool invoke_on_success = false;
    bool invoke_on_error = false;
    bool invoke_on_cancel = false;
    bool pending = false;  // the driver of this location returned STATUS_PENDING
};

// A driver's cancel routine.  Called without the cancel lock held, at most
// once per setting; it must complete the request (normally with
// STATUS_CANCELLED) after taking it off whatever queue holds it.
using CancelRoutine = std::function<void(DeviceObject* device, Irp& irp)>;

// The process-wide cancel lock (IoAcquireCancelSpinLock).  Setting a cancel
// routine while checking cancelled() under it closes the race with cancel().
SpinLock& cancel_spin_lock();

class Irp : public std::enable_shared_from_this<Irp> {
public:
    // IoAllocateIrp: a request with stack_size stack locations (the
    // stack_size() of the device it is sent to; at least 1).
    static std::shared_ptr<Irp> create(std::uint8_t stack_size = 1);
    ~Irp();
    Irp(const Irp&) = delete;
    Irp& operator=(const Irp&) = delete;

    // Fields the sender fills.
    ProcessorMode requestor_mode = ProcessorMode::User;
    CallerIdentity caller;
    // Buffered I/O and device controls: in and out data.
    std::span<std::byte> system_buffer;
    // Direct or neither I/O: the caller's buffer.
    std::span<std::byte> user_buffer;
    // Device controls: the input buffer when it is separate from the output
    // (METHOD_NEITHER and the direct methods).
    std::span<const std::byte> input_buffer;
    // Storage the sender may use for the buffers above (kept with the request).
    std::vector<std::byte> storage;

    // The data of a read or write: the system buffer when the request has
    // one (buffered I/O), otherwise the caller's buffer.
    std::span<std::byte> data_buffer() const { return !system_buffer.empty() ? system_buffer : user_buffer; }

    IoStatusBlock io_status;

    // The location of the driver now handling the request.
    IoStackLocation& current_location();
    // The location the next driver (the one call_driver sends to) will see.
    IoStackLocation& next_location();
    std::uint8_t stack_count() const { return static_cast<std::uint8_t>(stack_.size()); }
    // Index of the current location (stack_count() before the first call_driver).
    std::size_t current_index() const { return current_; }

    // IoCopyCurrentIrpStackLocationToNext (without the completion routine).
    void copy_current_to_next();
    // IoSkipCurrentIrpStackLocation: the next driver sees this location.
    void skip_current_location();
    // IoSetCompletionRoutine: on the next location, run when the lower driver
    // completes the request.
    void set_completion_routine(CompletionRoutine routine, void* context, bool on_success = true, bool on_error = true,
                                bool on_cancel = true);

    // The sender's callback, run once after the request has completed, on the
    // completing thread and at its IRQL (often DISPATCH_LEVEL): it must not
    // wait.  It may release the request.
    void set_completion_callback(std::function<void(Irp&)> callback);

    // IoMarkIrpPending: the current driver will return STATUS_PENDING.
    void mark_pending();
    // Some driver returned STATUS_PENDING for this request.
    bool pending_returned() const;

    // IoCompleteRequest with io_status as it stands.  Completing a request
    // twice, or with a cancel routine still set, is a fault.
    void complete();
    // Sets io_status and completes.
    void complete(NTSTATUS status, std::uint64_t information = 0);
    // True once the completion callback has run (or is running).
    bool completed() const { return completed_.load(); }

    // IoSetCancelRoutine: installs routine (empty to clear) and returns the
    // routine that was set (empty when none was, or a cancel took it).
    CancelRoutine set_cancel_routine(CancelRoutine routine);
    // IoCancelIrp: sets the cancel flag; when a cancel routine is set, takes
    // it and calls it on this thread.  Returns whether a routine was called.
    bool cancel();
    // Irp->Cancel: cancel() was called.
    bool cancelled() const { return cancelled_.load(); }

private:
    friend class IoManager;
    explicit Irp(std::uint8_t stack_size);
    void run_completion();

    std::vector<IoStackLocation> stack_;
    std::size_t current_;
    std::mutex cancel_mutex_;  // guards cancel_routine_
    CancelRoutine cancel_routine_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> completed_{false};
    std::atomic<bool> pending_returned_{false};
    std::function<void(Irp&)> completion_callback_;
};

}  // namespace tarnwick::platform
