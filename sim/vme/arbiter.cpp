// Bus ownership: requests, the arbiter's choice, release when done or on
// request, locks held across operations and hogs that end in machine time.
#include <algorithm>

#include "sim/vme/backplane.h"

namespace tarnwick::sim::vme {

namespace {
constexpr int64_t kNeverTime = INT64_MAX;

// Converts a duration to a deadline in clock units of 100 ns. Rounding up means a deadline never
// comes early: 250 ns becomes (250 + 99) / 100 = 3 units. A sum that would overflow is clamped to
// kNeverTime.
int64_t units_after(int64_t now, Nanoseconds d) {
    if (d == kForever) return kNeverTime;
    const int64_t units = (d.count() + 99) / 100;
    return units >= kNeverTime - now ? kNeverTime : now + units;
}
}  // namespace

// The index into masters_ is the master's handle. Detaching keeps the record in place, so the
// handles of other masters stay valid.
uint32_t Backplane::attach_master(std::string name) {
    Guard g(*this);
    masters_.push_back(MasterRec{});
    masters_.back().name = std::move(name);
    return static_cast<uint32_t>(masters_.size() - 1);
}

// Withdraws a pending request and gives up the bus whatever the lock depth, then lets settle()
// pass it on. Blocked masters are woken so that they see the new state.
void Backplane::detach_master(uint32_t m) {
    Guard g(*this);
    MasterRec& r = masters_[m];
    if (r.requesting) {
        r.requesting = false;
        --requesters_;
    }
    if (owner_ == m) {
        r.locks = 0;
        r.hold_until = kNever;
        r.reserved = false;
        owner_ = kNone;
    }
    r.attached = false;
    settle(clock_.interrupt_time());
    if (waiters_ > 0) changed_.notify_all();
}

uint32_t Backplane::pick_requester() const {
    uint32_t best = kNone;
    int best_rank = 0;
    for (uint32_t i = 0; i < masters_.size(); ++i) {
        const MasterRec& r = masters_[i];
        if (!r.requesting) continue;
        // Lower rank wins.  Priority: level 3 first.  Round robin: the level
        // below the one granted last comes first, that level itself last.
        const int rank =
            options_.arbitration == Arbitration::Priority ? 3 - r.level : (last_level_ - r.level - 1 + 8) % 4;
        // Within a level the grant daisy chain reaches the lowest slot
        // first; masters in the same slot go in request order.
        const MasterRec* b = best == kNone ? nullptr : &masters_[best];
        if (b == nullptr || rank < best_rank ||
            (rank == best_rank && (r.slot < b->slot || (r.slot == b->slot && r.request_seq < b->request_seq)))) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

// Makes m the owner and closes its request. A request for a lock becomes lock depth 1 and is
// announced by an event, since its caller may not be waiting. Otherwise the bus is reserved: the
// waiting thread has yet to wake, and without the mark settle() would treat the new owner as
// parked and take the bus away.
void Backplane::grant(uint32_t m, int64_t now) {
    MasterRec& r = masters_[m];
    if (r.requesting) {
        r.requesting = false;
        --requesters_;
    }
    owner_ = m;
    last_level_ = r.level;
    r.granted_at = now;
    if (r.wants_lock) {
        r.wants_lock = false;
        r.locks = 1;
        post(Event{Event::Kind::Grant, m});
    } else {
        r.reserved = true;
    }
}

void Backplane::settle(int64_t now) {
    if (owner_ != kNone && !in_cycle_) {
        MasterRec& o = masters_[owner_];
        if (o.hold_until <= now) {
            o.hold_until = kNever;
            o.locks = 0;
            owner_ = kNone;
        } else if (o.locks == 0 && !o.reserved && (o.release == BusRelease::WhenDone || requesters_ > 0)) {
            owner_ = kNone;  // a parked owner gives way
        }
    }
    if (requesters_ > 0) {
        for (MasterRec& r : masters_) {
            if (r.requesting && r.deadline <= now) {
                r.requesting = false;
                r.wants_lock = false;
                r.timed_out = true;
                --requesters_;
            }
        }
    }
    if (owner_ == kNone && requesters_ > 0) grant(pick_requester(), clock_.interrupt_time());
}

bool Backplane::acquire(Guard& g, uint32_t m, Nanoseconds limit, Nanoseconds& waited, std::optional<int64_t>* now_out) {
    // The owner (parked or locked) runs at once, without reading the clock.
    if (owner_ == m) {
        masters_[m].reserved = false;
        return true;
    }
    const int64_t start = clock_.interrupt_time();
    settle(start);
    if (owner_ == m) {
        masters_[m].reserved = false;
        return true;
    }
    if (owner_ == kNone && requesters_ == 0) {
        grant(m, start);
        masters_[m].reserved = false;
        if (now_out != nullptr) *now_out = start;
        return true;
    }
    const int64_t deadline = units_after(start, limit);
    {
        // A lock asked for earlier without waiting stays the same request.
        MasterRec& r = masters_[m];
        if (!r.requesting) {
            r.requesting = true;
            r.request_seq = request_seq_++;
            ++requesters_;
        }
        r.timed_out = false;
        r.deadline = deadline;
    }
    settle(start);
    for (;;) {
        const int64_t now = clock_.interrupt_time();
        if (owner_ == m) {
            masters_[m].reserved = false;
            waited = Nanoseconds{(masters_[m].granted_at - start) * 100};
            return true;
        }
        MasterRec& r = masters_[m];
        if (!r.requesting || now >= deadline) {
            if (r.requesting) {
                r.requesting = false;
                --requesters_;
            }
            r.timed_out = false;
            waited = Nanoseconds{(std::min(now, deadline) - start) * 100};
            settle(now);
            return false;
        }
        ++waiters_;
        const int saved = depth_;
        depth_ = 0;
        if (clock_.is_virtual()) {
            changed_.wait(g.lock());
        } else {
            int64_t until = deadline;
            if (owner_ != kNone) until = std::min(until, masters_[owner_].hold_until);
            if (until == kNever)
                changed_.wait(g.lock());
            else
                changed_.wait_for(g.lock(), std::chrono::nanoseconds(std::max<int64_t>(until - now, 1) * 100));
        }
        depth_ = saved;
        --waiters_;
        settle(clock_.interrupt_time());
    }
}

bool Backplane::lock_bus(uint32_t m, Nanoseconds timeout) {
    Guard g(*this);
    if (in_cycle_) return false;  // a slave cannot wait for the bus it is answering on
    Nanoseconds waited{0};
    if (!acquire(g, m, timeout, waited)) return false;
    // Only the first level announces a grant. If grant() already turned an earlier lock request
    // into depth 1, its event has been posted and this call adds a second level.
    if (masters_[m].locks++ == 0) post(Event{Event::Kind::Grant, m});
    return true;
}

// Does nothing if m no longer owns the bus, for example after its hog ran out. Each lock needs its
// own unlock unless all is set.
void Backplane::unlock_bus(uint32_t m, bool all) {
    Guard g(*this);
    MasterRec& r = masters_[m];
    if (owner_ != m || r.locks == 0) return;
    r.locks = all ? 0 : r.locks - 1;
    if (r.locks > 0) return;
    // Clears the hog's end time so that it cannot cut short a later tenure.
    r.hold_until = kNever;
    end_tenure(m);
}

// Never blocks. True means the lock is held now; false means the request stays queued without a
// deadline and a Grant event follows when it succeeds.
bool Backplane::request_lock(uint32_t m) {
    Guard g(*this);
    MasterRec& r = masters_[m];
    settle(clock_.interrupt_time());
    if (owner_ == m) {
        if (r.locks++ == 0) post(Event{Event::Kind::Grant, m});
        return true;
    }
    if (r.requesting) {
        r.wants_lock = true;
        return false;
    }
    if (owner_ == kNone && requesters_ == 0) {
        // Must be set before grant(), which otherwise would only reserve the bus instead of
        // locking it.
        r.wants_lock = true;
        grant(m, clock_.interrupt_time());
        return true;
    }
    r.requesting = true;
    r.wants_lock = true;
    r.timed_out = false;
    r.deadline = kNever;
    r.request_seq = request_seq_++;
    ++requesters_;
    settle(clock_.interrupt_time());
    return owner_ == m;
}

// Affects a pending request only; a lock already granted has to be returned with unlock_bus(). A
// thread blocked in acquire() on this request fails when it next wakes.
void Backplane::cancel_request(uint32_t m) {
    Guard g(*this);
    MasterRec& r = masters_[m];
    if (!r.requesting) return;
    r.requesting = false;
    r.wants_lock = false;
    --requesters_;
    settle(clock_.interrupt_time());
}

bool Backplane::owns(uint32_t m) const {
    Guard g(*this);
    // A query must settle too, or it could report an owner whose hold has already ended.
    const_cast<Backplane*>(this)->settle(clock_.interrupt_time());
    return owner_ == m;
}

int Backplane::lock_depth(uint32_t m) const {
    Guard g(*this);
    const_cast<Backplane*>(this)->settle(clock_.interrupt_time());
    return owner_ == m ? masters_[m].locks : 0;
}

// Counts requests as last settled, including those of request_lock() that no thread is waiting on.
int Backplane::waiting_requests() const {
    Guard g(*this);
    return requesters_;
}

// Counts threads asleep in acquire(), so it can be lower than waiting_requests().
int Backplane::blocked_masters() const {
    Guard g(*this);
    return waiters_;
}

std::optional<uint32_t> Backplane::bus_owner() const {
    Guard g(*this);
    const_cast<Backplane*>(this)->settle(clock_.interrupt_time());
    if (owner_ == kNone) return std::nullopt;
    return owner_;
}

// Takes a lock that ends by itself. The duration runs from the moment the bus is obtained, not
// from the call, and 1 ms becomes 10000 units. unlock_bus() can end it sooner.
bool Backplane::hog(uint32_t m, Nanoseconds duration, Nanoseconds timeout) {
    Guard g(*this);
    if (in_cycle_) return false;
    Nanoseconds waited{0};
    if (!acquire(g, m, timeout, waited)) return false;
    MasterRec& r = masters_[m];
    if (r.locks++ == 0) post(Event{Event::Kind::Grant, m});
    r.hold_until = units_after(clock_.interrupt_time(), duration);
    return true;
}

}  // namespace tarnwick::sim::vme
