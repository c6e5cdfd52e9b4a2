/*
 * Keeps one client's handles beside the shared registry, so that a client can remove only its own
 * registrations. The mutex guards the list alone and is released before the registry removes
 * anything.
 */
#include "driver/events/kernel_clients.h"

#include <algorithm>

namespace tarnwick::events {

platform::NTSTATUS KernelClientHandlers::add(const KernelIntHandler& record, HandlerHandle* handle) {
    HandlerHandle h = 0;
    const platform::NTSTATUS status = registry_.add(record, h);
    if (handle) *handle = h;
    if (platform::NT_SUCCESS(status)) {
        std::lock_guard lock(mutex_);
        handles_.push_back(h);
    }
    return status;
}

void KernelClientHandlers::remove(HandlerHandle handle) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(handles_.begin(), handles_.end(), handle);
        if (it == handles_.end()) return;
        // Erasing under the lock lets only one of two racing removals go on to the registry with
        // this handle.
        handles_.erase(it);
    }
    registry_.remove(handle);
}

void KernelClientHandlers::remove_all() {
    std::vector<HandlerHandle> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(handles_);
    }
    for (HandlerHandle h : all) registry_.remove(h);
}

std::size_t KernelClientHandlers::size() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

}  // namespace tarnwick::events
