#pragma once
// The event handlers' part in the library's end.

namespace tarnwick::library {

// Every open handler's thread stops calling its function; Close still
// releases the handler.  No handler opens afterwards.
void stop_event_handlers();

}  // namespace tarnwick::library
