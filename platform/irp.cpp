#include "platform/irp.h"

#include <algorithm>
#include <array>

#include "platform/irql.h"

namespace tarnwick::platform {
namespace {

// Indexed by the numeric major code, so the order must follow MajorFunction: Read is 0x03 and
// picks the fourth entry.
constexpr std::array<std::string_view, kMajorFunctionCount> kMajorNames = {
    "IRP_MJ_CREATE",
    "IRP_MJ_CREATE_NAMED_PIPE",
    "IRP_MJ_CLOSE",
    "IRP_MJ_READ",
    "IRP_MJ_WRITE",
    "IRP_MJ_QUERY_INFORMATION",
    "IRP_MJ_SET_INFORMATION",
    "IRP_MJ_QUERY_EA",
    "IRP_MJ_SET_EA",
    "IRP_MJ_FLUSH_BUFFERS",
    "IRP_MJ_QUERY_VOLUME_INFORMATION",
    "IRP_MJ_SET_VOLUME_INFORMATION",
    "IRP_MJ_DIRECTORY_CONTROL",
    "IRP_MJ_FILE_SYSTEM_CONTROL",
    "IRP_MJ_DEVICE_CONTROL",
    "IRP_MJ_INTERNAL_DEVICE_CONTROL",
    "IRP_MJ_SHUTDOWN",
    "IRP_MJ_LOCK_CONTROL",
    "IRP_MJ_CLEANUP",
    "IRP_MJ_CREATE_MAILSLOT",
    "IRP_MJ_QUERY_SECURITY",
    "IRP_MJ_SET_SECURITY",
    "IRP_MJ_POWER",
    "IRP_MJ_SYSTEM_CONTROL",
    "IRP_MJ_DEVICE_CHANGE",
    "IRP_MJ_QUERY_QUOTA",
    "IRP_MJ_SET_QUOTA",
    "IRP_MJ_PNP",
};

std::atomic<std::uint64_t> g_next_file_object_id{1};

}  // namespace

std::string_view major_function_name(MajorFunction major) {
    const auto index = static_cast<std::size_t>(major);
    return index < kMajorNames.size() ? kMajorNames[index] : std::string_view("IRP_MJ_?");
}

FileObject::FileObject() : id_(g_next_file_object_id.fetch_add(1)) {}

SpinLock& cancel_spin_lock() {
    static SpinLock lock(DISPATCH_LEVEL);
    return lock;
}

std::shared_ptr<Irp> Irp::create(std::uint8_t stack_size) { return std::shared_ptr<Irp>(new Irp(stack_size)); }

// A size of 0 becomes 1, so front() and back() always have an element to return. current_ reads
// stack_.size(), so stack_ must stay declared before it.
Irp::Irp(std::uint8_t stack_size) : stack_(std::max<std::size_t>(1, stack_size)), current_(stack_.size()) {}

Irp::~Irp() = default;

IoStackLocation& Irp::current_location() {
    if (current_ >= stack_.size()) {
        irql_fault("request has no current stack location (not sent to a driver)");
        return stack_.back();
    }
    return stack_[current_];
}

IoStackLocation& Irp::next_location() {
    if (current_ == 0) {
        irql_fault("request has no stack location left for the next driver");
        return stack_.front();
    }
    return stack_[current_ - 1];
}

void Irp::copy_current_to_next() {
    IoStackLocation& next = next_location();
    next = current_location();
    next.completion = nullptr;
    next.completion_context = nullptr;
    next.invoke_on_success = next.invoke_on_error = next.invoke_on_cancel = false;
    next.pending = false;
}

void Irp::skip_current_location() {
    if (current_ < stack_.size()) ++current_;
}

void Irp::set_completion_routine(CompletionRoutine routine, void* context, bool on_success, bool on_error,
                                 bool on_cancel) {
    IoStackLocation& next = next_location();
    next.completion = std::move(routine);
    next.completion_context = context;
    next.invoke_on_success = on_success;
    next.invoke_on_error = on_error;
    next.invoke_on_cancel = on_cancel;
}

void Irp::set_completion_callback(std::function<void(Irp&)> callback) { completion_callback_ = std::move(callback); }

void Irp::mark_pending() {
    if (current_ < stack_.size()) stack_[current_].pending = true;
    pending_returned_.store(true);
}

bool Irp::pending_returned() const { return pending_returned_.load(); }

void Irp::complete(NTSTATUS status, std::uint64_t information) {
    io_status.status = status;
    io_status.information = information;
    complete();
}

void Irp::complete() {
    if (completed_.load()) {
        irql_fault("request completed twice");
        return;
    }
    {
        std::lock_guard lock(cancel_mutex_);
        if (cancel_routine_) {
            irql_fault("request completed with its cancel routine still set");
            cancel_routine_ = nullptr;
        }
    }
    run_completion();
}

void Irp::run_completion() {
    while (current_ < stack_.size()) {
        IoStackLocation& location = stack_[current_];
        ++current_;
        if (!location.completion) continue;
        const NTSTATUS status = io_status.status;
        const bool invoke = (cancelled() && status == STATUS_CANCELLED) ? location.invoke_on_cancel
                            : NT_SUCCESS(status)                        ? location.invoke_on_success
                                                                        : location.invoke_on_error;
        CompletionRoutine routine = std::move(location.completion);
        location.completion = nullptr;
        if (!invoke) continue;
        // The routine belongs to the driver above, whose location is now current.
        DeviceObject* device = current_ < stack_.size() ? stack_[current_].device_object : nullptr;
        if (routine(device, *this, location.completion_context) == STATUS_MORE_PROCESSING_REQUIRED) {
            return;  // that driver owns the request again and completes it later
        }
    }
    if (completed_.exchange(true)) {
        irql_fault("request completed twice");
        return;
    }
    // The callback may release the request: nothing touches it afterwards.
    auto callback = std::move(completion_callback_);
    completion_callback_ = nullptr;
    if (callback) callback(*this);
}

CancelRoutine Irp::set_cancel_routine(CancelRoutine routine) {
    std::lock_guard lock(cancel_mutex_);
    std::swap(routine, cancel_routine_);
    return routine;
}

bool Irp::cancel() {
    CancelRoutine routine;
    {
        SpinLockGuard cancel_lock(cancel_spin_lock());
        cancelled_.store(true);
        std::lock_guard lock(cancel_mutex_);
        std::swap(routine, cancel_routine_);
    }
    if (!routine) return false;
    // Taking the routine made this thread the request's owner.
    DeviceObject* device = current_ < stack_.size() ? stack_[current_].device_object : nullptr;
    routine(device, *this);
    return true;
}

}  // namespace tarnwick::platform
