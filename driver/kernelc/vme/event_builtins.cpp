// Asynchronous events as the program sees them: its event records (async_event_spec)
// connected to the driver's sources and timers, the queues the occurrences
// are written into, the handlers run inside Background_Processing, and the
// interrupt generators.
//
// Records in program memory (little-endian, 32-bit pointers):
//   async_event_spec   32 bytes: source 0, limit 2 at 4, limit 1 (int64) at 8,
//                      queue at 16, user information at 20, handler at 24,
//                      end flag at 28
//   async_event_queue  16 bytes: entries 0, first entry at 4, most recent at 8,
//                      next index at 12
//   async_event_entry  24 bytes: event count 0, error count 4, timestamp
//                      (int64) 8, event record 16, last result 20
//   interrupt_generator 28 bytes: source 0, status/ID 4, timeout 8, requests
//                      12, completions 16, errors 20, handle 24
//
// The driver only records occurrences; they are written into the queue on
// the program's own thread, between statements, each time after checking
// the event record and the queue again (the program may have freed or
// moved them meanwhile).
#include <algorithm>
#include <vector>

#include "engine/interp.h"
#include "vme/builtin_tables.h"
#include "vme/control.h"
#include "vme/state.h"

namespace tarnwick::kernelc::vme {

namespace {

using Args = std::span<const Value>;

constexpr std::uint32_t kSpecBytes = 32;
constexpr std::uint32_t kQueueBytes = 16;
constexpr std::uint32_t kEntryBytes = 24;
constexpr std::uint32_t kGeneratorBytes = 28;
constexpr std::uint32_t kGeneratorHandle = 24;
constexpr std::int32_t kEndBackground = 1;
constexpr std::int64_t kBackgroundWait = 500 * 10'000;  // 500 ms

const std::uint8_t* readable(Interp& in, std::uint32_t addr, std::uint32_t len) {
    return in.memory().read_ptr(addr, len);
}
std::uint8_t* writable(Interp& in, std::uint32_t addr, std::uint32_t len) { return in.memory().write_ptr(addr, len); }

Host::EventSpec decode_spec(const std::uint8_t* p) {
    Host::EventSpec s;
    s.source = std::int32_t(load_u32(p));
    s.limit_2 = std::int32_t(load_u32(p + 4));
    s.limit_1 = std::int64_t(load_u64(p + 8));
    s.queue = load_u32(p + 16);
    s.handler = load_u32(p + 24);
    s.end_flag = std::int32_t(load_u32(p + 28));
    return s;
}

// Writes one entry into the queue of `spec`, when the queue (still) is
// whole program memory that may be written.
void enqueue(Interp& in, std::uint32_t spec, const Host::EventSpec& s, const Host::Delivery& d) {
    if (s.queue == 0) return;
    std::uint8_t* q = writable(in, s.queue, kQueueBytes);
    if (!q) return;
    const std::int32_t n = std::int32_t(load_u32(q));
    const std::uint32_t elements = load_u32(q + 4);
    if (n <= 0 || std::uint64_t(n) * kEntryBytes > 0xFFFFFFFFu) return;
    if (!writable(in, elements, std::uint32_t(n) * kEntryBytes)) return;
    std::int32_t index = std::int32_t(load_u32(q + 12));
    if (index < 0 || index >= n) index = 0;
    const std::uint32_t at = elements + std::uint32_t(index) * kEntryBytes;
    std::uint8_t* e = writable(in, at, kEntryBytes);
    store_u32(e, d.count);
    store_u32(e + 4, d.errors);
    store_u64(e + 8, std::uint64_t(d.timestamp));
    store_u32(e + 16, spec);
    store_u32(e + 20, std::uint32_t(d.value));
    store_u32(q + 12, std::uint32_t((index + 1) % n));
    store_u32(q + 8, at);
}

void clear_background_flag(Interp& in, VmeState& st) {
    if (st.background_flag == 0) return;
    if (std::uint8_t* f = writable(in, st.background_flag, 4)) store_u32(f, 0);
}

// Finished generations count as completions, and those that did not end
// acknowledged as errors too.
void count_generations(Interp& in, const Host::Delivery& d) {
    std::uint8_t* g = writable(in, d.record, kGeneratorBytes);
    if (!g) return;
    store_u32(g + 16, load_u32(g + 16) + d.count);
    store_u32(g + 20, load_u32(g + 20) + d.errors);
}

void run_handler(Interp& in, VmeState& st, std::uint32_t spec, std::uint32_t handler) {
    PriorityLevels& levels = in.host().priority();
    if (!levels.enter_handler()) in.fail(97);
    in.host().event_handler_running(true);
    const Value args[] = {in.make_pointer(spec, kVoid, 1), in.make_pointer(st.background_flag, kInt, 1)};
    std::optional<KcError> error;
    in.call_handler(handler, args, error);
    in.host().event_handler_running(false);
    levels.leave_handler();
    if (error) {
        clear_background_flag(in, st);
        if (!st.handler_error) st.handler_error = error;
    }
}

}  // namespace

void deliver(Interp& in, bool handlers) {
    VmeState& st = vme_state(in.host());
    // Inside Background_Processing (its handlers' statements too) only its
    // own loop delivers, so that every occurrence gets its handler call.
    if (!handlers && st.in_background) return;
    std::vector<Host::Delivery> list;
    in.host().take_deliveries(list);
    for (const Host::Delivery& d : list) {
        if (d.kind == Host::Delivery::generator) {
            count_generations(in, d);
            continue;
        }
        const std::uint8_t* p = readable(in, d.record, kSpecBytes);
        if (!p) continue;  // the event record is gone: nothing to write into
        const Host::EventSpec s = decode_spec(p);
        enqueue(in, d.record, s, d);
        if (handlers && st.in_background && s.handler != 0 && !in.host().priority().in_handler())
            run_handler(in, st, d.record, s.handler);
        if (s.end_flag == kEndBackground) clear_background_flag(in, st);
    }
}

namespace {

void bi_Connect_Async_Event(Interp& in, Args a, Value& r) {
    const std::uint32_t spec = in.arg_pointer(a[0]);
    const Host::EventSpec s = decode_spec(in.read_range(spec, kSpecBytes));
    if (s.queue != 0) {
        const std::uint8_t* q = in.read_range(s.queue, kQueueBytes);
        const std::int32_t n = std::int32_t(load_u32(q));
        if (n < 0 || std::uint64_t(n) * kEntryBytes > 0xFFFFFFFFu) in.fail(89);
        if (n > 0) in.read_range(load_u32(q + 4), std::uint32_t(n) * kEntryBytes);
    }
    r = in.make_int(std::int32_t(in.host().event_connect(spec, s)));
}

void bi_Disconnect_Async_Event(Interp& in, Args a, Value& r) {
    r = in.make_int(std::int32_t(in.host().event_disconnect(in.arg_pointer(a[0]))));
}

// Background_Processing(flag, mask): waits while *flag is non-zero, running
// the handlers of the events that occur; a program above level 31 waits at
// 31 and comes back at 32.  Mask bit 1 returns when console input is
// queued, bit 2 when a console read is pending.  A handler's error ends the
// run once the wait is over.
void bi_Background_Processing(Interp& in, Args a, Value& r) {
    Host& host = in.host();
    VmeState& st = vme_state(host);
    const std::uint32_t flag = in.arg_pointer(a[0]);
    const int mask = in.arg_int(a[1]);
    r = in.make_int(0);
    in.read_range(flag, 4);
    if (host.priority().in_handler()) return;  // a handler runs inside one already
    st.background_flag = flag;
    PriorityLevels& levels = host.priority();
    const bool raised = levels.level() > PriorityLevels::kHighestThread;
    if (raised) {
        if (const auto c = levels.set(PriorityLevels::kHighestThread); c.error != 0) in.fail(c.error);
    }
    st.handler_error.reset();
    st.in_background = true;
    host.background_mark(true);
    int result = 0;
    for (;;) {
        deliver(in, true);
        const std::uint8_t* f = readable(in, flag, 4);
        if (!f || load_u32(f) == 0 || host.stop_requested()) break;
        result = host.background_state() & mask & 3;
        if (result != 0) break;
        host.background_wait(kBackgroundWait);
    }
    host.background_mark(false);
    st.in_background = false;
    if (raised) {
        if (const auto c = levels.set(PriorityLevels::kAboveTasks); c.error != 0) in.fail(c.error);
    }
    if (st.handler_error) {
        const KcError e = *st.handler_error;
        st.handler_error.reset();
        throw e;
    }
    r = in.make_int(result);
}

std::uint32_t generator_handle(Interp& in, std::uint32_t gen) {
    return load_u32(in.read_range(gen + kGeneratorHandle, 4));
}

void bi_Async_Event_Initialize(Interp& in, Args a, Value& r) {
    const std::uint32_t gen = in.arg_pointer(a[0]);
    const std::uint8_t* g = in.read_range(gen, kGeneratorBytes);
    std::uint32_t handle = 0;
    const std::uint32_t status =
        in.host().generator_make(std::int32_t(load_u32(g)), load_u32(g + 4), load_u32(g + 8), gen, handle);
    if (control_ok(status)) store_u32(in.write_range(gen + kGeneratorHandle, 4), handle);
    r = in.make_int(std::int32_t(status));
}

void bi_Async_Event_Generate(Interp& in, Args a, Value& r) {
    const std::uint32_t gen = in.arg_pointer(a[0]);
    if (gen == 0) {
        r = in.make_int(in.host().generator_poll());
        return;
    }
    const std::uint32_t handle = generator_handle(in, gen);
    std::uint8_t* requests = in.write_range(gen + 12, 4);
    std::int32_t result = 0;
    // The handle is only a name for one of this program's own generators.
    if (!in.host().generator_fire(handle, result)) in.fail(89);
    store_u32(requests, load_u32(requests) + 1);
    r = in.make_int(result);
}

void bi_Async_Event_Release(Interp& in, Args a, Value& r) {
    const std::uint32_t gen = in.arg_pointer(a[0]);
    const std::uint32_t handle = generator_handle(in, gen);
    std::uint8_t* h = in.write_range(gen + kGeneratorHandle, 4);
    if (!in.host().generator_release(handle)) in.fail(89);
    store_u32(h, 0);
    r = in.make_int(0);
}

// StressInterrupt(count, level, vector): up to 5000 interrupts at level
// 1..7 one after another, each waited for until it is no longer pending,
// within 10 seconds.  0 when all were acknowledged, -2 at the deadline,
// otherwise how many were still to come after the one the bridge refused.
void bi_StressInterrupt(Interp& in, Args a, Value& r) {
    constexpr std::int32_t kMaxCount = 5000;
    constexpr std::int32_t kDeadlineMissed = -2;
    // Between two looks at a pending interrupt: from 1 us, doubling to 1 ms,
    // so a quick acknowledge is seen at once and a missing one costs little.
    constexpr std::int64_t kFirstGap = 10, kLongestGap = 10'000;
    Host& host = in.host();
    std::int32_t left = std::clamp(in.arg_int(a[0]), 0, kMaxCount);
    const auto level = std::uint32_t(std::clamp(in.arg_int(a[1]), 1, 7));
    std::int32_t vector = in.arg_int(a[2]);
    if (vector < 0 || vector > 255) {
        ControlWord w(256);
        host.Vendor_Control(kDefaultVector, 0, w.bytes());
        vector = std::int32_t(w.value() & 0xFF);
    }
    host.generator_hold(true);
    host.generator_poll();
    const std::int64_t deadline = host.perf_counter() + 10 * host.perf_frequency();
    std::int32_t result = 0;
    bool withdraw = false;
    while (left > 0 && result == 0) {
        ControlWord raise{std::uint32_t(vector)};
        if (!control_ok(host.Vendor_Control(kGenRaise, level, raise.bytes()))) {
            result = left - 1;
            break;
        }
        --left;
        for (std::int64_t gap = kFirstGap;; gap = std::min(2 * gap, kLongestGap)) {
            ControlWord pending;
            if (!control_ok(host.Vendor_Control(kGenPending, level, pending.bytes())) || pending.value() == 0) break;
            if (host.perf_counter() >= deadline || host.stop_requested()) {
                result = kDeadlineMissed;
                withdraw = true;
                break;
            }
            host.stall(gap);
        }
    }
    if (withdraw) host.Vendor_Control(kGenCancel, level, {});
    host.generator_hold(false);
    host.generator_poll();
    r = in.make_int(result);
}

constexpr BuiltinDef kEvents[] = {
    {"Connect_Async_Event", 99, 1, 1, bi_Connect_Async_Event},
    {"Disconnect_Async_Event", 100, 1, 1, bi_Disconnect_Async_Event},
    {"Background_Processing", 101, 2, 2, bi_Background_Processing},
    {"Async_Event_Initialize", 102, 1, 1, bi_Async_Event_Initialize},
    {"Async_Event_Generate", 103, 1, 1, bi_Async_Event_Generate},
    {"Async_Event_Release", 104, 1, 1, bi_Async_Event_Release},
    {"StressInterrupt", 105, 3, 3, bi_StressInterrupt},
};

}  // namespace

std::span<const BuiltinDef> event_builtins() { return kEvents; }

}  // namespace tarnwick::kernelc::vme
