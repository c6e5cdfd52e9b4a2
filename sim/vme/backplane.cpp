// The backplane's core: settings, the cycle log, the lock and the delivery
// of events to listeners.
#include "sim/vme/backplane.h"

#include <algorithm>

namespace tarnwick::sim::vme {

namespace {
// The backplane whose events this thread is delivering now (events raised
// by a listener are picked up by that outer loop, never delivered nested).
thread_local const Backplane* t_delivering = nullptr;
}  // namespace

Backplane::Backplane(platform::Clock& clock, Options options)
    : clock_(clock), options_(options), log_(options.log_capacity) {
    // Registered last, once the members are built: from here on the clock may call next_deadline()
    // and clock_changed(), which use the lock and the master table.
    clock_.add_listener(this);
}

Backplane::~Backplane() { clock_.remove_listener(this); }

void Backplane::set_bus_timeout(Nanoseconds timeout) {
    Guard g(*this);
    // A negative timeout is stored as 0, which turns the bus timer off; timer_value() then ends an
    // unanswered cycle after 1 ms instead.
    options_.bus_timeout = timeout < Nanoseconds{0} ? Nanoseconds{0} : timeout;
}

Nanoseconds Backplane::bus_timeout() const {
    Guard g(*this);
    return options_.bus_timeout;
}

// Takes no lock of its own: the cycle bodies that call it run inside the Guard held by run().
Nanoseconds Backplane::timer_value() const {
    return options_.bus_timeout == Nanoseconds{0} ? kNoTimerFallback : options_.bus_timeout;
}

void Backplane::set_arbitration(Arbitration mode) {
    Guard g(*this);
    options_.arbitration = mode;
}

Arbitration Backplane::arbitration() const {
    Guard g(*this);
    return options_.arbitration;
}

void Backplane::set_charge_clock(bool on) {
    Guard g(*this);
    // Affects later charges only. Debt a master has already gathered is still turned into a stall
    // by take_stall().
    options_.charge_clock = on;
}

void Backplane::set_log_enabled(bool on) {
    Guard g(*this);
    options_.log_enabled = on;
}

bool Backplane::log_enabled() const {
    Guard g(*this);
    return options_.log_enabled;
}

void Backplane::set_log_capacity(size_t entries) {
    Guard g(*this);
    log_.set_capacity(entries);
}

std::vector<LogEntry> Backplane::log() const {
    Guard g(*this);
    return log_.entries();
}

std::vector<LogEntry> Backplane::log_since(uint64_t from, uint64_t& missed) const {
    Guard g(*this);
    return log_.entries_since(from, missed);
}

uint64_t Backplane::next_log_sequence() const {
    Guard g(*this);
    return log_.next_sequence();
}

void Backplane::clear_log() {
    Guard g(*this);
    log_.clear();
}

uint64_t Backplane::log_overwritten() const {
    Guard g(*this);
    return log_.overwritten();
}

void Backplane::record(const LogEntry& e) {
    if (options_.log_enabled) log_.record(e);
}

std::string Backplane::master_name(uint32_t id) const {
    Guard g(*this);
    // An id past the table yields an empty name rather than an error.
    return id < masters_.size() ? masters_[id].name : std::string();
}

// ---- events

void Backplane::post(const Event& e) {
    // Queue and flag change under one mutex, so deliver_events() cannot clear the flag between the
    // push and the store and leave an event unnoticed.
    std::lock_guard lock(events_mutex_);
    events_.push_back(e);
    events_waiting_.store(true, std::memory_order_release);
}

void Backplane::deliver_events() {
    // An event posted by another thread is delivered by that thread.
    if (t_delivering == this) return;
    for (;;) {
        {
            std::unique_lock delivery(delivery_mutex_, std::try_to_lock);
            if (!delivery.owns_lock()) return;  // the thread delivering looks again after it stops
            const Backplane* outer = t_delivering;
            t_delivering = this;
            for (;;) {
                Event e;
                {
                    std::lock_guard lock(events_mutex_);
                    if (events_.empty()) {
                        events_waiting_.store(false, std::memory_order_release);
                        break;
                    }
                    e = events_.front();
                    events_.pop_front();
                }
                std::vector<uint32_t> ids;
                {
                    std::lock_guard lock(subs_mutex_);
                    for (const SubRec& s : subs_)
                        if (s.kind == e.kind && (s.source == kNone || s.source == e.source)) ids.push_back(s.id);
                }
                for (uint32_t id : ids) {
                    std::function<void(const Event&)> fn;
                    {
                        std::lock_guard lock(subs_mutex_);
                        auto it = std::find_if(subs_.begin(), subs_.end(), [&](const SubRec& s) { return s.id == id; });
                        if (it == subs_.end()) continue;  // removed by an earlier listener
                        fn = it->fn;
                    }
                    fn(e);
                }
            }
            t_delivering = outer;
        }
        std::lock_guard lock(events_mutex_);
        if (events_.empty()) return;
    }
}

uint32_t Backplane::subscribe(Event::Kind kind, uint32_t source, std::function<void(const Event&)> fn) {
    std::lock_guard lock(subs_mutex_);
    const uint32_t id = next_sub_++;
    subs_.push_back(SubRec{id, kind, source, std::move(fn)});
    return id;
}

void Backplane::unsubscribe(uint32_t id) {
    std::unique_lock<std::mutex> delivery;
    if (t_delivering != this) delivery = std::unique_lock(delivery_mutex_);  // wait for a call in progress
    std::lock_guard lock(subs_mutex_);
    std::erase_if(subs_, [&](const SubRec& s) { return s.id == id; });
}

Subscription Backplane::on_irq(std::function<void(int, bool)> fn) {
    return Subscription(
        this, subscribe(Event::Kind::Irq, kNone, [fn = std::move(fn)](const Event& e) { fn(e.level, e.state); }));
}

Subscription Backplane::on_line(std::function<void(Line, bool)> fn) {
    return Subscription(
        this, subscribe(Event::Kind::Line, kNone, [fn = std::move(fn)](const Event& e) { fn(e.line, e.state); }));
}

void Subscription::reset() {
    // The pointer is cleared before the call, so a second reset() does nothing.
    if (bus_ != nullptr) std::exchange(bus_, nullptr)->unsubscribe(id_);
}

// ---- clock listener

std::optional<int64_t> Backplane::next_deadline() {
    Guard g(*this);
    // The earliest moment at which time alone can change the bus: the owner's hold ends or a
    // request runs out. With a hold until 500 and requests due at 300 and 900 the answer is 300;
    // with none of these it is empty.
    int64_t next = kNever;
    if (owner_ != kNone) next = std::min(next, masters_[owner_].hold_until);
    if (requesters_ > 0)
        for (const MasterRec& r : masters_)
            if (r.requesting) next = std::min(next, r.deadline);
    if (next == kNever) return std::nullopt;
    return next;
}

void Backplane::clock_changed(int64_t now) {
    Guard g(*this);
    settle(now);
    // Waiters are woken on a clock change even if settle() granted nothing, because their waits
    // are measured on this clock.
    if (waiters_ > 0) changed_.notify_all();
}

}  // namespace tarnwick::sim::vme
