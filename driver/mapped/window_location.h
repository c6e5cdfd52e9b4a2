#pragma once
// Where a mapped window lies for its opener: the bus address translated to
// the machine's physical or I/O space, and the host view of it when the
// machine offers one (memory that is plain storage, e.g. a memory board
// seen through a bridge window).
//
//   WindowLocation at = locate_window(hal, window, bank_size);
//   if (!NT_SUCCESS(at.status)) ...   // translation refused, or length 0

#include <cstdint>
#include <optional>

#include "driver/grammar/request.h"
#include "platform/hal/hal.h"
#include "platform/hal/machine.h"
#include "platform/status.h"

namespace tarnwick::mapped {

struct WindowLocation {
    platform::NTSTATUS status = platform::STATUS_SUCCESS;
    std::uint64_t translated = 0;      // physical address, or the port for I/O space
    bool io_space = false;             // the window translated to I/O space: no view
    std::optional<hal::RamView> view;  // memory windows only; empty: none offered
};

// Translates the first and the last-plus-one address (unless the interface
// type is -1: the address is already physical); both must translate and
// land in the same kind of space, else STATUS_UNSUCCESSFUL.  A length of 0
// is STATUS_UNSUCCESSFUL too.
WindowLocation locate_window(hal::Hal& hal, const grammar::MappedWindow& window, std::uint64_t length);

}  // namespace tarnwick::mapped
