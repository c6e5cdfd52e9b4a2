#pragma once
// Bus cycles of a trace as a value-change dump, the text format waveform
// viewers open: one scope "vme" with a strobe that is 1 for each cycle's
// duration, and the cycle's address, data, address modifier, direction,
// width and status (0 ok, 1 bus error, 2 time-out, 3 other) as wires.

#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/chassis_socket.h"

namespace tarnwick::tool {

class VcdWriter {
public:
    // Writes the header to `out` (which stays the caller's).
    explicit VcdWriter(std::FILE* out);
    // One cycle; cycles come in the order they ran.
    void cycle(const chassis_wire::CycleRecord& c);
    // The strobe of the last cycle falls; call once at the end.
    void finish();

private:
    void at(std::int64_t ns);
    void value(std::uint64_t v, unsigned bits, char id);

    std::FILE* out_;
    std::int64_t now_ = -1;
    std::int64_t falls_at_ = -1;  // the strobe's fall still to write
};

// The status numbers the dump uses.
unsigned vcd_status(const std::string& status);

}  // namespace tarnwick::tool
