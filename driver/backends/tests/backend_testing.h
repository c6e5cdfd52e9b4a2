#pragma once
// What the bridge back-ends' tests share: a kernel on the virtual clock
// with a manual DPC queue, and a master part as the parser leaves a binary
// range.

#include <cstdint>
#include <memory>

#include "driver/grammar/request.h"
#include "platform/kernel.h"

namespace tarnwick::backends::testing {

inline platform::KernelOptions virtual_kernel() {
    platform::KernelOptions o;
    o.clock = std::make_shared<platform::VirtualClock>();
    o.dpc_mode = platform::DpcQueue::Mode::Manual;
    return o;
}

// A binary, unswapped master range as the parser leaves it.
inline grammar::MasterPart master_range(grammar::VmeSpace space, std::uint64_t start, std::uint64_t length,
                                        grammar::TransferWidth width = grammar::TransferWidth::d32) {
    grammar::MasterPart m;
    m.space = space;
    m.start = start;
    m.length = length;
    m.end = start + length - 1;
    m.width = width;
    m.byte_swap = false;
    return m;
}

}  // namespace tarnwick::backends::testing
