#pragma once
// The device queue's start routine for master files: one queued read or
// write at a time becomes a transfer record, its file range is mapped onto
// the VME range, the current bridge moves the data (bridge_pass.h), and the
// bytes, bus errors and resumption are accounted before the request
// completes or is queued again for its rest.

#include <cstdint>
#include <functional>
#include <string_view>

#include "driver/backends/vendor_ops.h"
#include "driver/grammar/request.h"
#include "driver/transfer/master_files.h"
#include "driver/transfer/window_message.h"
#include "platform/device.h"
#include "platform/interrupt.h"
#include "platform/irp.h"

namespace tarnwick::driver {
class ErrorReporter;
}

namespace tarnwick::transfer {

class StartRoutine {
public:
    // `post_message` hands a window message to the service without waiting
    // (it runs at DISPATCH_LEVEL); a message that finds no waiting service
    // is dropped.
    StartRoutine(driver::ErrorReporter& reporter, backends::VendorContext& vendor, platform::SynchronizedCall& sync,
                 std::function<void(const WindowMessage&)> post_message)
        : reporter_(reporter), vendor_(vendor), files_(sync), post_message_(std::move(post_message)) {}

    // The StartIo routine of the main device.
    void start(platform::DeviceObject& device, platform::Irp& irp);

    // The open files passes run for (the dispatch adds and retires them).
    MasterFiles& files() { return files_; }
    const MasterFiles& files() const { return files_; }

private:
    // One pass: completes the request or queues it again for its rest.
    void run(platform::DeviceObject& device, platform::Irp& irp, const MasterFiles::Hold& file);

    driver::ErrorReporter& reporter_;
    backends::VendorContext& vendor_;
    MasterFiles files_;
    std::function<void(const WindowMessage&)> post_message_;
};

// Text of the space in messages.
std::string_view space_name(grammar::VmeSpace space);

}  // namespace tarnwick::transfer
