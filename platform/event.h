// Kernel events.  A notification event stays signalled until reset and
// releases every waiter; a synchronization event releases one waiter and
// resets itself.
#pragma once

#include "platform/dispatcher.h"

namespace tarnwick::platform {

enum class EventType { Notification, Synchronization };

class Event final : public Waitable {
public:
    // KeInitializeEvent.
    Event(Dispatcher& dispatcher, EventType type, bool initially_signaled = false);
    ~Event() override = default;

    // KeSetEvent: signals; returns the previous state.
    bool set();
    // KeResetEvent: clears; returns the previous state.
    bool reset();
    // KeReadStateEvent.
    bool read_state() const;
    EventType type() const { return type_; }

    // Dispatcher::wait(*this, timeout).
    NTSTATUS wait(Timeout timeout = Timeout::infinite()) { return dispatcher().wait(*this, timeout); }

private:
    bool signaled() const override { return signaled_; }
    void satisfy() override;

    EventType type_;
    bool signaled_;
};

}  // namespace tarnwick::platform
