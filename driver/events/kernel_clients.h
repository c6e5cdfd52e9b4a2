#pragma once
// Handler registration for clients inside the daemon (kernel-mode clients,
// the kernel client plug-ins): a client registers handler records and
// removes them; whatever it still holds is removed when its registration
// set goes (its file closes), so no handler outlives its client.

#include <mutex>
#include <vector>

#include "driver/events/handler_registry.h"

namespace tarnwick::events {

class KernelClientHandlers {
public:
    explicit KernelClientHandlers(HandlerRegistry& registry) : registry_(registry) {}
    ~KernelClientHandlers() { remove_all(); }
    KernelClientHandlers(const KernelClientHandlers&) = delete;
    KernelClientHandlers& operator=(const KernelClientHandlers&) = delete;

    // Registers a copy of the record (STATUS_INVALID_PARAMETER for a bad
    // signature or no routine); every record registered is kept for removal.
    platform::NTSTATUS add(const KernelIntHandler& record, HandlerHandle* handle = nullptr);
    // Removes one registration of this client (others' handles do nothing).
    void remove(HandlerHandle handle);
    // Removes every registration of this client.
    void remove_all();
    std::size_t size() const;

private:
    HandlerRegistry& registry_;
    mutable std::mutex mutex_;
    std::vector<HandlerHandle> handles_;
};

}  // namespace tarnwick::events
