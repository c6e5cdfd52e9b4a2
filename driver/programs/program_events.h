#pragma once
// The driver's side of one Kernel C program's asynchronous events and
// interrupt generators.
//
// A connected event record is a handler of its own in the handler
// registry (sources 1..16 and 18..25, re-arm mode 0), or a kernel timer with
// its DPC (source 17, drift-free on the grid start + k x period).  An
// occurrence is only recorded, at the interrupt's level or in the timer's
// DPC, inside the synchronised call: count, error count, timestamp, value,
// in a ring of the connection's own.  Nothing there allocates or waits, and
// no program code runs on the interrupt path: the engine takes the records
// on the program's thread (Host::take_deliveries) and writes them into the
// program's queues itself, running handlers only inside
// Background_Processing, whose wait an occurrence wakes through a DPC.
//
// Generators are the event core's requests, one per program generator,
// named by handles this object hands out and finds again (a handle read
// from program memory is looked up, never trusted).  Finished generations
// are counted and delivered as counts for the program's generator record.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "driver/events/handler_registry.h"
#include "driver/events/interrupt_generator.h"
#include "driver/kernelc/engine/host.h"
#include "platform/dpc.h"
#include "platform/event.h"
#include "platform/timer.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::programs {

class ProgramEvents {
public:
    using Delivery = kernelc::Host::Delivery;
    // Occurrences a connection keeps until the program takes them; older
    // ones give way (their count still shows in the entries after them).
    static constexpr std::size_t kRing = 64;

    // waiting: told when deliveries start (true) or stop (false) waiting.
    // timer_ticks: the driver-wide count of Kernel C timer expiries.
    ProgramEvents(driver::Driver& driver, events::HandlerRegistry& registry, events::InterruptGenerator& generator,
                  std::atomic<std::int64_t>& timer_ticks, std::function<void(bool)> waiting);
    ~ProgramEvents();
    ProgramEvents(const ProgramEvents&) = delete;
    ProgramEvents& operator=(const ProgramEvents&) = delete;

    // ---- connections (the program thread)
    // 0, or the registration's failure; STATUS_INVALID_PARAMETER for an
    // event record connected already or a source that is none.
    std::uint32_t connect(std::uint32_t spec, const kernelc::Host::EventSpec& s);
    std::uint32_t disconnect(std::uint32_t spec);
    void take(std::vector<Delivery>& out);
    std::size_t connections() const;

    // ---- generators (the program thread)
    std::uint32_t make_generator(int source, std::uint32_t status_id, std::uint32_t timeout, std::uint32_t record,
                                 std::uint32_t& handle);
    bool fire(std::uint32_t handle, std::int32_t& result);
    bool release(std::uint32_t handle);
    std::int32_t poll();
    void hold(bool held);

    // ---- Background_Processing
    void mark_background(bool inside);
    // Waits for the next wake-up, at most t 100-ns units.
    void background_wait(std::int64_t t);
    // A console request came or a stop was asked for: the wait ends.
    void wake();

    // The run is over: every connection and generator goes, nothing
    // recorded stays.
    void end_of_run();

private:
    struct Occurrence {
        std::uint64_t sequence = 0;
        Delivery delivery;
    };
    struct Connection;
    struct Generator;

    static void on_interrupt(std::uint32_t vector, std::uint8_t bus_error, void* context);
    // Inside the synchronised call.
    void record(Connection& c, std::int32_t value, bool error);
    void record_generation(Generator& g);
    void woken_while_waiting();
    void timer_expired(Connection& c);
    void arm_timer(Connection& c, std::int64_t now);
    void drop(std::unique_ptr<Connection> c);
    void drop(std::unique_ptr<Generator> g);

    driver::Driver& driver_;
    events::HandlerRegistry& registry_;
    events::InterruptGenerator& generator_;
    std::atomic<std::int64_t>& timer_ticks_;
    std::function<void(bool)> waiting_;
    platform::Event wake_;
    platform::Dpc wake_dpc_;

    // The program thread's; the records inside them change inside the
    // synchronised call.
    std::map<std::uint32_t, std::unique_ptr<Connection>> connections_;  // by event record
    std::map<std::uint32_t, std::unique_ptr<Generator>> generators_;    // by handle
    std::uint32_t next_handle_ = 1;
    int holds_ = 0;
    // Inside the synchronised call.
    std::uint64_t sequence_ = 0;
    bool in_background_ = false;
};

}  // namespace tarnwick::programs
