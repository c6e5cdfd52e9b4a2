#include "driver/programs/debug_channel.h"

#include <algorithm>

#include "driver/load/driver.h"
#include "driver/programs/program_file.h"
#include "platform/irql.h"
#include "platform/le_fields.h"

namespace tarnwick::programs {

using namespace platform;

namespace {
constexpr std::string_view kNotResponding = "??Execution thread not responding.";
constexpr std::string_view kPreviousWatch = "??Previous watch not finished.";
constexpr std::string_view kNotInMain = "Available when program paused/running.";
constexpr std::string_view kNoWatch = "??";
}  // namespace

// A debug read waiting for the reply of the next command.
struct DebugChannel::Reply {
    std::shared_ptr<Irp> irp;
    FilePosition at;
    std::span<std::byte> buffer;
};

DebugChannel::DebugChannel(ProgramFile& file, driver::Driver& driver)
    : file_(file),
      driver_(driver),
      timer_dpc_(
          std::make_unique<Dpc>(driver.kernel().dpcs(), [this](Dpc&, void*, void*, void*) { watch_timed_out(); })),
      timer_(driver.kernel().dispatcher()) {}

DebugChannel::~DebugChannel() { close(); }

NTSTATUS DebugChannel::read(Irp& irp, const FilePosition& at, std::span<std::byte> data) {
    auto r = std::make_shared<Reply>();
    r->irp = irp.shared_from_this();
    r->at = at;
    r->buffer = data;
    irp.mark_pending();
    std::weak_ptr<Reply> weak = r;
    irp.set_cancel_routine([this, weak](DeviceObject*, Irp& cancelled) {
        if (auto held = weak.lock()) {
            SpinLockGuard guard(lock_);
            if (pending_ == held) pending_.reset();
            if (watch_reply_ == held) watch_reply_.reset();
        }
        cancelled.complete(STATUS_CANCELLED);
    });
    if (irp.cancelled() && irp.set_cancel_routine({})) {
        irp.complete(STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    std::shared_ptr<Reply> older;
    bool closed = false;
    {
        SpinLockGuard guard(lock_);
        closed = closed_;
        if (!closed) {
            older = std::move(pending_);
            pending_ = r;
        }
    }
    // A second read while one waits: the older one fails.
    if (older && older->irp->set_cancel_routine({})) older->irp->complete(STATUS_INSUFFICIENT_RESOURCES);
    if (closed && irp.set_cancel_routine({})) irp.complete(STATUS_CANCELLED);
    return STATUS_PENDING;
}

NTSTATUS DebugChannel::write(Irp& irp, std::span<std::byte> data) {
    const DebugCommand command =
        decode_command(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    std::shared_ptr<Reply> reply;
    {
        SpinLockGuard guard(lock_);
        reply = std::move(pending_);
    }
    // The write completes first; the command runs with the read's space.
    irp.complete(STATUS_SUCCESS, data.size());
    execute(command, std::move(reply));
    return STATUS_SUCCESS;
}

void DebugChannel::execute(const DebugCommand& c, std::shared_ptr<Reply> reply) {
    RunControl& run = file_.run_control();
    auto answer_int = [&](std::int32_t v) {
        std::uint8_t b[4];
        put_le(std::span<std::uint8_t>(b), 0, static_cast<std::uint32_t>(v), 4);
        complete(reply, b);
    };
    switch (c.code) {
        case kRun: file_.start(false); break;
        case kStatus:
        case kShortStatus: {
            const std::size_t size = c.code == kStatus ? kStatusBlockSize : kShortStatusSize;
            const auto block = encode_status(file_.status());
            if (reply && reply->buffer.size() >= size) {
                complete(reply, std::span<const std::uint8_t>(block).first(size));
                return;
            }
            break;
        }
        case kCurrentFileName: complete_text(reply, file_.file_name(file_.status().file_index)); return;
        case kFileNameOfIndex:
            if (c.length < 8) break;
            complete_text(reply, file_.file_name(c.argument));
            return;
        case kClearError: file_.clear_error(); break;
        case kStop: file_.request_stop(); break;
        case kBreak: run.request_break(); break;
        case kStepOver:
            run.request_step_over();
            file_.start(true);
            break;
        case kStep: file_.start(true); break;
        case kSetBreakpoint:
        case kClearBreakpoint: {
            const int done =
                c.code == kSetBreakpoint ? run.set_breakpoint(c.argument) : run.clear_breakpoint(c.argument);
            if (reply && reply->buffer.size() >= 4) {
                answer_int(done);
                return;
            }
            break;
        }
        case kClearBreakpoints: run.clear_breakpoints(); break;
        case kWatch: post_watch(c, std::move(reply)); return;
        default: break;
    }
    complete(reply, {});  // no reply data
}

void DebugChannel::post_watch(const DebugCommand& c, std::shared_ptr<Reply> reply) {
    if (c.length <= 8) return complete_text(reply, kNoWatch);
    if (!file_.main_executing()) return complete_text(reply, kNotInMain);
    bool busy = false;
    {
        SpinLockGuard guard(lock_);
        busy = watch_outstanding_;
        if (!busy) {
            ++watch_sequence_;
            watch_outstanding_ = true;
            watch_expression_ = c.text;
            watch_reply_ = std::move(reply);
        }
    }
    if (busy) return complete_text(reply, kPreviousWatch);
    timer_.set(Timeout::relative(kWatchWait), 0, timer_dpc_.get());
    file_.run_control().wake();  // a paused program serves it at once
}

void DebugChannel::watch_timed_out() {
    std::shared_ptr<Reply> reply;
    bool timed_out = false;
    {
        SpinLockGuard guard(lock_);
        if (watch_outstanding_) {
            watch_outstanding_ = false;
            timed_out = true;
            reply = std::move(watch_reply_);
        }
    }
    if (timed_out) complete_text(reply, kNotResponding);
}

void DebugChannel::serve_watch(kernelc::Inspector& inspector) {
    std::string expression;
    std::uint64_t sequence = 0;
    {
        SpinLockGuard guard(lock_);
        if (!watch_outstanding_) return;
        expression = watch_expression_;
        sequence = watch_sequence_;
    }
    struct Serving {
        RunControl& run;
        explicit Serving(RunControl& r) : run(r) { run.set_serving_watch(true); }
        ~Serving() { run.set_serving_watch(false); }
    } serving(file_.run_control());
    answer_ = inspector.watch(expression);
    answer_sequence_ = sequence;
    // Delivered only if it still answers the watch that waits: after the
    // time-out, or once the read is gone, it is dropped.
    std::shared_ptr<Reply> reply;
    bool current = false;
    {
        SpinLockGuard guard(lock_);
        current = watch_outstanding_ && watch_sequence_ == answer_sequence_;
        if (current) {
            watch_outstanding_ = false;
            reply = std::move(watch_reply_);
        }
    }
    if (current) complete_text(reply, answer_);
}

void DebugChannel::run_ended() {
    timer_.cancel();
    watch_timed_out();
}

void DebugChannel::close() {
    std::shared_ptr<Reply> reply, watch;
    {
        SpinLockGuard guard(lock_);
        closed_ = true;
        reply = std::move(pending_);
        watch = std::move(watch_reply_);
        watch_outstanding_ = false;
    }
    timer_.cancel();
    if (timer_dpc_) timer_dpc_->remove();
    for (auto* r : {&reply, &watch})
        if (*r && (*r)->irp->set_cancel_routine({})) (*r)->irp->complete(STATUS_CANCELLED);
}

void DebugChannel::complete(const std::shared_ptr<Reply>& reply, std::span<const std::uint8_t> bytes) {
    if (!reply || !reply->irp->set_cancel_routine({})) return;  // no reply space, or a cancel owns it
    const std::size_t n = std::min(bytes.size(), reply->buffer.size());
    std::copy_n(reinterpret_cast<const std::byte*>(bytes.data()), n, reply->buffer.begin());
    complete_at(reply->irp, reply->at, STATUS_SUCCESS, n);
}

void DebugChannel::complete_text(const std::shared_ptr<Reply>& reply, std::string_view text) {
    if (!reply) return;
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    if (bytes.size() > reply->buffer.size() && !reply->buffer.empty()) bytes.resize(reply->buffer.size());
    if (!bytes.empty()) bytes.back() = 0;
    complete(reply, bytes);
}

}  // namespace tarnwick::programs
