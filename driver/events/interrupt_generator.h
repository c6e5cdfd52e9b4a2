#pragma once
// The interrupt generator: raises VME interrupts on behalf of its owners
// (the Kernel C built-ins), one generation at a time, and tells each owner
// how its request ended through the owner's completion DPC.
//
// For Kernel C (every call runs inside the synchronised call, from any
// thread at or below DISPATCH_LEVEL, or from inside it):
//
//   GeneratorRequest req;          // owned by the caller, kept alive until
//   req.level = 3;                 // finished() or forget()
//   req.vector = 0x42;             // 256 or more: the driver's default vector
//   req.timeout = 10'000'000;      // 100 ns units the interrupt may stay pending
//   req.completion = &my_dpc;      // queued once the request is finished
//   generator.submit(req);
//   ...                            // later, e.g. from my_dpc or a poll loop
//   generator.poll(&req);          // drives the active generation
//   if (req.finished()) use(req.result);
//   req.cancel = true; generator.poll(&req);   // the owner gives up
//   generator.forget(req);         // before the owner frees it
//
// Results: 0 the interrupt was acknowledged; -1 withdrawn (deadline passed,
// cancelled, or the pending query failed); 254 the bridge refused to raise
// it; 255 cancelled before it started.

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

#include "platform/dpc.h"
#include "platform/timer.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::events {

inline constexpr std::int32_t kGenerated = 0;
inline constexpr std::int32_t kGenerationWithdrawn = -1;
inline constexpr std::int32_t kGenerationRefused = 254;
inline constexpr std::int32_t kGenerationCancelled = 255;
inline constexpr std::uint32_t kFirstDefaultVectorValue = 256;

struct GeneratorRequest {
    // Filled by the owner.
    std::uint32_t level = 1;     // VME level 1..7
    std::uint32_t vector = 256;  // status/ID; 256 or more: the default vector
    std::int64_t timeout = 0;    // 100 ns units; negative counts as 0
    platform::Dpc* completion = nullptr;
    bool cancel = false;
    // Kept by the generator (inside the synchronised call).
    bool fresh = true;  // not yet submitted
    bool queued = false;
    bool active = false;
    std::int32_t result = 0;
    std::int64_t deadline = 0;  // interrupt time
    bool finished() const { return !fresh && !queued; }
};

class InterruptGenerator {
public:
    explicit InterruptGenerator(driver::Driver& driver);
    ~InterruptGenerator();
    InterruptGenerator(const InterruptGenerator&) = delete;
    InterruptGenerator& operator=(const InterruptGenerator&) = delete;

    // Queues a new request and polls.
    void submit(GeneratorRequest& request);
    // The poll: finishes the active generation when it was acknowledged,
    // withdraws it past its deadline or when cancelled, finishes a cancelled
    // `submitted` request, and starts the next queued one.
    void poll(GeneratorRequest* submitted = nullptr);
    // Takes a request out of the generator without a completion (an owner
    // going away); an active one is withdrawn first.
    void forget(GeneratorRequest& request);

    // While held (StressInterrupt raises interrupts by itself), queued
    // requests wait; the last release starts the next one.  Holds nest.
    void hold(bool held);

    bool busy() const;

private:
    void poll_locked(GeneratorRequest* submitted);
    void finish(GeneratorRequest& r, std::int32_t result);
    void arm_deadline();

    driver::Driver& driver_;
    // Inside the synchronised call.
    GeneratorRequest* active_ = nullptr;
    std::deque<GeneratorRequest*> queue_;
    int holds_ = 0;
    std::atomic<std::int64_t> deadline_{0};
    // The deadline timer is set from a DPC (the poll runs where no timer may
    // be set), and its expiry polls.
    std::atomic<bool> stopping_{false};
    platform::Timer timer_;
    std::unique_ptr<platform::Dpc> poll_dpc_;
    std::unique_ptr<platform::Dpc> arm_dpc_;
};

}  // namespace tarnwick::events
