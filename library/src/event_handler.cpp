// Event handler objects: an event file read by a reader thread that keeps
// a read pending at all times, and a caller thread that hands each record
// to the application's function in order (rearming the event after it when
// the name asks for that).  Closing cancels the pending read, lets the
// function's last call finish and only then returns.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/chassis.h"
#include "library/src/event_handler.h"
#include "library/src/library_thread.h"
#include "library/src/names.h"
#include "platform/le_fields.h"

namespace tarnwick::library {
namespace {

constexpr std::size_t kRecordSize = 20;
// Records waiting for the function; beyond that the reader waits, and the
// driver meanwhile counts occurrences without a read (the next record's
// count shows them).
constexpr std::size_t kQueueLimit = 256;
constexpr std::uint16_t kOk = 'O' | ('K' << 8);
constexpr std::uint16_t kNoEvent = 0xFFFF;
// The abnormal call of a failed rearm: the write failed, or was short.
constexpr std::uint32_t kRearmFailed = 2;
constexpr std::uint32_t kRearmShort = 3;

struct Read {
    ssize_t length = 0;  // bytes, or -1
    int error = 0;
    std::array<std::byte, kRecordSize> record{};
};

// Whether the event file's name asks for a rearm after each call: an R or
// r anywhere in its last component.
bool rearms(const std::filesystem::path& path) {
    const std::string last = path.filename().string();
    return last.find_first_of("Rr") != std::string::npos;
}

}  // namespace

// Every handler open now, so that the library's end can stop their threads.
struct HandlerList {
    std::mutex mutex;
    std::set<tarnwick_event_handler*> open;
    bool stopping = false;
};

HandlerList& handlers() {
    static HandlerList* h = new HandlerList;
    return *h;
}

}  // namespace tarnwick::library

using namespace tarnwick::library;
namespace platform = tarnwick::platform;

struct tarnwick_event_handler {
    platform::UniqueFd file;
    tarnwick_event_function function = nullptr;
    std::uintptr_t user_value = 0;
    bool rearm = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Read> reads;
    bool closing = false;             // Close was called, or the library ends
    bool released_by_thread = false;  // Close came from the function itself
    LibraryThread reader;
    LibraryThread caller;

    // The threads stop: the reader before its next read, the caller after
    // the function's current call.
    void request_close(bool by_own_thread = false) {
        {
            std::lock_guard lock(mutex);
            closing = true;
            released_by_thread = released_by_thread || by_own_thread;
        }
        changed.notify_all();
    }
    void read_loop();
    void call_loop();
    bool deliver(const Read& r);
    void finish();
};

void tarnwick_event_handler::read_loop() {
    for (;;) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return closing || reads.size() < kQueueLimit; });
            if (closing) return;
        }
        Read r;
        r.length = cancellable_pread(file.get(), r.record.data(), r.record.size(), 0);
        r.error = r.length < 0 ? errno : 0;
        const bool dead = r.length <= 0;
        {
            std::lock_guard lock(mutex);
            reads.push_back(r);
        }
        changed.notify_all();
        // A failed read (or an end of file, which an event file never gives
        // otherwise) would fail again at once: the file is finished with.
        if (dead) return;
    }
}

bool tarnwick_event_handler::deliver(const Read& r) {
    if (r.length < 0) return function(true, kNoEvent, 0, static_cast<std::uint32_t>(r.error), 0, 0, user_value);
    if (r.length != static_cast<ssize_t>(kRecordSize)) return function(true, kNoEvent, 0, 0, 0, 0, user_value);
    const std::span<const std::byte> b(r.record);
    const auto status = static_cast<std::uint16_t>(platform::get_le(b, 0, 2));
    const std::uint64_t timestamp = platform::get_le(b, 12, 8);
    const bool go = function(
        status != kOk, static_cast<std::uint16_t>(platform::get_le(b, 2, 2)),
        static_cast<std::uint32_t>(platform::get_le(b, 4, 4)), static_cast<std::uint32_t>(platform::get_le(b, 8, 4)),
        static_cast<std::uint32_t>(timestamp), static_cast<std::uint32_t>(timestamp >> 32), user_value);
    if (!go || !rearm) return go;
    const std::byte rearm_byte{0};
    ssize_t n;
    do n = ::pwrite(file.get(), &rearm_byte, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return function(true, kNoEvent, 0, static_cast<std::uint32_t>(errno), kRearmFailed, 0, user_value);
    if (n != 1) function(true, kNoEvent, 0, 0, kRearmShort, 0, user_value);  // its answer does not count
    return true;
}

void tarnwick_event_handler::call_loop() {
    raise_thread_priority();
    for (;;) {
        Read r;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return closing || !reads.empty(); });
            if (closing) break;
            r = reads.front();
            reads.pop_front();
        }
        changed.notify_all();
        if (!deliver(r) || r.length <= 0) break;
    }
    finish();
}

// The caller thread's end: no call of the function can follow.
void tarnwick_event_handler::finish() {
    request_close();
    reader.cancel_and_join();
    file.reset();
    bool release = false;
    {
        std::lock_guard lock(mutex);
        release = released_by_thread;
    }
    if (release) {
        {
            std::lock_guard lock(handlers().mutex);
            handlers().open.erase(this);
        }
        caller.detach();
        delete this;
    }
}

extern "C" struct tarnwick_event_handler* Open_Interrupts_And_Events_Handler(const char* name,
                                                                             tarnwick_event_function function,
                                                                             uintptr_t user_value) {
    return guarded<tarnwick_event_handler*>(nullptr, [&]() -> tarnwick_event_handler* {
        if (!name || !function) return failed<tarnwick_event_handler*>(nullptr, EINVAL);
        const Settings settings = current_settings();
        std::filesystem::path path;
        if (const int error = resolve_name(name, settings, bare_name_root(settings.local_root), path))
            return failed<tarnwick_event_handler*>(nullptr, error);
        auto h = std::make_unique<tarnwick_event_handler>();
        h->file.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!h->file) return nullptr;
        h->function = function;
        h->user_value = user_value;
        h->rearm = rearms(path);
        {
            std::lock_guard lock(handlers().mutex);
            if (handlers().stopping) return failed<tarnwick_event_handler*>(nullptr, ESHUTDOWN);
            handlers().open.insert(h.get());
        }
        tarnwick_event_handler* raw = h.get();
        if (!h->reader.start([raw] { raw->read_loop(); }) || !h->caller.start([raw] { raw->call_loop(); })) {
            const int error = errno;
            h->request_close();
            h->reader.cancel_and_join();
            std::lock_guard lock(handlers().mutex);
            handlers().open.erase(raw);
            return failed<tarnwick_event_handler*>(nullptr, error);
        }
        return succeeded(h.release());
    });
}

extern "C" void Close_Interrupts_and_Event_Handler(struct tarnwick_event_handler* handler) {
    guarded(0, [&] {
        if (!handler) return 0;
        if (handler->caller.is_current()) {
            // From inside the function: the thread ends after it returned
            // and releases the handler itself.
            handler->request_close(true);
            return 0;
        }
        handler->request_close();
        handler->caller.join();
        {
            std::lock_guard lock(handlers().mutex);
            handlers().open.erase(handler);
        }
        delete handler;
        return 0;
    });
}

namespace tarnwick::library {

void stop_event_handlers() {
    std::lock_guard lock(handlers().mutex);
    handlers().stopping = true;
    for (tarnwick_event_handler* h : handlers().open) h->request_close();
}

}  // namespace tarnwick::library
