#include "driver/programs/console.h"

#include <algorithm>
#include <cstring>

#include "driver/load/driver.h"

namespace tarnwick::programs {

using namespace platform;

void complete_at(const std::shared_ptr<Irp>& irp, const FilePosition& at, NTSTATUS status, std::uint64_t moved) {
    if (NT_SUCCESS(status) && at.synchronous && at.file) at.file->current_byte_offset = at.offset + std::int64_t(moved);
    irp->complete(status, moved);
}

struct Console::Request {
    std::shared_ptr<Irp> irp;
    FilePosition at;
    std::span<std::byte> buffer;  // a read's destination, a write's bytes
    std::size_t moved = 0;        // filled (read) or taken into the input (write)
    bool cancellable = false;     // a cancel routine was set
    bool cancelled = false;       // inside the synchronised call
};

// Requests to complete once the synchronised call is left.
struct Console::Completions {
    struct Item {
        std::shared_ptr<Request> request;
        NTSTATUS status;
        std::uint64_t information;
    };
    std::vector<Item> items;

    void add(std::shared_ptr<Request> r, NTSTATUS status, std::uint64_t information) {
        items.push_back({std::move(r), status, information});
    }
    ~Completions() {
        for (Item& i : items) {
            Request& r = *i.request;
            // A cancel already on its way completes the request itself.
            if (r.cancellable && !r.irp->set_cancel_routine({})) continue;
            complete_at(r.irp, r.at, i.status, i.information);
        }
    }
};

Console::Console(driver::Driver& driver)
    : driver_(driver),
      input_arrived_(driver.kernel().dispatcher(), EventType::Notification),
      read_arrived_(driver.kernel().dispatcher(), EventType::Notification) {}

Console::~Console() { close(); }

// ---- the client's side

bool Console::pend(const std::shared_ptr<Request>& r, bool is_read) {
    // A cancelled write whose bytes were partly taken reports them;
    // everything else was not transferred.
    const auto cancel = [is_read](Irp& irp, std::uint64_t moved) {
        if (!is_read && moved > 0)
            irp.complete(STATUS_SUCCESS, moved);
        else
            irp.complete(STATUS_CANCELLED);
    };
    Irp& irp = *r->irp;
    irp.mark_pending();
    std::weak_ptr<Request> weak = r;
    irp.set_cancel_routine([this, weak, cancel](DeviceObject*, Irp& cancelled) {
        std::uint64_t moved = 0;
        if (auto held = weak.lock()) {
            driver_.synchronised([&] {
                held->cancelled = true;
                remove(held);
            });
            moved = held->moved;
        }
        cancel(cancelled, moved);
    });
    r->cancellable = true;
    // A cancel that came before the routine was set finds none: take it back.
    if (irp.cancelled() && irp.set_cancel_routine({})) {
        cancel(irp, r->moved);
        return false;
    }
    return true;
}

NTSTATUS Console::read(Irp& irp, const FilePosition& at, std::span<std::byte> data) {
    if (data.empty()) {
        irp.complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    auto r = std::make_shared<Request>();
    r->irp = irp.shared_from_this();
    r->at = at;
    r->buffer = data;
    // Output waiting in the ring goes to this read (the ring holds bytes
    // only while no read is queued).  A full read, or one of a program that
    // has ended, completes now: at the end of file when it got nothing.  So
    // does one that got output while the program waits for input: that
    // output is its prompt, which the client may need before it answers.
    const auto settled = [&]() -> NTSTATUS {
        fill_from_ring(*r);
        if (r->moved == data.size()) return STATUS_SUCCESS;
        if (!running_) return r->moved > 0 ? STATUS_SUCCESS : STATUS_END_OF_FILE;
        if (r->moved > 0 && waiting_input_) return STATUS_SUCCESS;
        return STATUS_PENDING;
    };
    const NTSTATUS now = driver_.synchronised(settled);
    if (now != STATUS_PENDING) {
        complete_at(r->irp, at, now, r->moved);
        return now;
    }
    if (!pend(r, true)) return STATUS_PENDING;
    NTSTATUS later = STATUS_PENDING;
    driver_.synchronised([&] {
        if (r->cancelled) return;
        later = settled();
        if (later == STATUS_PENDING) reads_.push_back(r);
    });
    if (later != STATUS_PENDING) {
        Completions done;
        done.add(r, later, r->moved);
    }
    read_arrived_.set();
    return STATUS_PENDING;
}

NTSTATUS Console::write(Irp& irp, const FilePosition& at, std::span<std::byte> data) {
    auto r = std::make_shared<Request>();
    r->irp = irp.shared_from_this();
    r->at = at;
    r->buffer = data;
    NTSTATUS now = STATUS_PENDING;
    driver_.synchronised([&] {
        if (!running_) {
            now = STATUS_INSUFFICIENT_RESOURCES;
            return;
        }
        if (writes_.empty()) take_input(*r);  // input stays in order
        if (r->moved == data.size()) now = STATUS_SUCCESS;
    });
    if (now != STATUS_PENDING) {
        if (NT_SUCCESS(now)) input_arrived_.set();
        complete_at(r->irp, at, now, NT_SUCCESS(now) ? r->moved : 0);
        return now;
    }
    if (!pend(r, false)) return STATUS_PENDING;
    bool finished = false;
    driver_.synchronised([&] {
        if (r->cancelled) return;
        if (!running_) {
            finished = true;
            return;
        }
        if (writes_.empty()) take_input(*r);
        if (r->moved == r->buffer.size())
            finished = true;
        else
            writes_.push_back(r);
    });
    if (finished) {
        Completions done;
        if (r->moved > 0)
            done.add(r, STATUS_SUCCESS, r->moved);
        else
            done.add(r, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    input_arrived_.set();
    return STATUS_PENDING;
}

// ---- queues (inside the synchronised call)

void Console::remove(const std::shared_ptr<Request>& r) {
    std::erase(reads_, r);
    std::erase(writes_, r);
}

// As much of the ring as fits into one read.
void Console::fill_from_ring(Request& r) {
    while (ring_read_ != ring_write_ && r.moved < r.buffer.size()) {
        const std::size_t contiguous = ring_write_ > ring_read_ ? ring_write_ - ring_read_ : kRingSize - ring_read_;
        const std::size_t n = std::min(contiguous, r.buffer.size() - r.moved);
        std::memcpy(r.buffer.data() + r.moved, ring_.data() + ring_read_, n);
        r.moved += n;
        ring_read_ = (ring_read_ + n) % kRingSize;
    }
}

// Ring bytes into pending reads, oldest first; full reads complete.
void Console::deliver_ring(Completions& done) {
    while (ring_read_ != ring_write_ && !reads_.empty()) {
        Request& head = *reads_.front();
        fill_from_ring(head);
        if (head.moved == head.buffer.size()) {
            done.add(reads_.front(), STATUS_SUCCESS, head.moved);
            reads_.pop_front();
        }
    }
}

// Program output: the ring first, then straight into pending reads, the
// rest into the ring.  Returns the bytes accepted.
std::size_t Console::deliver(std::span<const std::uint8_t> bytes, Completions& done) {
    deliver_ring(done);
    std::size_t accepted = 0;
    if (ring_read_ == ring_write_) {
        while (accepted < bytes.size() && !reads_.empty()) {
            Request& head = *reads_.front();
            const std::size_t n = std::min(bytes.size() - accepted, head.buffer.size() - head.moved);
            std::memcpy(head.buffer.data() + head.moved, bytes.data() + accepted, n);
            head.moved += n;
            accepted += n;
            if (head.moved == head.buffer.size()) {
                done.add(reads_.front(), STATUS_SUCCESS, head.moved);
                reads_.pop_front();
            }
        }
    }
    while (accepted < bytes.size() && (ring_write_ + 1) % kRingSize != ring_read_) {
        ring_[ring_write_] = bytes[accepted++];
        ring_write_ = (ring_write_ + 1) % kRingSize;
    }
    return accepted;
}

void Console::complete_partial_reads(Completions& done) {
    while (!reads_.empty() && reads_.front()->moved > 0) {
        done.add(reads_.front(), STATUS_SUCCESS, reads_.front()->moved);
        reads_.pop_front();
    }
}

// Takes as much of a write as the input buffer has room for.
void Console::take_input(Request& w) {
    if (input_at_ > 0 && input_at_ == input_.size()) {
        input_.clear();
        input_at_ = 0;
    }
    const std::size_t held = input_.size() - input_at_;
    const std::size_t n = std::min(kInputRoom - held, w.buffer.size() - w.moved);
    if (n == 0) return;
    if (input_at_ > 0 && input_.size() + n > kInputRoom) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_at_));
        input_at_ = 0;
    }
    const auto* from = reinterpret_cast<const std::uint8_t*>(w.buffer.data()) + w.moved;
    input_.insert(input_.end(), from, from + n);
    w.moved += n;
}

// Room was made: pending writes move in, in order; those fully in complete.
void Console::refill_input(Completions& done) {
    while (!writes_.empty()) {
        Request& head = *writes_.front();
        take_input(head);
        if (head.moved < head.buffer.size()) return;
        done.add(writes_.front(), STATUS_SUCCESS, head.moved);
        writes_.pop_front();
    }
}

// ---- the program's side

int Console::put(std::span<const std::uint8_t> bytes) {
    std::size_t accepted = 0;
    for (;;) {
        read_arrived_.reset();
        bool wait = false;
        {
            Completions done;
            driver_.synchronised([&] {
                accepted += deliver(bytes.subspan(accepted), done);
                wait = accepted < bytes.size() && wait_output_ != 0;
            });
        }
        if (accepted == bytes.size() || !wait || stopping()) break;
        read_arrived_.wait();
    }
    return accepted > 0 || bytes.empty() ? static_cast<int>(accepted) : -1;
}

int Console::get() {
    for (;;) {
        input_arrived_.reset();
        int c = -1;
        bool wait = false;
        {
            Completions done;
            driver_.synchronised([&] {
                complete_partial_reads(done);
                if (input_at_ < input_.size()) {
                    c = input_[input_at_++];
                    refill_input(done);
                } else {
                    wait = wait_input_ != 0 && !stopping();
                }
                waiting_input_ = wait;
            });
        }
        if (!wait) return c;
        input_arrived_.wait();
    }
}

void Console::flush_output() {
    Completions done;
    driver_.synchronised([&] {
        deliver_ring(done);
        complete_partial_reads(done);
    });
}

void Console::discard_input() {
    Completions done;
    driver_.synchronised([&] {
        input_.clear();
        input_at_ = 0;
        for (auto& w : writes_) done.add(w, STATUS_SUCCESS, w->buffer.size());
        writes_.clear();
    });
}

void Console::set_wait_options(int wait_input, int wait_output) {
    driver_.synchronised([&] {
        wait_input_ = wait_input;
        wait_output_ = wait_output;
    });
}

void Console::state(int& in_avail, int& out_room, int& ring_bytes) {
    driver_.synchronised([&] {
        const std::size_t held = input_.size() - input_at_;
        in_avail = held > 0 || !writes_.empty() ? static_cast<int>(held) : -1;
        out_room = reads_.empty() ? -1 : static_cast<int>(reads_.front()->buffer.size() - reads_.front()->moved);
        ring_bytes = static_cast<int>((ring_write_ + kRingSize - ring_read_) % kRingSize);
    });
}

// ---- the run's boundaries

void Console::run_starting() {
    stop_ = false;
    driver_.synchronised([&] { running_ = true; });
}

void Console::run_ended() {
    Completions done;
    driver_.synchronised([&] {
        running_ = false;
        deliver_ring(done);
        for (auto& r : reads_) done.add(r, STATUS_SUCCESS, r->moved);
        reads_.clear();
        for (auto& w : writes_) {
            if (w->moved > 0)
                done.add(w, STATUS_SUCCESS, w->moved);
            else
                done.add(w, STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        writes_.clear();
    });
}

void Console::wake() {
    driver_.synchronised([&] {
        stop_ = true;
        waiting_input_ = false;
    });
    input_arrived_.set();
    read_arrived_.set();
}

void Console::close() {
    wake();
    Completions done;
    driver_.synchronised([&] {
        running_ = false;
        for (auto& r : reads_) done.add(r, STATUS_CANCELLED, 0);
        reads_.clear();
        for (auto& w : writes_) done.add(w, STATUS_CANCELLED, 0);
        writes_.clear();
    });
}

std::size_t Console::ring_bytes() const {
    return driver_.synchronised([&] { return (ring_write_ + kRingSize - ring_read_) % kRingSize; });
}

std::size_t Console::pending_reads() const {
    return driver_.synchronised([&] { return reads_.size(); });
}

}  // namespace tarnwick::programs
