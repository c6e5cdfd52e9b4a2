#pragma once
// The service channel: the assistant's service keeps requests (device control
// 80002008h with a 1048-byte output buffer) pending on the main device; when
// the driver needs user-mode work done (post a window message, wake the window
// program, file operations) it takes one of them, fills it in as a service
// request and completes it, and may wait for the service's reply.
//
// Service request: bytes 0-3 the entry's cookie, 4-7 its sequence number,
// 8-11 the command, then the command's fields.  A reply names the entry by
// cookie and sequence number (at least those 8 bytes).
//
// The semaphore counts entries that a hand-out may take; an entry and its
// count enter the queue together, and a cancel takes its entry's count back
// (or, when hand-outs on their way hold every count, records that one of them
// owes it), so a hand-out never takes an entry whose count was another's.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/event.h"
#include "platform/irp.h"
#include "platform/kernel.h"
#include "platform/semaphore.h"

namespace tarnwick::dispatch {

inline constexpr std::uint32_t kServiceRequestSize = 1048;
inline constexpr std::uint32_t kServiceReplyMinimum = 8;
inline constexpr std::int32_t kServiceQueueLimit = 1000;
// Hand-outs and reply waits give up after 10 seconds.
inline constexpr std::int64_t kServiceWaitUnits = 10 * 10'000'000LL;

enum ServiceCommand : std::uint32_t {
    kServiceOpen = 1,
    kServiceClose = 2,
    kServiceWrite = 3,
    kServiceRead = 4,
    kServicePostMessage = 5,
    kServiceWake = 6,
};

class ServiceChannel {
public:
    struct Entry;

    // A service request taken from the queue: fill buffer() from byte 8 on,
    // then send() (or send_and_wait()).  Dropping it unsent completes the
    // request with only its cookie and sequence number and command 0.
    class Handout {
    public:
        Handout(Handout&&) noexcept;
        Handout& operator=(Handout&&) = delete;
        ~Handout();
        std::span<std::byte> buffer();
        std::uint32_t sequence() const;
        std::uint32_t cookie() const;
        // Completes the service's request with all 1048 bytes.
        void send();
        // Sends, then waits for the reply (10 seconds per wait); the reply's
        // bytes, or STATUS_INSUFFICIENT_RESOURCES after the limit.
        platform::NTSTATUS send_and_wait(std::vector<std::byte>& reply);

    private:
        friend class ServiceChannel;
        Handout(ServiceChannel& channel, std::shared_ptr<Entry> entry);
        ServiceChannel* channel_;
        std::shared_ptr<Entry> entry_;
        bool sent_ = false;
    };

    explicit ServiceChannel(platform::Kernel& kernel);
    ~ServiceChannel();
    ServiceChannel(const ServiceChannel&) = delete;
    ServiceChannel& operator=(const ServiceChannel&) = delete;

    // Device control 80002008h with output 1048: queues the request pending
    // (STATUS_PENDING), or refuses it when the queue is full.
    platform::NTSTATUS wait_for_request(platform::Irp& irp);
    // Device control 80002008h with output 0: a reply for a hand-out that
    // waits for one; anything else is STATUS_INVALID_PARAMETER.
    platform::NTSTATUS deliver_reply(std::span<const std::byte> input);

    // Takes a waiting service request: none before a service has listened
    // since load, or when none arrives within `timeout` (a zero timeout is the
    // only one allowed at DISPATCH_LEVEL).
    std::optional<Handout> take(platform::Timeout timeout);

    // The two requests the driver sends without waiting for a reply; they
    // take a request only when one is waiting at once.
    bool post_thread_message(std::uint32_t thread, std::uint32_t message, std::uint32_t first, std::uint64_t second);
    bool wake();

    // Completes every queued request (driver shutdown).
    void shutdown();

    bool listened() const;
    std::size_t queued() const;
    // Requests a hand-out could take now: the semaphore's count less what
    // hand-outs on their way owe for cancelled entries (for checks that the
    // count stays true).
    std::int32_t available() const;

private:
    void cancel(const std::shared_ptr<Entry>& entry, platform::Irp& irp);
    void finish_reply_wait(const std::shared_ptr<Entry>& entry);

    platform::Kernel& kernel_;
    platform::Semaphore semaphore_;
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Entry>> queue_;     // waiting for a hand-out
    std::list<std::shared_ptr<Entry>> replying_;  // handed out, waiting for a reply
    // Counts taken by hand-outs for entries a cancel removed meanwhile.
    std::int32_t debt_ = 0;
    std::uint32_t next_sequence_ = 1;
    std::uint32_t cookie_key_;
    bool listened_ = false;
};

}  // namespace tarnwick::dispatch
