// The simulated VME backplane: address decoding onto slave windows, master
// cycles (single, block, read-modify-write, address-only, interrupt
// acknowledge), arbitration and bus locking, the bus timer of the system
// controller, interrupt request lines with the acknowledge daisy chain,
// SYSFAIL and ACFAIL, and a cycle log.
//
// Masters, slave windows, interrupters and line drivers attach through the
// handle classes (master.h, slave_window.h, interrupter.h); the backplane
// must outlive every handle.  All operations are thread-safe and every cycle
// is atomic against every other.
//
// Time: durations are charged to the master that spent them and, unless
// turned off, to the clock (Clock::stall, which moves a virtual clock and
// busy-waits on a real one).  Waits for the bus are measured on the clock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/cycle_log.h"
#include "sim/vme/result.h"
#include "sim/vme/slave.h"
#include "sim/vme/subscription.h"
#include "sim/vme/types.h"

namespace tarnwick::sim::vme {

class Master;
class SlaveWindow;
class Interrupter;
class LineDriver;

class Backplane final : private platform::Clock::Listener {
public:
    struct Options {
        Nanoseconds bus_timeout = std::chrono::microseconds(64);
        Arbitration arbitration = Arbitration::Priority;
        bool charge_clock = true;  // stall the clock by the bus time masters use
        size_t log_capacity = 4096;
        bool log_enabled = true;
    };
    // With the bus timer off (a timeout of 0) an unanswered cycle still ends,
    // after this long, so that no master hangs.
    static constexpr Nanoseconds kNoTimerFallback = std::chrono::milliseconds(1);

    explicit Backplane(platform::Clock& clock) : Backplane(clock, Options{}) {}
    Backplane(platform::Clock& clock, Options options);
    ~Backplane() override;
    Backplane(const Backplane&) = delete;
    Backplane& operator=(const Backplane&) = delete;

    platform::Clock& clock() const { return clock_; }

    // System controller settings.
    void set_bus_timeout(Nanoseconds timeout);
    Nanoseconds bus_timeout() const;
    void set_arbitration(Arbitration mode);
    Arbitration arbitration() const;
    void set_charge_clock(bool on);

    // Faults injected for tests and the chassis tool: cycles into a range of
    // a space end with BERR from a slave that is not there, or go unanswered
    // until the bus timer ends them, whatever answers there otherwise.
    enum class FaultKind : uint8_t { BusError, NoAnswer };
    struct FaultRule {
        Space space = Space::A32;
        uint64_t first = 0;
        uint64_t last = 0;  // included
        FaultKind kind = FaultKind::BusError;
        uint64_t count = 0;  // cycles it ends; 0: until cleared
    };
    void inject_fault(const FaultRule& rule);
    void clear_faults();
    std::vector<FaultRule> faults() const;

    // Holds off every cycle, and so every slave call, until unlock_cycles():
    // for parts that change what slaves store into (the memory of a board
    // moving a page to a file of its own).  Recursive; no cycle may be run
    // while holding it on another thread's behalf.
    void lock_cycles() const { mutex_.lock(); }
    void unlock_cycles() const { mutex_.unlock(); }

    // Cycle log.
    void set_log_enabled(bool on);
    bool log_enabled() const;
    void set_log_capacity(size_t entries);
    std::vector<LogEntry> log() const;
    // Entries from sequence number `from` on (LogEntry::sequence), and how
    // many of them the ring lost already; next_log_sequence() is where the
    // next call starts to see only what is new.
    std::vector<LogEntry> log_since(uint64_t from, uint64_t& missed) const;
    uint64_t next_log_sequence() const;
    void clear_log();
    uint64_t log_overwritten() const;

    // Masters.
    std::string master_name(uint32_t id) const;
    std::optional<uint32_t> bus_owner() const;
    // Requests for the bus not granted yet, and how many of them have a
    // thread blocked waiting.
    int waiting_requests() const;
    int blocked_masters() const;

    // Interrupt request lines (bit n set: IRQn asserted, n = 1..7) and the
    // utility lines.
    uint8_t irq_lines() const;
    bool irq(int level) const { return level >= 1 && level <= 7 && (irq_lines() >> level & 1) != 0; }
    bool line(Line which) const;
    // Listeners run on some thread that changed the state, after the
    // backplane's lock is released, in the order of the changes; a listener
    // may use the backplane.  Destroying the subscription waits for a call
    // in progress on another thread (so never destroy one inside a slave
    // call, where the backplane's lock is held).
    Subscription on_irq(std::function<void(int level, bool asserted)> fn);
    Subscription on_line(std::function<void(Line line, bool asserted)> fn);

private:
    friend class Master;
    friend class RemoteMaster;
    friend class SlaveWindow;
    friend class Interrupter;
    friend class LineDriver;
    friend class Subscription;

