#include "driver/events/interrupt_generator.h"

#include <algorithm>

#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "platform/irql.h"

namespace tarnwick::events {

using namespace platform;

namespace {

// now + timeout without running past the end of time.
std::int64_t deadline_after(std::int64_t now, std::int64_t timeout) {
    timeout = std::max<std::int64_t>(timeout, 0);
    return now > std::numeric_limits<std::int64_t>::max() - timeout ? std::numeric_limits<std::int64_t>::max()
                                                                    : now + timeout;
}

}  // namespace

InterruptGenerator::InterruptGenerator(driver::Driver& driver)
    : driver_(driver),
      timer_(driver.kernel().dispatcher()),
      poll_dpc_(std::make_unique<Dpc>(driver.kernel().dpcs(), [this](Dpc&, void*, void*, void*) { poll(nullptr); })),
      arm_dpc_(std::make_unique<Dpc>(driver.kernel().dpcs(), [this](Dpc&, void*, void*, void*) { arm_deadline(); })) {}

InterruptGenerator::~InterruptGenerator() {
    // The arming DPC may be setting the timer right now: once it is gone,
    // cancel again, and only then let the DPC the timer queues go.
    stopping_ = true;
    timer_.cancel();
    arm_dpc_.reset();
    timer_.cancel();
    poll_dpc_.reset();
}

void InterruptGenerator::submit(GeneratorRequest& request) {
    driver_.synchronised([&] {
        // queued stays true while a request is active, so submitting it again then changes
        // nothing. A finished request may be submitted anew, but a cancel flag left set withdraws
        // it at once.
        if (request.queued) return;  // already in
        request.fresh = true;
        request.active = false;
        poll_locked(&request);
    });
}

void InterruptGenerator::poll(GeneratorRequest* submitted) {
    driver_.synchronised([&] { poll_locked(submitted); });
}

void InterruptGenerator::hold(bool held) {
    driver_.synchronised([&] {
        holds_ += held ? 1 : (holds_ > 0 ? -1 : 0);
        if (holds_ == 0) poll_locked(nullptr);
    });
}

bool InterruptGenerator::busy() const {
    return driver_.synchronised([&] { return active_ != nullptr || !queue_.empty(); });
}

void InterruptGenerator::poll_locked(GeneratorRequest* submitted) {
    const backends::VendorOps& ops = driver_.vendor_ops();
    backends::VendorContext& ctx = driver_.vendor_context();
    const std::int64_t now = driver_.kernel().clock().interrupt_time();

    // 1. The active generation.
    if (active_ != nullptr) {
        GeneratorRequest& a = *active_;
        std::uint32_t pending = 0;
        const NTSTATUS asked = ops.Vendor_Control(ctx, backends::VC_GEN_PENDING, a.level, &pending);
        if (NT_SUCCESS(asked) && pending == 0) {
            active_ = nullptr;
            finish(a, kGenerated);
        } else if (!NT_SUCCESS(asked) || now >= a.deadline || a.cancel) {
            // A bridge that cannot tell is not taken as a success.
            ops.Vendor_Control(ctx, backends::VC_GEN_CANCEL, a.level, nullptr);
            active_ = nullptr;
            finish(a, kGenerationWithdrawn);
        }
    }

    // 2. The request the owner hands in.
    if (submitted != nullptr && submitted != active_) {
        if (submitted->cancel) {
            if (submitted->fresh || submitted->queued) {
                std::erase(queue_, submitted);
                finish(*submitted, kGenerationWithdrawn);
            }
        } else if (submitted->fresh) {
            submitted->fresh = false;
            submitted->queued = true;
            queue_.push_back(submitted);
        }
    }

    // 3. The next generation (none while a stress run raises interrupts itself).
    while (active_ == nullptr && !queue_.empty() && holds_ == 0) {
        GeneratorRequest& next = *queue_.front();
        queue_.pop_front();
        if (next.cancel) {
            finish(next, kGenerationCancelled);
            continue;
        }
        std::uint32_t vector = next.vector;
        if (vector >= kFirstDefaultVectorValue) vector = driver_.default_vector().value_or(vector) & 0xFF;
        if (!NT_SUCCESS(ops.Vendor_Control(ctx, backends::VC_GEN_RAISE, next.level, &vector))) {
            finish(next, kGenerationRefused);
            continue;
        }
        next.active = true;
        next.deadline = deadline_after(now, next.timeout);
        active_ = &next;
        deadline_ = next.deadline;
        IrqlGuard at_least_dispatch(DISPATCH_LEVEL);
        arm_dpc_->queue();
    }
}

void InterruptGenerator::finish(GeneratorRequest& r, std::int32_t result) {
    r.result = result;
    r.queued = false;
    r.fresh = false;
    r.active = false;
    if (r.completion) {
        IrqlGuard at_least_dispatch(DISPATCH_LEVEL);
        r.completion->queue();
    }
}

void InterruptGenerator::arm_deadline() {
    if (stopping_) return;
    const std::int64_t deadline = deadline_.load();
    if (deadline == std::numeric_limits<std::int64_t>::max()) return;  // no deadline to wait for
    const std::int64_t now = driver_.kernel().clock().interrupt_time();
    timer_.set(Timeout::relative(deadline > now ? deadline - now : 0), 0, poll_dpc_.get());
}

void InterruptGenerator::forget(GeneratorRequest& request) {
    driver_.synchronised([&] {
        if (active_ == &request) {
            driver_.vendor_ops().Vendor_Control(driver_.vendor_context(), backends::VC_GEN_CANCEL, request.level,
                                                nullptr);
            active_ = nullptr;
        }
        std::erase(queue_, &request);
        request.queued = false;
        request.active = false;
        request.fresh = false;
        request.result = kGenerationWithdrawn;
        poll_locked(nullptr);  // the next one may start
    });
}

}  // namespace tarnwick::events
