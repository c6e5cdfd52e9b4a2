#include "driver/events/event_files.h"

#include <algorithm>
#include <list>
#include <new>
#include <utility>
#include <vector>

#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "platform/dpc.h"
#include "platform/event.h"
#include "platform/irql.h"
#include "platform/spinlock.h"
#include "platform/timer.h"

namespace tarnwick::events {

using namespace platform;
using grammar::EventPart;
using grammar::Request;

struct EventFiles::PendingRead {
    File* file = nullptr;
    std::shared_ptr<Irp> irp;
    std::shared_ptr<FileObject> file_object;
    std::span<std::byte> buffer;
    std::int64_t offset = 0;
    std::uint32_t length = 0;  // at most 20
    bool completed = false;    // under the file's lock
    // The timer goes first when the read is freed, then its DPC.
    std::unique_ptr<Dpc> dpc;
    std::unique_ptr<Timer> timer;
};

struct EventFiles::File {
    EventFiles* owner = nullptr;
    EventPart part;
    bool synchronous = false;
    HandlerHandle handle = 0;
    // Written by the handler (holding the interrupt lock) or the timer DPC,
    // read inside the synchronised call.
    std::uint32_t count = 0;
    std::uint32_t information = 0;
    std::int64_t timestamp = 0;
    std::unique_ptr<Event> opened;  // wait on open
    std::int64_t wait_until = 0;    // its end, fixed at the open
    std::unique_ptr<Dpc> event_dpc;
    std::int64_t start_time = 0;
    std::unique_ptr<Dpc> timer_dpc;
    std::unique_ptr<Timer> timer;
    // Guards the reads, the closing flag and the timer's re-arming.
    SpinLock lock;
    std::list<std::shared_ptr<PendingRead>> reads;
    bool closing = false;
    // A file with manual rearm: an occurrence that found no read waiting.
    // Its source stays off until the rearm, which follows the delivery, so
    // no later occurrence could complete a read: the next read takes it.
    bool kept = false;
};

EventFiles::EventFiles(driver::Driver& driver, HandlerRegistry& registry, PostMessage post)
    : driver_(driver), registry_(registry), post_(std::move(post)) {}

EventFiles::~EventFiles() {
    std::unordered_map<const void*, std::shared_ptr<File>> left;
    {
        std::lock_guard lock(files_mutex_);
        left.swap(files_);
    }
    for (auto& [key, f] : left) teardown(*f);
}

std::size_t EventFiles::open_files() const {
    std::lock_guard lock(files_mutex_);
    return files_.size();
}

std::size_t EventFiles::pending_reads() const {
    std::lock_guard lock(files_mutex_);
    std::size_t n = 0;
    for (const auto& [object, f] : files_) {
        SpinLockGuard guard(f->lock);
        for (const auto& r : f->reads) n += r->completed ? 0 : 1;
    }
    return n;
}

std::shared_ptr<EventFiles::File> EventFiles::find(const void* file_object) const {
    std::lock_guard lock(files_mutex_);
    auto it = files_.find(file_object);
    return it == files_.end() ? nullptr : it->second;
}

bool EventFiles::open(Request& record, const dispatch::Opener&) {
    const EventPart* part = record.event();
    if (part == nullptr) return false;
    Clock& clock = driver_.kernel().clock();
    // The wait on open ends at a time fixed before anything can occur.
    const std::int64_t wait_until = clock.system_time() + std::max<std::int32_t>(part->timeout, 0);

    auto f = std::make_shared<File>();
    File* raw = f.get();
    f->owner = this;
    f->part = *part;
    f->synchronous = record.synchronous;
    f->opened = std::make_unique<Event>(driver_.kernel().dispatcher(), EventType::Notification);
    f->event_dpc =
        std::make_unique<Dpc>(driver_.kernel().dpcs(), [this, raw](Dpc&, void*, void*, void*) { event_work(*raw); });
    {
        std::lock_guard lock(files_mutex_);
        files_[record.file_object] = f;
    }
    auto refuse = [&] {
        {
            std::lock_guard lock(files_mutex_);
            files_.erase(record.file_object);
        }
        teardown(*f);
        return false;
    };

    if (f->part.event == kTimerEvent) {
        // A period below one unit would never advance the due time.
        if (f->part.low_limit < 1) return refuse();
        f->timer_dpc = std::make_unique<Dpc>(driver_.kernel().dpcs(),
                                             [this, raw](Dpc&, void*, void*, void*) { timer_expired(*raw); });
        f->timer = std::make_unique<Timer>(driver_.kernel().dispatcher());
        f->start_time = clock.system_time();
        SpinLockGuard guard(f->lock);
        arm_timer(*f);
    } else {
        KernelIntHandler h;
        h.vme_level = f->part.event;
        h.signature = kKernelInterruptSignature;
        h.low_iack = static_cast<std::uint32_t>(f->part.low_limit);
        h.high_iack = f->part.high_limit;
        h.context = raw;
        h.kernel_isr_handler = &EventFiles::on_occurrence;
        h.manual_rearm = f->part.manual_rearm ? 1 : kRearmNone;
        if (!NT_SUCCESS(registry_.add(h, f->handle))) return refuse();
    }

    f->wait_until = wait_until;
    return true;
}

bool EventFiles::after_open(Request& record) {
    // Runs after the open, outside the dispatch's open lock, so other opens
    // go on meanwhile; a false return makes the dispatch close the file.
    const std::shared_ptr<File> f = find(record.file_object);
    if (!f) return false;
    if (!f->part.wait_on_open) return true;
    (void)f->opened->wait(Timeout::absolute(f->wait_until));
    return driver_.synchronised([&] { return f->count; }) != 0;
}

void EventFiles::arm_timer(File& f) {
    // With f.lock held.  The due time is the next whole interval after the
    // start, so the ticks do not drift however late a DPC runs; it is always
    // in the future, also after the system time went back.
    const std::int64_t interval = f.part.low_limit;
    const std::int64_t elapsed = driver_.kernel().clock().system_time() - f.start_time;
    const std::int64_t due = f.start_time + (elapsed / interval + 1) * interval;
    f.timer->set(Timeout::absolute(due), 0, f.timer_dpc.get());
}

void EventFiles::timer_expired(File& f) {
    driver_.synchronised([&] {
        f.timestamp = driver_.kernel().clock().interrupt_time();
        ++f.count;
        f.information = 0;
    });
    event_work(f);
    if (f.part.high_limit != kTimerPeriodic) return;
    SpinLockGuard guard(f.lock);
    if (!f.closing) arm_timer(f);
}

void EventFiles::on_occurrence(std::uint32_t vector, std::uint8_t bus_error, void* context) {
    File& f = *static_cast<File*>(context);
    f.timestamp = f.owner->driver_.kernel().clock().interrupt_time();
    ++f.count;
    f.information = bus_error != 0 ? kInformationBusError : vector;
    IrqlGuard at_least_dispatch(DISPATCH_LEVEL);
    f.event_dpc->queue();
}

EventRecord EventFiles::snapshot(const File& f, std::uint16_t status) {
    EventRecord r;
    r.status = status;
    r.event = static_cast<std::uint16_t>(f.part.event);
    driver_.synchronised([&] {
        r.number_of_events = f.count;
        r.information = f.information;
        r.timestamp = f.timestamp;
    });
    return r;
}

void EventFiles::event_work(File& f) {
    f.opened->set();
    if (f.part.window_message_given && post_) {
        const std::uint32_t information = driver_.synchronised([&] { return f.information; });
        post_(f.part.message_thread, f.part.window_message, information == kInformationBusError ? 1 : 0, information);
    }
    // One occurrence completes at most one read: the first live one (a
    // read whose cancel is under way is not).
    std::vector<std::shared_ptr<PendingRead>> done;
    for (;;) {
        std::shared_ptr<PendingRead> live;
        {
            SpinLockGuard guard(f.lock);
            while (!f.reads.empty() && !live) {
                std::shared_ptr<PendingRead> r = std::move(f.reads.front());
                f.reads.pop_front();
                if (!r->completed) {
                    r->completed = true;
                    live = r;
                }
                done.push_back(std::move(r));
            }
            if (!live) {
                if (f.part.manual_rearm) f.kept = true;
                break;
            }
        }
        live->timer->cancel();
        if (live->irp->set_cancel_routine({})) {
            complete_read(*live, kStatusOk);
            break;
        }
    }
    // Freed outside the lock: freeing waits for a timeout DPC that runs now.
}

void EventFiles::complete_read(PendingRead& r, std::uint16_t status) {
    const std::array<std::uint8_t, kEventRecordSize> bytes = snapshot(*r.file, status).encode();
    if (r.length > 0 && r.buffer.size() < r.length) {
        r.irp->complete(STATUS_NOT_LOCKED);
        return;
    }
    std::transform(bytes.begin(), bytes.begin() + r.length, r.buffer.begin(),
                   [](std::uint8_t b) { return static_cast<std::byte>(b); });
    if (r.file->synchronous && r.file_object) r.file_object->current_byte_offset = r.offset + r.length;
    if (status == kStatusOk) delivered_.fetch_add(1);
    r.irp->complete(STATUS_SUCCESS, r.length);
}

void EventFiles::read_timed_out(PendingRead& r) {
    bool mine = false;
    {
        SpinLockGuard guard(r.file->lock);
        mine = !r.completed;
        r.completed = true;
    }
    // The record stays listed until the next occurrence or the close.
    if (mine && r.irp->set_cancel_routine({})) complete_read(r, kStatusTimedOut);
}

NTSTATUS EventFiles::read(Request& record, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    std::shared_ptr<File> f = find(record.file_object);
    if (!f) {
        irp.complete(STATUS_CANCELLED);
        return STATUS_CANCELLED;
    }
    std::shared_ptr<PendingRead> r;
    try {
        r = std::make_shared<PendingRead>();
        if (f->part.timeout >= 1) {
            r->dpc = std::make_unique<Dpc>(driver_.kernel().dpcs(),
                                           [this, raw = r.get()](Dpc&, void*, void*, void*) { read_timed_out(*raw); });
            r->timer = std::make_unique<Timer>(driver_.kernel().dispatcher());
        }
    } catch (const std::bad_alloc&) {
        irp.complete(STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    r->file = f.get();
    r->irp = irp.shared_from_this();
    r->file_object = irp.current_location().file_object;
    r->offset = offset;
    r->length = std::min<std::uint32_t>(irp.current_location().read_write.length, kEventRecordSize);
    r->buffer = data;

    if (f->part.timeout < 1) {
        complete_read(*r, kStatusTimedOut);
        return STATUS_SUCCESS;
    }

    irp.mark_pending();
    std::weak_ptr<PendingRead> weak = r;
    irp.set_cancel_routine([weak](DeviceObject*, Irp& cancelled) {
        if (auto held = weak.lock()) {
            held->timer->cancel();
            SpinLockGuard guard(held->file->lock);
            held->completed = true;
        }
        cancelled.complete(STATUS_CANCELLED);
    });
    // A cancel that came before the routine was set finds none: take it back.
    if (irp.cancelled() && irp.set_cancel_routine({})) {
        irp.complete(STATUS_CANCELLED);
        return STATUS_PENDING;
    }

    std::vector<std::shared_ptr<PendingRead>> pruned;
    bool closing = false;
    bool take_kept = false;
    {
        SpinLockGuard guard(f->lock);
        closing = f->closing;
        take_kept = !closing && std::exchange(f->kept, false);
        if (!closing && !take_kept) {
            // Finished reads need not wait for the next occurrence to go.
            for (auto it = f->reads.begin(); it != f->reads.end();) {
                if ((*it)->completed) {
                    pruned.push_back(std::move(*it));
                    it = f->reads.erase(it);
                } else {
                    ++it;
                }
            }
            f->reads.push_back(r);
            r->timer->set(Timeout::relative(f->part.timeout), 0, r->dpc.get());
        }
    }
    // A read on a file being closed never waits.
    if (closing && irp.set_cancel_routine({})) irp.complete(STATUS_CANCELLED);
    if (take_kept) {
        if (irp.set_cancel_routine({})) {
            complete_read(*r, kStatusOk);
        } else {
            SpinLockGuard guard(f->lock);  // cancelled meanwhile: the next read takes it
            f->kept = true;
        }
    }
    return STATUS_PENDING;
}

NTSTATUS EventFiles::write(Request& record, Irp& irp, std::int64_t, std::span<std::byte> data) {
    std::shared_ptr<File> f = find(record.file_object);
    const bool rearm = f && f->part.manual_rearm && irp.current_location().read_write.length == 1 && data.size() == 1;
    if (!rearm) {
        irp.complete(STATUS_ACCESS_DENIED);
        return STATUS_ACCESS_DENIED;
    }
    driver_.vendor_ops().Vendor_Rearm_Source(driver_.vendor_context(), static_cast<unsigned>(f->part.event));
    irp.complete(STATUS_SUCCESS, 1);
    return STATUS_SUCCESS;
}

void EventFiles::close(Request& record) {
    std::shared_ptr<File> f;
    {
        std::lock_guard lock(files_mutex_);
        auto it = files_.find(record.file_object);
        if (it == files_.end()) return;
        f = std::move(it->second);
        files_.erase(it);
    }
    teardown(*f);
}

void EventFiles::teardown(File& f) {
    {
        SpinLockGuard guard(f.lock);
        f.closing = true;
        if (f.timer) f.timer->cancel();
    }
    // After the removal the handler is not called again.
    registry_.remove(f.handle);
    f.handle = 0;
    f.timer_dpc.reset();  // waits for a timer DPC that runs now
    f.timer.reset();
    if (f.event_dpc) f.event_dpc->remove();
    f.event_dpc.reset();

    std::list<std::shared_ptr<PendingRead>> reads;
    std::vector<std::shared_ptr<PendingRead>> live;
    {
        SpinLockGuard guard(f.lock);
        reads.swap(f.reads);
        for (auto& r : reads)
            if (!r->completed) {
                r->completed = true;
                live.push_back(r);
            }
    }
    for (auto& r : live) {
        r->timer->cancel();
        // A read whose cancel is on its way is completed by its cancel.
        if (r->irp->set_cancel_routine({})) r->irp->complete(STATUS_CANCELLED);
    }
}

}  // namespace tarnwick::events