    static constexpr uint32_t kNone = 0xFFFF'FFFF;
    static constexpr int64_t kNever = INT64_MAX;

    // -- state
    struct WindowRec {
        uint32_t id;
        Slave* slave;
        WindowPlacement placement;
        uint64_t last;
    };
    struct MasterRec {
        std::string name;
        bool attached = true;
        int level = 3;
        int slot = 0;
        BusRelease release = BusRelease::WhenDone;
        Nanoseconds wait_limit = kForever;
        uint64_t elapsed_ns = 0;
        uint64_t debt_ns = 0;
        int locks = 0;
        int64_t hold_until = kNever;
        bool requesting = false;
        bool wants_lock = false;
        bool timed_out = false;
        bool reserved = false;  // granted to a waiter that has not run its operation yet
        int64_t granted_at = 0;
        uint64_t request_seq = 0;
        int64_t deadline = kNever;
    };
    struct InterrupterRec {
        std::string name;
        bool attached = true;
        int slot = 0;
        Width width = Width::D8;
        InterruptRelease release = InterruptRelease::OnAcknowledge;
        std::array<bool, 8> pending{};
        std::array<uint32_t, 8> status_id{};
        bool rora_set = false;
        Space rora_space = Space::A32;
        uint64_t rora_base = 0;
        uint64_t rora_last = 0;
    };
    struct DriverRec {
        Line line;
        bool asserted = false;
        bool attached = true;
    };
    struct Event {
        enum class Kind : uint8_t { Irq, Line, Acknowledge, Grant };
        Kind kind;
        uint32_t source = 0;  // interrupter or master id
        int level = 0;
        bool state = false;
        Line line = Line::Sysfail;
        uint32_t value = 0;
    };
    struct SubRec {
        uint32_t id;
        Event::Kind kind;
        uint32_t source;  // kNone: every source
        std::function<void(const Event&)> fn;
    };

    // The bus lock: recursive so that slaves may change windows and lines
    // from inside a cycle; leaving the outermost level delivers events.
    class Guard {
    public:
        explicit Guard(const Backplane& bus) : bus_(const_cast<Backplane&>(bus)), lock_(bus.mutex_) { ++bus_.depth_; }
        ~Guard() {
            const bool outer = --bus_.depth_ == 0;
            lock_.unlock();
            if (outer) bus_.deliver();
        }
        std::unique_lock<std::recursive_mutex>& lock() { return lock_; }

    private:
        Backplane& bus_;
        std::unique_lock<std::recursive_mutex> lock_;
    };

    // -- clock listener
    std::optional<int64_t> next_deadline() override;
    void clock_changed(int64_t now) override;

    // -- events (backplane.cpp)
    void post(const Event& e);
    // Most lock scopes post nothing: only a flag is read on the way out.
    void deliver() {
        if (events_waiting_.load(std::memory_order_acquire)) deliver_events();
    }
    void deliver_events();
    uint32_t subscribe(Event::Kind kind, uint32_t source, std::function<void(const Event&)> fn);
    void unsubscribe(uint32_t id);

    // -- windows and cycles (bus_cycles.cpp)
    MapError map_window(uint32_t& id, Slave& slave, const WindowPlacement& placement);
    void unmap_window(uint32_t id);
    const WindowRec* decode(Space space, uint8_t am, uint64_t address) const;
    // True when an injected fault takes the cycle at `address`; `window` is
    // then the window its bus error comes from (null: nothing answers).
    bool faulted(Space space, uint64_t address, const WindowRec*& window) const;
    Result single(uint32_t m, Direction dir, uint8_t am, uint64_t address, std::span<std::byte> data);
    Result single_run(uint32_t m, Direction dir, uint8_t am, uint64_t address, unsigned cycle,
                      std::span<std::byte> data);
    // The part of a run served in one bus tenure by the slave's run call;
    // the bytes it moved (0: none, the caller goes on cycle by cycle).
    // `again`: only a place in the run stopped it (the window's end, a
    // release-on-access register), so after the next cycle it may go on.
    size_t fast_run(uint32_t m, Direction dir, uint8_t am, const AmInfo& info, uint64_t address, unsigned cycle,
                    std::span<std::byte> data, Result& total, bool& again);
    // The bytes of a run before its first cycle that touches a
    // release-on-access register.
    size_t before_release_register(Space space, uint64_t address, size_t n, unsigned cycle) const;
    Result block(uint32_t m, Direction dir, uint8_t am, Space xam_space, uint64_t address, Width beat,
                 std::span<std::byte> data);
    Result read_modify_write(uint32_t m, uint8_t am, uint64_t address, unsigned size,
                             const std::function<std::optional<uint64_t>(uint64_t)>& modify);
    Result address_only(uint32_t m, uint8_t am, uint64_t address);
    Result illegal(uint32_t m, CycleKind kind, uint8_t am, uint64_t address, Direction dir, size_t size);
    Nanoseconds timer_value() const;
    void record(const LogEntry& e);
    void release_on_access(Space space, uint64_t address, uint64_t size);
    // Runs one operation: acquire the bus, body, end the tenure, charge time.
    template <class Body>
    Result run(uint32_t m, Body&& body);

