// The priority levels of a Kernel C program: one scale for its thread.
//
//   1..31  thread scheduling priorities (the thread runs at passive level)
//   32     DISPATCH_LEVEL (ABOVETASKS): above every thread
//   33     the bridge interrupt's synchronisation level (ABOVEVMEBUS)
//   34     IRQL 27
//   35     IRQL 31, every interrupt masked
//
// The IRQL is the program's own: the thread that runs the program is never
// raised in the platform's sense (a wait there would be a fault of the
// daemon), and each built-in follows the rules of the level the program
// stands at instead (no file opens above 31, busy waits at 32 and above, no
// waits at all inside event handlers).  Raises are kept on a stack of at
// most 32, so that the program lowers back step by step.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick::kernelc {

class Host;

class PriorityLevels {
public:
    static constexpr int kLowest = 1;
    static constexpr int kHighestThread = 31;
    static constexpr int kAboveTasks = 32;
    static constexpr int kAboveVmeBus = 33;
    static constexpr int kHighest = 35;
    static constexpr std::size_t kMaxRaises = 32;

    // What a change did: the level read just before its last step (the
    // requested level when nothing changed), or a numbered error.
    struct Change {
        int result = 0;
        int error = 0;  // 0, or 96 (below ABOVEVMEBUS in a handler), 97 (33rd raise), 98 (nothing to lower to)
    };

    explicit PriorityLevels(Host& host) : host_(host) {}

    int level() const;
    std::uint8_t irql() const { return irql_; }
    int thread_priority() const { return thread_; }
    bool in_handler() const { return in_handler_; }
    std::size_t raises() const { return raises_.size(); }

    // priority_set: clamps to 1..35; inside a handler every level is 33 and
    // asking for less than 33 is error 96.
    Change set(int level);

    // A run starts (or ends) at thread priority `thread_priority`, at passive
    // level, with no raise kept and outside any handler.
    void reset(int thread_priority);

    // An event handler runs at the bridge's interrupt level and returns to
    // where the program was.  False when the raise stack is full.
    bool enter_handler();
    void leave_handler();

private:
    std::uint8_t irql_of(int level) const;
    void changed();

    Host& host_;
    int thread_ = 8;
    std::uint8_t irql_ = 0;
    std::vector<std::uint8_t> raises_;  // the IRQL before each raise
    bool in_handler_ = false;
};

}  // namespace tarnwick::kernelc
