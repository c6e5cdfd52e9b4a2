// What a bus operation reports back to the master that ran it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/vme/types.h"

namespace tarnwick::sim::vme {

struct Result {
    Status status = Status::Ok;
    size_t bytes = 0;         // bytes moved before the operation ended
    uint64_t value = 0;       // numeric reads (big-endian), read-modify-write: the value
                              // read, acknowledge: the status/ID
    Nanoseconds bus_time{0};  // bus time used, bus timer included
    Nanoseconds waited{0};    // machine time spent waiting for the bus
    bool bus_timer = false;   // the bus timer ended the operation (nobody answered)

    bool ok() const { return status == Status::Ok; }
    explicit operator bool() const { return ok(); }
};

}  // namespace tarnwick::sim::vme
