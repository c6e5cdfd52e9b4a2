#pragma once
// A "\I\K" file: how a kernel-mode client (a module inside the daemon)
// registers a routine that the driver's interrupt service routine calls
// directly for each occurrence of an event source.
//
//   write  one kernel_int_handler record, in its Linux layout (40 bytes,
//          pointers of 64 bits; 32 bytes: the record without its re-arm
//          byte, which is then 0): the handler is registered and its source
//          enabled.  A bad record, the short 28-byte layout (its 32-bit
//          pointers name nothing in the daemon) or a request that is not a
//          kernel-mode one registers nothing; a second record on the same
//          file is refused.
//   read   8 bytes (4 give the low half): the handle of the driver's
//          interrupt object, for the client's synchronize() service
//   close  the handler is removed: it is never called again
//
// The handler runs at the device IRQL holding the interrupt lock; it must
// be short and must not wait.

#include <cstdint>
#include <mutex>
#include <span>

#include "driver/events/handler_registry.h"
#include "platform/irp.h"

namespace tarnwick::programs {

// The kernel_int_handler record's Linux layout.
struct KernelHandlerLayout {
    static constexpr std::size_t kSize = 40;
    static constexpr std::size_t kWithoutRearm = 32;
    static constexpr std::size_t kVmeLevel = 0, kSignature = 4, kLowIack = 8, kHighIack = 12, kContext = 16,
                                 kRoutine = 24, kManualRearm = 32;
};
// What a read of a "\I\K" file answers: the one interrupt object of the driver.
inline constexpr std::uint64_t kInterruptObjectHandle = 0x544E4B49u;  // "IKNT"

class KernelHandlerFile {
public:
    explicit KernelHandlerFile(events::HandlerRegistry& registry) : registry_(registry) {}
    ~KernelHandlerFile() { close(); }
    KernelHandlerFile(const KernelHandlerFile&) = delete;
    KernelHandlerFile& operator=(const KernelHandlerFile&) = delete;

    // The request's status; moved: the bytes it transferred.
    platform::NTSTATUS write(const platform::Irp& irp, std::span<const std::byte> data, std::uint64_t& moved);
    platform::NTSTATUS read(const platform::Irp& irp, std::span<std::byte> data, std::uint64_t& moved);
    void close();

    bool registered() const;

private:
    events::HandlerRegistry& registry_;
    mutable std::mutex mutex_;
    events::HandlerHandle handle_ = 0;
    bool used_ = false;  // a record was registered on this file (and maybe removed)
};

}  // namespace tarnwick::programs
