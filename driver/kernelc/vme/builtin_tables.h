// The VME, real-time and event built-ins of Kernel C: thin bindings onto
// the host's ports, the current CPU model's Vendor_Control codes, the
// clock, the priority levels, physical mappings, the driver's event
// connections and interrupt generators.
#pragma once

#include <span>

#include "engine/builtins.h"

namespace tarnwick::kernelc {
class Host;
class Interp;
}  // namespace tarnwick::kernelc

namespace tarnwick::kernelc::vme {

std::span<const BuiltinDef> chip_builtins();      // ports, bridge registers, Bit3 fields
std::span<const BuiltinDef> board_builtins();     // lamps, bus control, bus locking
std::span<const BuiltinDef> realtime_builtins();  // time, delay, priority
std::span<const BuiltinDef> memory_builtins();    // VirtualMap, VirtualMapFree, RegEditDWord
std::span<const BuiltinDef> event_builtins();     // events, Background_Processing, generators

// Adds every table above to `registry`.
void add_vme(BuiltinRegistry& registry);

// Writes what the host recorded (event occurrences, finished generations)
// into the program's memory; with `handlers`, inside Background_Processing,
// also runs the event records' handler functions.  Called by the
// interpreter between statements when the host has something waiting.
void deliver(Interp& in, bool handlers);

// A run starts: no bus lock held, no Background_Processing flag.
void reset(Host& host);

}  // namespace tarnwick::kernelc::vme
