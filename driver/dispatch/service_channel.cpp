#include "driver/dispatch/service_channel.h"

#include <algorithm>
#include <random>

#include "platform/irql.h"
#include "platform/le_fields.h"

namespace tarnwick::dispatch {

using namespace platform;

// Shared by the lists, the cancel routine and a Handout, so it outlives its removal from any one
// of them. The flags and the reply change only under the channel's mutex_.
struct ServiceChannel::Entry {
    Entry(Dispatcher& dispatcher) : reply_event(dispatcher, EventType::Notification) {}
    std::uint32_t sequence = 0;
    std::uint32_t cookie = 0;
    std::shared_ptr<Irp> irp;
    // Tells wait_for_request that a cancel ran before the entry was queued, so that it isn't
    // queued at all.
    bool cancelled = false;
    bool awaiting_reply = false;
    Event reply_event;
    std::vector<std::byte> reply;
};

ServiceChannel::ServiceChannel(Kernel& kernel)
    : kernel_(kernel), semaphore_(kernel.dispatcher(), 0, kServiceQueueLimit), cookie_key_(std::random_device{}()) {}

ServiceChannel::~ServiceChannel() { shutdown(); }

NTSTATUS ServiceChannel::wait_for_request(Irp& irp) {
    auto entry = std::make_shared<Entry>(kernel_.dispatcher());
    entry->irp = irp.shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= static_cast<std::size_t>(kServiceQueueLimit)) {
            irp.complete(STATUS_INSUFFICIENT_RESOURCES);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        entry->sequence = next_sequence_++;
        if (next_sequence_ == 0) next_sequence_ = 1;
        // Unpredictable to other processes, distinct per entry.
        entry->cookie = (entry->sequence * 0x9E3779B1u) ^ cookie_key_;
        listened_ = true;
    }
    std::span<std::byte> buffer = irp.system_buffer.first(kServiceRequestSize);
    std::fill(buffer.begin(), buffer.end(), std::byte{0});
    put_le32(buffer, 4, entry->sequence);

    // The cancel routine is set before the entry can be handed out, and the
    // entry enters the queue together with its count, so a cancel at any
    // moment removes the entry and its count together.
    irp.mark_pending();
    irp.set_cancel_routine([this, entry](DeviceObject*, Irp& cancelled) { cancel(entry, cancelled); });
    {
        std::lock_guard lock(mutex_);
        if (!entry->cancelled) {
            queue_.push_back(entry);
            semaphore_.release(1);
        }
    }
    // A cancel that came before the routine was set.
    if (irp.cancelled() && irp.set_cancel_routine(nullptr)) cancel(entry, irp);
    return STATUS_PENDING;
}

// The entry may be queued, already popped by take, or not queued yet. Only the first case has a
// count to settle.
void ServiceChannel::cancel(const std::shared_ptr<Entry>& entry, Irp& irp) {
    {
        std::lock_guard lock(mutex_);
        entry->cancelled = true;
        const auto it = std::find(queue_.begin(), queue_.end(), entry);
        if (it != queue_.end()) {
            queue_.erase(it);
            // Its count goes with it.  When hand-outs on their way hold every
            // count, one of them owes this entry's and waits again.
            if (semaphore_.wait(Timeout::relative(0)) != STATUS_SUCCESS) ++debt_;
        }
    }
    irp.complete(STATUS_CANCELLED, 0);
}

std::optional<ServiceChannel::Handout> ServiceChannel::take(Timeout timeout) {
    {
        std::lock_guard lock(mutex_);
        if (!listened_) return std::nullopt;
    }
    // One deadline for the whole hand-out, however often it waits.
    Timeout deadline = timeout;
    if (timeout.is_relative() && !timeout.is_poll())
        deadline = Timeout::absolute(kernel_.clock().system_time() + timeout.value());
    for (;;) {
        if (semaphore_.wait(deadline) != STATUS_SUCCESS) return std::nullopt;
        // One count, one entry (or one count owed for a cancelled entry).
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex_);
            if (debt_ > 0) {
                --debt_;
            } else if (!queue_.empty()) {
                std::shared_ptr<Entry> first = queue_.front();
                queue_.pop_front();
                // An empty routine: a cancel owns the request now, and it
                // took this count's entry.
                if (first->irp->set_cancel_routine(nullptr)) entry = std::move(first);
            }
        }
        if (entry) {
            put_le32(entry->irp->system_buffer, 0, entry->cookie);
            return Handout(*this, std::move(entry));
        }
        if (timeout.is_poll()) return std::nullopt;
    }
}

ServiceChannel::Handout::Handout(ServiceChannel& channel, std::shared_ptr<Entry> entry)
    : channel_(&channel), entry_(std::move(entry)) {}