    // -- arbitration (arbiter.cpp)
    uint32_t attach_master(std::string name);
    void detach_master(uint32_t m);
    // Waits up to `limit` (machine time) for the bus.  `now` receives the
    // clock read when the bus was had without waiting (the caller may reuse
    // it), or stays empty.
    bool acquire(Guard& g, uint32_t m, Nanoseconds limit, Nanoseconds& waited, std::optional<int64_t>* now = nullptr);
    // After an operation: a master that holds no lock gives the bus back
    // when it releases when done, or when another master asks.
    void end_tenure(uint32_t m) {
        MasterRec& r = masters_[m];
        r.reserved = false;
        if (owner_ != m || r.locks > 0) return;
        if (r.release == BusRelease::WhenDone || requesters_ > 0) {
            owner_ = kNone;
            if (requesters_ > 0) settle(clock_.interrupt_time());
            if (waiters_ > 0) changed_.notify_all();
        }
    }
    void settle(int64_t now);
    void grant(uint32_t m, int64_t now);
    uint32_t pick_requester() const;
    bool lock_bus(uint32_t m, Nanoseconds timeout);
    void unlock_bus(uint32_t m, bool all);
    bool request_lock(uint32_t m);
    void cancel_request(uint32_t m);
    bool owns(uint32_t m) const;
    int lock_depth(uint32_t m) const;
    bool hog(uint32_t m, Nanoseconds duration, Nanoseconds timeout);
    // Bus time used by a master: its own count, and the clock's debt when
    // time is charged to the clock.
    void charge(uint32_t m, uint64_t ns) {
        MasterRec& r = masters_[m];
        r.elapsed_ns += ns;
        if (options_.charge_clock) r.debt_ns += ns;
    }
    // Whole microseconds of debt the caller stalls the clock by once it has
    // released the lock; only the outermost level may move the clock.
    uint32_t take_stall(uint32_t m) {
        if (depth_ != 1) return 0;
        MasterRec& r = masters_[m];
        if (r.debt_ns < 1000) return 0;
        const uint64_t us = r.debt_ns / 1000;
        r.debt_ns %= 1000;
        return static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX));
    }

    // -- interrupts and lines (interrupts.cpp)
    uint32_t attach_interrupter(std::string name, int slot, Width width, InterruptRelease release);
    void detach_interrupter(uint32_t id);
    bool request_interrupt(uint32_t id, int level, uint32_t status_id);
    void withdraw_interrupt(uint32_t id, int level);
    bool interrupt_pending(uint32_t id, int level) const;
    void set_rora_register(uint32_t id, Space space, uint64_t base, uint64_t size);
    void recompute_irq();
    Result acknowledge(uint32_t m, int level, Width width);
    uint32_t attach_driver(Line line);
    void detach_driver(uint32_t id);
    void drive(uint32_t id, bool asserted);
    bool driver_asserted(uint32_t id) const;
    void recompute_lines();

    platform::Clock& clock_;
    mutable std::recursive_mutex mutex_;
    mutable int depth_ = 0;                // nesting of Guard on the holding thread
    std::condition_variable_any changed_;  // bus ownership or requests changed
    bool in_cycle_ = false;
    int waiters_ = 0;

    Options options_;
    CycleLog log_;

    std::array<std::vector<WindowRec>, kSpaceCount> windows_;
    uint32_t next_window_ = 1;
    // Injected faults (decode consults them, and counts them down, under
    // the lock) and the window their bus errors come from.
    mutable std::vector<FaultRule> faults_;
    mutable WindowRec fault_window_{};

    std::vector<MasterRec> masters_;
    uint32_t owner_ = kNone;
    int requesters_ = 0;
    uint64_t request_seq_ = 0;
    int last_level_ = 3;

    std::vector<InterrupterRec> interrupters_;
    int rora_count_ = 0;
    uint8_t irq_state_ = 0;
    std::vector<DriverRec> drivers_;
    std::array<bool, kLineCount> line_state_{};

    // Events wait here until the outermost lock holder delivers them.
    std::mutex events_mutex_;
    std::deque<Event> events_;
    std::atomic<bool> events_waiting_{false};  // lets the common case skip delivery
    std::mutex subs_mutex_;
    std::vector<SubRec> subs_;
    uint32_t next_sub_ = 1;
    std::mutex delivery_mutex_;  // held while listeners run
};

}  // namespace tarnwick::sim::vme
