#pragma once
// How a module that serves a resource kind (mapped windows, slave memory,
// event files, interrupt processing and Kernel C files) plugs into the
// dispatch: the routines the dispatch calls for the kind's files, and the
// interface a module implements to provide them.
//
//   class MappedFiles : public dispatch::KindFiles { ... };
//   dispatch.set_kind_handler(RequestKind::mapped, dispatch::handler_for(files));

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "driver/grammar/request.h"
#include "platform/device.h"
#include "platform/irp.h"

namespace tarnwick::dispatch {

// Who opens: filled from the create request.
struct Opener {
    bool kernel = false;  // a client inside the daemon (requestor mode kernel)
    bool synchronous = false;
    platform::CallerIdentity caller;
};

// The routines the dispatch calls for one resource kind.
struct KindHandler {
    // After the parse; false fails the open (the handler reports why).
    std::function<bool(grammar::Request&, const Opener&)> open;
    // After a create's open succeeded, outside the lock that serialises
    // opens: a wait the kind makes before the create completes (an event
    // file waiting for its first occurrence) holds up no other open.  False
    // fails the create; the file is then closed as usual.
    std::function<bool(grammar::Request&)> after_open;
    // Before a close takes that lock: the kind ends its work (a Kernel C
    // program stops, or runs to its end first) without holding up other
    // opens and closes.
    std::function<void(grammar::Request&)> before_close;
    std::function<void(grammar::Request&)> close;
    // Reads and writes: complete the request or return STATUS_PENDING.
    std::function<platform::NTSTATUS(grammar::Request&, platform::DeviceObject&, platform::Irp&, std::int64_t offset,
                                     std::span<std::byte> data)>
        read, write;
    // Device controls on the file (the bank select of mapped files).
    std::function<platform::NTSTATUS(grammar::Request&, platform::Irp&)> device_control;
};

// The files of one resource kind, as a module serves them; the meaning of
// each routine is that of KindHandler's.
class KindFiles {
public:
    virtual ~KindFiles() = default;

    virtual bool open(grammar::Request& request, const Opener& opener) = 0;
    virtual bool after_open(grammar::Request&) { return true; }
    virtual void before_close(grammar::Request&) {}
    virtual void close(grammar::Request& request) = 0;
    virtual platform::NTSTATUS read(grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                                    std::span<std::byte> data) = 0;
    virtual platform::NTSTATUS write(grammar::Request& request, platform::Irp& irp, std::int64_t offset,
                                     std::span<std::byte> data) = 0;
    // Kinds without device controls refuse them.
    virtual platform::NTSTATUS device_control(grammar::Request& request, platform::Irp& irp);
};

// The handler that calls `files`; it keeps them alive as long as the
// dispatch keeps the handler.
KindHandler handler_for(std::shared_ptr<KindFiles> files);
// The same for files whose owner outlives the dispatch's use of them.
KindHandler handler_for(KindFiles& files);

}  // namespace tarnwick::dispatch
