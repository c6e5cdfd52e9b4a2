// Time and priority: the performance counter, the timers' tick count,
// delay, and the program's priority level.
#include <algorithm>

#include "engine/interp.h"
#include "vme/builtin_tables.h"

namespace tarnwick::kernelc::vme {

namespace {

using Args = std::span<const Value>;

constexpr std::int64_t kPiece = 10'000'000;  // a delay waits in pieces of at most 1 s
constexpr int kDelayLowered = 15;            // where a raised program waits from its second piece on

void bi_QueryTickCount(Interp& in, Args, Value& r) { r = in.make_int64(in.host().perf_counter()); }
void bi_QueryTicksPerSecond(Interp& in, Args, Value& r) { r = in.make_int64(in.host().perf_frequency()); }
void bi_TotalTimerTicks(Interp& in, Args, Value& r) {
    r = in.make_int(std::int32_t(std::uint32_t(in.host().timer_ticks_total())));
}

// delay(t): t 100-ns units (at least 1) in pieces of at most a second.  At
// thread priorities the program sleeps; at 32 and above it busy-waits the
// first piece and, outside an event handler, sleeps the others at priority
// 15, returning to its level afterwards.  A stop request ends the wait.
// The result is the performance counter at the end.
void bi_delay(Interp& in, Args a, Value& r) {
    Host& host = in.host();
    PriorityLevels& levels = host.priority();
    std::int64_t left = std::max<std::int64_t>(in.arg_int64(a[0]), 1);
    for (bool first = true; left > 0 && !host.stop_requested(); first = false) {
        const std::int64_t piece = std::min(left, kPiece);
        left -= piece;
        const int level = levels.level();
        if (level <= PriorityLevels::kHighestThread) {
            host.delay(piece);
        } else if (first || levels.in_handler()) {
            host.stall(std::max<std::int64_t>(piece, 10));  // at least one microsecond
        } else {
            if (const auto c = levels.set(kDelayLowered); c.error != 0) in.fail(c.error);
            host.delay(piece);
            if (const auto c = levels.set(level); c.error != 0) in.fail(c.error);
        }
    }
    r = in.make_int64(host.perf_counter());
}

void bi_priority_get(Interp& in, Args, Value& r) { r = in.make_int(in.host().priority_get()); }

void bi_priority_set(Interp& in, Args a, Value& r) {
    const PriorityLevels::Change c = in.host().priority().set(in.arg_int(a[0]));
    if (c.error != 0) in.fail(c.error);
    r = in.make_int(c.result);
}

constexpr BuiltinDef kRealtime[] = {
    {"priority_get", 6, 0, 0, bi_priority_get},        {"priority_set", 7, 1, 1, bi_priority_set},
    {"QueryTickCount", 88, 0, 0, bi_QueryTickCount},   {"QueryTicksPerSecond", 89, 0, 0, bi_QueryTicksPerSecond},
    {"TotalTimerTicks", 90, 0, 0, bi_TotalTimerTicks}, {"delay", 93, 1, 1, bi_delay},
};

}  // namespace

std::span<const BuiltinDef> realtime_builtins() { return kRealtime; }

}  // namespace tarnwick::kernelc::vme
