#pragma once
// The interrupt-generator keys of a Kernel C file: reads and writes at
// offsets 0x50000000 + k that make and fire interrupt generators on the
// event core's generator (the user library's Generate_VME_Interrupt
// family).  Every request completes at once.
//
//   write k = 0..15, 8 bytes   event source (1..26) and status/ID: a new
//                              generator in slot k with the current time-out
//   write k = 0x30, 4 bytes    time-out in 100-ns units (333..100000000)
//   read k = 16..31, 4 bytes   generate one interrupt with slot k - 16:
//                              kGenerationIssued, or the result when it
//                              finished at once
//   read k = 32..47, 4 bytes   poll the generator, then slot k - 32's
//                              status: kGenerationUnderWay until its last
//                              generation finished, then that result (0
//                              acknowledged, -1 withdrawn at its time-out,
//                              254 refused, 255 cancelled)
//
// Anything else is STATUS_INVALID_PARAMETER.  Slots go with the file.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/events/interrupt_generator.h"
#include "platform/status.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

inline constexpr std::int64_t kGeneratorKeys = 0x50000000;
inline constexpr std::int64_t kGeneratorKeysEnd = 0x60000000;  // exclusive
// Answers of the generate and status reads while a generation is on its way.
inline constexpr std::int32_t kGenerationIssued = 1;
inline constexpr std::int32_t kGenerationUnderWay = 2;

class GeneratorKeys {
public:
    static constexpr std::size_t kSlots = 16;
    static constexpr std::int64_t kTimeoutKey = 0x30;
    static constexpr std::int32_t kInitialTimeout = 30000000;  // 3 seconds
    static constexpr std::int32_t kMinTimeout = 333;
    static constexpr std::int32_t kMaxTimeout = 100000000;

    GeneratorKeys(driver::Driver& driver, events::InterruptGenerator& generator)
        : driver_(driver), generator_(generator) {}
    ~GeneratorKeys() { release_all(); }
    GeneratorKeys(const GeneratorKeys&) = delete;
    GeneratorKeys& operator=(const GeneratorKeys&) = delete;

    // k is the offset minus 0x50000000.  The result is the status; moved
    // the bytes transferred.
    platform::NTSTATUS write(std::int64_t k, std::span<const std::byte> data, std::uint64_t& moved);
    platform::NTSTATUS read(std::int64_t k, std::span<std::byte> data, std::uint64_t& moved);
    void release_all();

private:
    driver::Driver& driver_;
    events::InterruptGenerator& generator_;
    std::array<std::unique_ptr<events::GeneratorRequest>, kSlots> slots_;
    std::int32_t timeout_ = kInitialTimeout;
};

}  // namespace tarnwick::programs
