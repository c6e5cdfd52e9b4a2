#pragma once
// The device queue's start routine for master files: one queued read or write
// at a time becomes a transfer record, its file range is mapped onto the VME
// range, the current bridge's Vendor_Transfer moves the data, and the bytes,
// bus errors and resumption are accounted before the request completes or is
// queued again for its rest.

#include <cstdint>
#include <functional>
#include <optional>

#include "driver/transfer/window_message.h"
#include "driver/grammar/request.h"
#include "platform/device.h"
#include "platform/irp.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::transfer {

// What a master file keeps between requests besides its request record.
struct MasterFileState {
    // Where the last text write that left a cell incomplete ended: only a
    // write of the same file that starts exactly there continues that cell.
    std::optional<std::uint64_t> text_resume_offset;
};

struct MasterFile {
    grammar::Request* request = nullptr;
    MasterFileState* state = nullptr;
};

class StartRoutine {
public:
    struct Hooks {
        // The open file behind a file object (null request: none).  A file
        // found is held open until release() is called for it after the pass.
        std::function<MasterFile(const void* file_object)> find;
        std::function<void(const void* file_object)> release;
        // Hands a window message to the service without waiting (runs at
        // DISPATCH_LEVEL); a message that finds no waiting service is dropped.
        std::function<void(const WindowMessage&)> post_message;
    };

    StartRoutine(driver::Driver& driver, Hooks hooks) : driver_(driver), hooks_(std::move(hooks)) {}

    // The StartIo routine of the main device.
    void start(platform::DeviceObject& device, platform::Irp& irp);

private:
    // One pass: completes the request or queues it again for its rest.
    void run(platform::DeviceObject& device, platform::Irp& irp, const MasterFile& file);

    driver::Driver& driver_;
    Hooks hooks_;
};

// Text of the space in messages.
std::string_view space_name(grammar::VmeSpace space);

}  // namespace tarnwick::transfer
