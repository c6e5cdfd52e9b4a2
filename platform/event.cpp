#include "platform/event.h"

namespace tarnwick::platform {

Event::Event(Dispatcher& dispatcher, EventType type, bool initially_signaled)
    : Waitable(dispatcher), type_(type), signaled_(initially_signaled) {}

bool Event::set() {
    return dispatcher().locked([&] {
        const bool previous = signaled_;
        signaled_ = true;
        dispatcher().signal_changed(this);
        return previous;
    });
}

bool Event::reset() {
    return dispatcher().locked([&] {
        const bool previous = signaled_;
        signaled_ = false;
        return previous;
    });
}

bool Event::read_state() const {
    return dispatcher().locked([&] { return signaled_; });
}

void Event::satisfy() {
    if (type_ == EventType::Synchronization) signaled_ = false;
}

}  // namespace tarnwick::platform
