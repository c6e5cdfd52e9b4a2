#pragma once
// A test-only CPU model row, "TESTEVENTS", whose event sources the test
// drives.  Line 0 of the bare machine is its interrupt line (latched): the
// test queues occurrences (source, status/ID, bus error during the
// acknowledge) and pulses the line, and the platform's interrupt thread runs
// the driver's interrupt service routine, which drains them through
// Vendor_Isr and Vendor_Get_Vector.  Like a bridge, Vendor_Isr reports only
// enabled sources (occurrences of sources nobody enabled are dropped) and
// holds back a source whose rearm mode is not 0 after each occurrence until
// Vendor_Rearm_Source.  Enable, disable and rearm calls are recorded.
// Control codes 5, 6 and 7 model the interrupt generator: a raised level
// stays pending until the test acknowledges it or code 6 withdraws it.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "driver/backends/cpu_models.h"
#include "driver/tests/bare_machine.h"
#include "driver/transfer/tests/test_system.h"

namespace tarnwick::events::testing {

inline constexpr std::string_view kEventModel = "TESTEVENTS";
inline constexpr std::uint32_t kRowDefaultVector = 0x7E;

struct Occurrence {
    unsigned source = 0;
    std::uint32_t vector = 0;
    bool bus_error = false;
};

struct SourceCall {
    enum Kind { enable, disable, rearm } kind;
    unsigned source;
    std::uint8_t rearm_mode;  // enable only
    friend bool operator==(const SourceCall&, const SourceCall&) = default;
};

struct EventBus {
    std::mutex mutex;
    std::deque<Occurrence> queue;
    std::array<int, 27> watchers{};
    std::array<std::uint8_t, 27> rearm_mode{};
    std::array<bool, 27> held{};  // disabled until rearmed
    std::array<Occurrence, 27> captured{};
    std::vector<SourceCall> calls;
    int get_vector_calls = 0;
    // The interrupt generator.
    std::array<bool, 8> generated{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> raised;  // (level, status/ID)
    std::vector<std::uint32_t> withdrawn;
    bool refuse_raise = false;
    bool pending_query_fails = false;
    // Pulses the interrupt line (set by the machine).
    std::function<void()> pulse;
};

EventBus& event_bus();

// The bare machine with its interrupt lines, for TestSystem.
class EventMachine final : public transfer::testing::TestMachine {
public:
    hal::Machine& machine() override { return bare; }
    driver::testing::BareMachine bare;
};

// A TestSystem on the TESTEVENTS row (the row's state is reset first).
std::unique_ptr<transfer::testing::TestSystem> make_event_system();

// Queues occurrences, pulses the line and waits until the interrupt thread
// is done with them.
void raise(transfer::testing::TestSystem& sys, std::span<const Occurrence> occurrences);
inline void raise(transfer::testing::TestSystem& sys, Occurrence o) { raise(sys, std::span(&o, 1)); }

std::span<const backends::CpuModelRow> event_rows();

// A read or write sent by hand as a user-mode request (it may stay pending).
std::shared_ptr<platform::Irp> send_io(transfer::testing::TestSystem& sys,
                                       const std::shared_ptr<platform::FileObject>& file, platform::MajorFunction major,
                                       std::vector<std::byte> bytes);

}  // namespace tarnwick::events::testing
