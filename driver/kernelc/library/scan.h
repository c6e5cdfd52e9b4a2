// The scanf engine: reads fields from a character source as the format
// directs and stores them through the program's pointers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/value.h"

namespace tarnwick::kernelc {
class Interp;
}

namespace tarnwick::kernelc::library {

inline constexpr std::size_t kMaxScanPointers = 25;

// Where a scan reads from: get() returns the next byte or -1 at the end;
// unget(c) gives back the byte get() returned last.
class ScanSource {
public:
    virtual ~ScanSource() = default;
    virtual int get() = 0;
    virtual void unget(int c) = 0;
};

// Scans `format` over `source`, storing through `pointers` in order.  Each
// store tests the whole range it writes (error 88): a %s or %[ field that
// would run past the end of its object ends the run before that byte is
// written.  Returns the number of fields assigned, or -1 when the input
// ended before the first conversion.  Scanning stops at the first mismatch
// (the byte that did not match goes back to the source) and when a
// conversion has no pointer left.
int scan(Interp& in, ScanSource& source, std::string_view format, std::span<const Value> pointers);

}  // namespace tarnwick::kernelc::library
