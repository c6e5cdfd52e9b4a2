#include "driver/programs/kernel_handler_file.h"

#include <cstring>

#include "platform/le_fields.h"

namespace tarnwick::programs {

using namespace platform;
using L = KernelHandlerLayout;

NTSTATUS KernelHandlerFile::write(const Irp& irp, std::span<const std::byte> data, std::uint64_t& moved) {
    moved = 0;
    if (irp.requestor_mode != ProcessorMode::Kernel) return STATUS_ACCESS_DENIED;
    if (data.data() == nullptr || data.size() < L::kWithoutRearm) return STATUS_INVALID_PARAMETER;
    events::KernelIntHandler record;
    record.vme_level = static_cast<std::int32_t>(get_le(data, L::kVmeLevel, 4));
    record.signature = static_cast<std::uint32_t>(get_le(data, L::kSignature, 4));
    record.low_iack = static_cast<std::uint32_t>(get_le(data, L::kLowIack, 4));
    record.high_iack = static_cast<std::int32_t>(get_le(data, L::kHighIack, 4));
    record.context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(get_le(data, L::kContext, 8)));
    // The routine of a client inside this process: a kernel-mode opener's
    // record names code of its own.
    const std::uint64_t routine = get_le(data, L::kRoutine, 8);
    static_assert(sizeof(events::KernelIsrHandler) == sizeof(std::uint64_t));
    std::memcpy(&record.kernel_isr_handler, &routine, sizeof routine);
    record.manual_rearm = data.size() > L::kManualRearm ? static_cast<std::uint8_t>(get_le(data, L::kManualRearm, 1))
                                                        : events::kRearmNone;
    std::lock_guard lock(mutex_);
    if (used_) return STATUS_INVALID_DEVICE_STATE;
    events::HandlerHandle handle = 0;
    const NTSTATUS status = registry_.add(record, handle);
    if (!NT_SUCCESS(status)) return status;
    handle_ = handle;
    used_ = true;
    moved = data.size();
    return STATUS_SUCCESS;
}

NTSTATUS KernelHandlerFile::read(const Irp& irp, std::span<std::byte> data, std::uint64_t& moved) {
    moved = 0;
    if (irp.requestor_mode != ProcessorMode::Kernel) return STATUS_ACCESS_DENIED;
    if (data.size() < 4) return STATUS_INVALID_PARAMETER;
    moved = data.size() >= 8 ? 8 : 4;
    put_le(data, 0, kInterruptObjectHandle, moved);
    return STATUS_SUCCESS;
}

void KernelHandlerFile::close() {
    events::HandlerHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        std::swap(handle, handle_);
    }
    registry_.remove(handle);
}

bool KernelHandlerFile::registered() const {
    std::lock_guard lock(mutex_);
    return handle_ != 0;
}

}  // namespace tarnwick::programs
