#pragma once
// Event files ("\H\..."): each open registers a handler of its own in the
// handler registry (or, for event 17, runs the core's drift-free timer), and
// turns occurrences into completed reads of 20-byte event records.
//
//   open   registers the handler (or starts the timer); with W waits for
//          the first occurrence and fails the open without one;
//   read   completes with the next occurrence ("OK") or the timeout ("TO");
//          stays pending meanwhile and can be cancelled;
//   write  one byte on a file opened with R rearms the source;
//   close  removes the handler or stops the timer and cancels every read.
//
// The handler only records the occurrence and queues the file's DPC; all
// completion work runs in that DPC.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "driver/dispatch/dispatch.h"
#include "driver/events/event_record.h"
#include "driver/events/handler_registry.h"
#include "driver/grammar/request.h"
#include "platform/irp.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::events {

inline constexpr std::int32_t kTimerEvent = 17;
// A high limit of -1 makes the timer periodic; any other fires once.
inline constexpr std::int32_t kTimerPeriodic = -1;

class EventFiles final : public dispatch::KindFiles {
public:
    // post: hands the service a "post thread message" request (thread,
    // message, first and second parameter); may be empty.
    using PostMessage =
        std::function<bool(std::uint32_t thread, std::uint32_t message, std::uint32_t first, std::uint64_t second)>;

    EventFiles(driver::Driver& driver, HandlerRegistry& registry, PostMessage post);
    ~EventFiles();
    EventFiles(const EventFiles&) = delete;
    EventFiles& operator=(const EventFiles&) = delete;

    bool open(grammar::Request& record, const dispatch::Opener& opener) override;
    // The wait of a W open for the first occurrence, after the open; false
    // when none came in time.
    bool after_open(grammar::Request& record) override;
    void close(grammar::Request& record) override;
    // Pending until the event or the timeout.
    platform::NTSTATUS read(grammar::Request& record, platform::Irp& irp, std::int64_t offset,
                            std::span<std::byte> data) override;
    // One byte: the rearm (the offset does not matter).
    platform::NTSTATUS write(grammar::Request& record, platform::Irp& irp, std::int64_t offset,
                             std::span<std::byte> data) override;

    // Event files open now, and reads of them waiting for an occurrence
    // (tests wait for a read to pend before they make its event happen).
    std::size_t open_files() const;
    std::size_t pending_reads() const;
    // Reads completed with an occurrence so far (a test raises the next one
    // only after the last was delivered, or the two would share a record).
    std::uint64_t delivered_reads() const { return delivered_.load(); }

private:
    struct File;
    struct PendingRead;

    static void on_occurrence(std::uint32_t vector, std::uint8_t bus_error, void* context);
    void event_work(File& f);
    void timer_expired(File& f);
    void arm_timer(File& f);
    void read_timed_out(PendingRead& r);
    EventRecord snapshot(const File& f, std::uint16_t status);
    void complete_read(PendingRead& r, std::uint16_t status);
    void teardown(File& f);
    std::shared_ptr<File> find(const void* file_object) const;

    driver::Driver& driver_;
    HandlerRegistry& registry_;
    PostMessage post_;
    mutable std::mutex files_mutex_;
    std::atomic<std::uint64_t> delivered_{0};
    std::unordered_map<const void*, std::shared_ptr<File>> files_;
};

}  // namespace tarnwick::events
