#pragma once
// The asynchronous event core of one driver: the handler registry the
// interrupt service routine dispatches into, the event files, and the
// interrupt generator.  The host makes it once, before the driver loads,
// and keeps it as long as the driver:
//
//   auto events = tarnwick::events::install(dispatch, driver);
//   // events->registry(): kernel clients (KernelClientHandlers) register here
//   // events->generator(): the interrupt generator of the Kernel C built-ins

#include <memory>

#include "driver/events/event_files.h"
#include "driver/events/handler_registry.h"
#include "driver/events/interrupt_generator.h"

namespace tarnwick::events {

class Events {
public:
    Events(dispatch::Dispatch& dispatch, driver::Driver& driver);
    // Unplugs the source dispatch and the event kind from the driver.
    ~Events();
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    HandlerRegistry& registry() { return registry_; }
    EventFiles& files() { return files_; }
    InterruptGenerator& generator() { return generator_; }

private:
    dispatch::Dispatch& dispatch_;
    driver::Driver& driver_;
    HandlerRegistry registry_;
    EventFiles files_;
    InterruptGenerator generator_;
};

// Makes the event core and plugs it into the dispatch (event files) and the
// driver (the interrupt routine's source dispatch).
std::unique_ptr<Events> install(dispatch::Dispatch& dispatch, driver::Driver& driver);

}  // namespace tarnwick::events
