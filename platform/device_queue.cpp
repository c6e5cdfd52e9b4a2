#include "platform/device_queue.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/irp.h"
#include "platform/irql.h"

namespace tarnwick::platform {

DeviceQueue::~DeviceQueue() {
    std::deque<Queued> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    for (Queued& q : left) {
        if (!q.cancelable || q.irp->set_cancel_routine(nullptr)) q.irp->complete(STATUS_CANCELLED, 0);
    }
}

void DeviceQueue::start_packet(Irp& irp, bool cancelable) {
    irp.mark_pending();
    std::shared_ptr<Irp> packet = irp.shared_from_this();
    {
        std::unique_lock lock(mutex_);
        if (busy_) {
            queue_.push_back({packet, cancelable});
            if (!cancelable) return;
            irp.set_cancel_routine([this](DeviceObject*, Irp& cancelled) { cancel_queued(cancelled); });
            // A cancel that came before the routine was set: take the routine back
            // and complete here.  If cancel() took it first, its routine does.
            if (irp.cancelled() && irp.set_cancel_routine(nullptr)) {
                std::erase_if(queue_, [&](const Queued& q) { return q.irp.get() == &irp; });
                lock.unlock();
                irp.complete(STATUS_CANCELLED, 0);
            }
            return;
        }
        busy_ = true;
        current_ = packet;
    }
    run_start_loop(std::move(packet));
}

std::shared_ptr<Irp> DeviceQueue::pop_next_locked() {
    while (!queue_.empty()) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        // An empty routine on a cancelable packet: a cancel owns it now.
        if (!next.cancelable || next.irp->set_cancel_routine(nullptr)) return next.irp;
    }
    return nullptr;
}

void DeviceQueue::start_next_packet() {
    std::shared_ptr<Irp> next;
    {
        std::lock_guard lock(mutex_);
        if (in_start_routine_) {
            // One start routine at a time: the running loop starts the next.
            next_requested_ = true;
            return;
        }
        next = pop_next_locked();
        current_ = next;
        busy_ = next != nullptr;
        if (!next) return;
    }
    run_start_loop(std::move(next));
}

void DeviceQueue::run_start_loop(std::shared_ptr<Irp> irp) {
    DriverObject& driver = device_.driver();
    while (irp) {
        {
            std::lock_guard lock(mutex_);
            in_start_routine_ = true;
            next_requested_ = false;
        }
        bool refused = false;
        if (driver.start_io) {
            IrqlEntryScope dispatch(std::max(current_irql(), DISPATCH_LEVEL));
            driver.start_io(device_, *irp);
        } else {
            irql_fault("packet started on a device whose driver has no start routine");
            irp->complete(STATUS_INVALID_DEVICE_REQUEST, 0);
            refused = true;
        }
        std::lock_guard lock(mutex_);
        in_start_routine_ = false;
        if (!next_requested_ && !refused) return;  // the current packet is still in progress
        irp = pop_next_locked();
        current_ = irp;
        busy_ = irp != nullptr;
    }
}

void DeviceQueue::cancel_queued(Irp& irp) {
    std::shared_ptr<Irp> keep = irp.shared_from_this();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(queue_, [&](const Queued& q) { return q.irp.get() == &irp; });
    }
    irp.complete(STATUS_CANCELLED, 0);
}

Irp* DeviceQueue::current_irp() const {
    std::lock_guard lock(mutex_);
    return current_.get();
}

bool DeviceQueue::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::size_t DeviceQueue::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace tarnwick::platform
