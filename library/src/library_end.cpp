// The library's end (dlclose, or the end of the process): event handler
// threads stop calling their functions and every chassis' service program
// is told to quit.

#include "library/src/chassis.h"
#include "library/src/event_handler.h"

namespace {

__attribute__((destructor)) void library_end() {
    tarnwick::library::stop_event_handlers();
    tarnwick::library::end_every_chassis();
}

}  // namespace