ServiceChannel::Handout::Handout(Handout&& other) noexcept
    : channel_(other.channel_), entry_(std::move(other.entry_)), sent_(other.sent_) {
    // Keeps the moved-from object's destructor from completing the request a second time.
    other.sent_ = true;
}

ServiceChannel::Handout::~Handout() {
    if (!sent_ && entry_) send();
}

std::span<std::byte> ServiceChannel::Handout::buffer() { return entry_->irp->system_buffer.first(kServiceRequestSize); }
std::uint32_t ServiceChannel::Handout::sequence() const { return entry_->sequence; }
std::uint32_t ServiceChannel::Handout::cookie() const { return entry_->cookie; }

// Completes the IRP unconditionally, so call it once per hand-out; the buffer must not be touched
// afterwards.
void ServiceChannel::Handout::send() {
    sent_ = true;
    entry_->irp->complete(STATUS_SUCCESS, kServiceRequestSize);
}

NTSTATUS ServiceChannel::Handout::send_and_wait(std::vector<std::byte>& reply) {
    {
        std::lock_guard lock(channel_->mutex_);
        entry_->awaiting_reply = true;
        // Registered before send(), since the service may answer as soon as the IRP completes and
        // deliver_reply searches only this list.
        channel_->replying_.push_back(entry_);
    }
    send();
    const NTSTATUS waited = entry_->reply_event.wait(Timeout::relative(kServiceWaitUnits));
    // Runs after a timeout too, so a late reply finds no entry and is refused.
    channel_->finish_reply_wait(entry_);
    if (waited != STATUS_SUCCESS) return STATUS_INSUFFICIENT_RESOURCES;
    std::lock_guard lock(channel_->mutex_);
    reply = std::move(entry_->reply);
    return STATUS_SUCCESS;
}

void ServiceChannel::finish_reply_wait(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    entry->awaiting_reply = false;
    replying_.remove(entry);
}

NTSTATUS ServiceChannel::deliver_reply(std::span<const std::byte> input) {
    if (input.size() < kServiceReplyMinimum) return STATUS_INVALID_PARAMETER;
    const std::uint32_t cookie = get_le32(input, 0);
    const std::uint32_t sequence = get_le32(input, 4);
    std::lock_guard lock(mutex_);
    for (const auto& entry : replying_) {
        if (entry->awaiting_reply && entry->cookie == cookie && entry->sequence == sequence) {
            entry->reply.assign(input.begin(), input.end());
            entry->awaiting_reply = false;
            entry->reply_event.set();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

bool ServiceChannel::post_thread_message(std::uint32_t thread, std::uint32_t message, std::uint32_t first,
                                         std::uint64_t second) {
    std::optional<Handout> h = take(Timeout::relative(0));
    if (!h) return false;
    std::span<std::byte> b = h->buffer();
    put_le32(b, 8, kServicePostMessage);
    put_le32(b, 12, thread);
    put_le32(b, 16, message);
    put_le32(b, 20, first);
    put_le32(b, 24, static_cast<std::uint32_t>(second));
    put_le32(b, 28, static_cast<std::uint32_t>(second >> 32));
    h->send();
    return true;
}

bool ServiceChannel::wake() {
    std::optional<Handout> h = take(Timeout::relative(0));
    if (!h) return false;
    put_le32(h->buffer(), 8, kServiceWake);
    h->send();
    return true;
}

void ServiceChannel::shutdown() {
    std::list<std::shared_ptr<Entry>> waiting;
    {
        std::lock_guard lock(mutex_);
        // From here a cancel no longer finds these entries in queue_ and settles no count for
        // them, so the loop below takes one count for each.
        waiting.swap(queue_);
        for (const auto& e : replying_) e->reply_event.set();
        // A later load hands nothing out until a service listens again.
        listened_ = false;
    }
    for (const auto& e : waiting) {
        if (semaphore_.wait(Timeout::relative(0)) != STATUS_SUCCESS) {
            std::lock_guard lock(mutex_);
            ++debt_;
        }
        if (!e->irp->set_cancel_routine(nullptr)) continue;  // a cancel completes it
        e->irp->complete(STATUS_CANCELLED, 0);
    }
}

bool ServiceChannel::listened() const {
    std::lock_guard lock(mutex_);
    return listened_;
}

std::int32_t ServiceChannel::available() const {
    std::lock_guard lock(mutex_);
    // Can be negative for a moment: with the count at 0 and one debt unpaid it gives -1, until the
    // hand-out that owes it runs.
    return semaphore_.read_state() - debt_;
}

std::size_t ServiceChannel::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace tarnwick::dispatch
