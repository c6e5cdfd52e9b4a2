#include "driver/dispatch/kind_handler.h"

namespace tarnwick::dispatch {

platform::NTSTATUS KindFiles::device_control(grammar::Request&, platform::Irp& irp) {
    irp.complete(platform::STATUS_INVALID_DEVICE_REQUEST);
    return platform::STATUS_INVALID_DEVICE_REQUEST;
}

KindHandler handler_for(std::shared_ptr<KindFiles> files) {
    KindHandler h;
    h.open = [files](grammar::Request& r, const Opener& o) { return files->open(r, o); };
    h.after_open = [files](grammar::Request& r) { return files->after_open(r); };
    h.before_close = [files](grammar::Request& r) { files->before_close(r); };
    h.close = [files](grammar::Request& r) { files->close(r); };
    h.read = [files](grammar::Request& r, platform::DeviceObject&, platform::Irp& irp, std::int64_t offset,
                     std::span<std::byte> data) { return files->read(r, irp, offset, data); };
    h.write = [files](grammar::Request& r, platform::DeviceObject&, platform::Irp& irp, std::int64_t offset,
                      std::span<std::byte> data) { return files->write(r, irp, offset, data); };
    h.device_control = [files](grammar::Request& r, platform::Irp& irp) { return files->device_control(r, irp); };
    return h;
}

KindHandler handler_for(KindFiles& files) {
    // Not owned: an empty owner with the files' address.
    return handler_for(std::shared_ptr<KindFiles>(std::shared_ptr<void>(), &files));
}

}  // namespace tarnwick::dispatch
