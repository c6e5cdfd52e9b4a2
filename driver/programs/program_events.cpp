#include "driver/programs/program_events.h"

#include <algorithm>

#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "platform/irql.h"

namespace tarnwick::programs {

using namespace platform;
using Delivery = kernelc::Host::Delivery;

namespace {
constexpr std::int32_t kTimerSource = 17;
constexpr std::int32_t kLastSource = 25;
constexpr std::int32_t kLastGeneratorLevel = 7;
}  // namespace

struct ProgramEvents::Connection {
    ProgramEvents* owner = nullptr;
    std::uint32_t spec = 0;
    std::int32_t source = 0;
    events::HandlerHandle handle = 0;
    // The timer (source 17): its period on the grid from its start.
    std::unique_ptr<Timer> timer;
    std::unique_ptr<Dpc> timer_dpc;
    std::int64_t period = 0;
    std::int64_t start = 0;
    bool once = false;
    // Inside the synchronised call.
    bool gone = false;
    std::uint32_t count = 0;
    std::uint32_t errors = 0;
    std::array<Occurrence, kRing> ring{};
    std::size_t first = 0, held = 0;
};

struct ProgramEvents::Generator {
    std::uint32_t handle = 0;
    std::uint32_t record = 0;
    events::GeneratorRequest request;
    std::unique_ptr<Dpc> done;
    // Inside the synchronised call: finished since the last delivery.
    std::uint32_t finished = 0;
    std::uint32_t failed = 0;
};

ProgramEvents::ProgramEvents(driver::Driver& driver, events::HandlerRegistry& registry,
                             events::InterruptGenerator& generator, std::atomic<std::int64_t>& timer_ticks,
                             std::function<void(bool)> waiting)
    : driver_(driver),
      registry_(registry),
      generator_(generator),
      timer_ticks_(timer_ticks),
      waiting_(std::move(waiting)),
      wake_(driver.kernel().dispatcher(), EventType::Synchronization),
      wake_dpc_(driver.kernel().dpcs(), [this](Dpc&, void*, void*, void*) { wake_.set(); }) {}

ProgramEvents::~ProgramEvents() { end_of_run(); }

// ---- connections

std::uint32_t ProgramEvents::connect(std::uint32_t spec, const kernelc::Host::EventSpec& s) {
    if (connections_.count(spec) != 0) return STATUS_INVALID_PARAMETER;
    if (s.source < 1 || s.source > kLastSource) return STATUS_INVALID_PARAMETER;
    auto c = std::make_unique<Connection>();
    c->owner = this;
    c->spec = spec;
    c->source = s.source;
    if (s.source == kTimerSource) {
        // A negative period counts by its size; a timer fires no more often
        // than the clock ticks.
        const std::int64_t asked = s.limit_1 < 0 ? -s.limit_1 : s.limit_1;
        c->period = std::max<std::int64_t>(asked, driver_.kernel().clock().time_increment());
        c->once = s.limit_2 != 0;
        c->timer = std::make_unique<Timer>(driver_.kernel().dispatcher());
        Connection* raw = c.get();
        c->timer_dpc = std::make_unique<Dpc>(driver_.kernel().dpcs(),
                                             [this, raw](Dpc&, void*, void*, void*) { timer_expired(*raw); });
        c->start = driver_.kernel().clock().interrupt_time();
        arm_timer(*c, c->start);
    } else {
        events::KernelIntHandler record;
        record.vme_level = s.source;
        record.signature = events::kKernelInterruptSignature;
        record.low_iack = static_cast<std::uint32_t>(s.limit_1);
        record.high_iack = s.limit_2;
        record.context = c.get();
        record.kernel_isr_handler = &ProgramEvents::on_interrupt;
        record.manual_rearm = events::kRearmNone;
        const NTSTATUS status = registry_.add(record, c->handle);
        if (!NT_SUCCESS(status)) return status;
    }
    connections_[spec] = std::move(c);
    return STATUS_SUCCESS;
}

std::uint32_t ProgramEvents::disconnect(std::uint32_t spec) {
    auto it = connections_.find(spec);
    if (it == connections_.end()) return STATUS_INVALID_PARAMETER;
    std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    drop(std::move(c));
    return STATUS_SUCCESS;
}

void ProgramEvents::drop(std::unique_ptr<Connection> c) {
    // After the removal the handler is never called again; the timer's DPC
    // may be re-arming it, so it is cancelled again once the DPC is gone.
    registry_.remove(c->handle);
    driver_.synchronised([&] { c->gone = true; });
    if (c->timer) {
        c->timer->cancel();
        c->timer_dpc.reset();
        c->timer->cancel();
    }
}

std::size_t ProgramEvents::connections() const { return connections_.size(); }

void ProgramEvents::on_interrupt(std::uint32_t vector, std::uint8_t bus_error, void* context) {
    auto& c = *static_cast<Connection*>(context);
    c.owner->record(c, bus_error != 0 ? -1 : static_cast<std::int32_t>(vector), bus_error != 0);
}

void ProgramEvents::record(Connection& c, std::int32_t value, bool error) {
    if (c.gone) return;
    ++c.count;
    if (error) ++c.errors;
    if (c.held == kRing) {
        c.first = (c.first + 1) % kRing;  // the oldest gives way
        --c.held;
    }
    Occurrence& o = c.ring[(c.first + c.held) % kRing];
    ++c.held;
    o.sequence = ++sequence_;
    o.delivery = Delivery{Delivery::event, c.spec, c.count, c.errors, driver_.kernel().clock().interrupt_time(), value};
    waiting_(true);
    woken_while_waiting();
}

void ProgramEvents::woken_while_waiting() {
    if (!in_background_) return;
    IrqlGuard at_least_dispatch(DISPATCH_LEVEL);
    wake_dpc_.queue();
}

void ProgramEvents::arm_timer(Connection& c, std::int64_t now) {
    // The next point of the grid start + k x period after now.
    const std::int64_t due = now + c.period - ((now - c.start) % c.period);
    c.timer->set(Timeout::relative(due - now), 0, c.timer_dpc.get());
}

void ProgramEvents::timer_expired(Connection& c) {
    const std::int64_t now = driver_.kernel().clock().interrupt_time();
    bool rearm = false;
    driver_.synchronised([&] {
        if (c.gone) return;
        record(c, static_cast<std::int32_t>(static_cast<std::uint32_t>(now)), false);
        rearm = !c.once;
        ++timer_ticks_;
    });
    if (rearm) arm_timer(c, now);
}

void ProgramEvents::take(std::vector<Delivery>& out) {
    std::vector<Occurrence> taken;
    taken.reserve(connections_.size() * kRing);
    std::vector<Delivery> generations;
    generations.reserve(generators_.size());
    driver_.synchronised([&] {
        for (auto& [spec, c] : connections_) {
            for (std::size_t i = 0; i < c->held; ++i) taken.push_back(c->ring[(c->first + i) % kRing]);
            c->first = c->held = 0;
        }
        for (auto& [handle, g] : generators_) {
            if (g->finished == 0) continue;
            Delivery d;
            d.kind = Delivery::generator;
            d.record = g->record;
            d.count = g->finished;
            d.errors = g->failed;
            generations.push_back(d);
            g->finished = g->failed = 0;
        }
        waiting_(false);
    });
    std::sort(taken.begin(), taken.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.sequence < b.sequence; });
    for (const Occurrence& o : taken) out.push_back(o.delivery);
    out.insert(out.end(), generations.begin(), generations.end());
}

// ---- generators

std::uint32_t ProgramEvents::make_generator(int source, std::uint32_t status_id, std::uint32_t timeout,
                                            std::uint32_t record, std::uint32_t& handle) {
    if (source < 1 || source > kLastGeneratorLevel) return STATUS_NOT_SUPPORTED;
    // A bridge that cannot say whether an interrupt it raised is pending
    // generates none.
    std::uint32_t pending = 0;
    if (!NT_SUCCESS(driver_.vendor_ops().Vendor_Control(driver_.vendor_context(), backends::VC_GEN_PENDING,
                                                        static_cast<std::uint32_t>(source), &pending)))
        return STATUS_NOT_SUPPORTED;
    auto g = std::make_unique<Generator>();
    g->handle = next_handle_++;
    g->record = record;
    g->request.level = static_cast<std::uint32_t>(source);
    g->request.vector = status_id;
    g->request.timeout = timeout;
    Generator* raw = g.get();
    g->done = std::make_unique<Dpc>(driver_.kernel().dpcs(), [this, raw](Dpc&, void*, void*, void*) {
        driver_.synchronised([&] { record_generation(*raw); });
    });
    g->request.completion = g->done.get();
    handle = g->handle;
    generators_[handle] = std::move(g);
    return STATUS_SUCCESS;
}

void ProgramEvents::record_generation(Generator& g) {
    if (!g.request.finished()) return;
    ++g.finished;
    if (g.request.result != events::kGenerated) ++g.failed;
    waiting_(true);
    woken_while_waiting();
}

bool ProgramEvents::fire(std::uint32_t handle, std::int32_t& result) {
    auto it = generators_.find(handle);
    if (it == generators_.end()) return false;
    events::GeneratorRequest& r = it->second->request;
    const bool busy = driver_.synchronised([&] {
        if (r.queued) return true;
        r.cancel = false;
        return false;
    });
    if (busy) {
        result = kernelc::kGenerationBusy;
        return true;
    }
    generator_.submit(r);
    result = driver_.synchronised([&] { return r.queued ? kernelc::kGenerationIssued : r.result; });
    return true;
}

bool ProgramEvents::release(std::uint32_t handle) {
    auto it = generators_.find(handle);
    if (it == generators_.end()) return false;
    std::unique_ptr<Generator> g = std::move(it->second);
    generators_.erase(it);
    drop(std::move(g));
    return true;
}

void ProgramEvents::drop(std::unique_ptr<Generator> g) {
    // Withdrawn when still active; its completion, queued or not, goes too.
    generator_.forget(g->request);
    g->done.reset();
}

std::int32_t ProgramEvents::poll() {
    generator_.poll(nullptr);
    return generator_.busy() ? kernelc::kGenerationIssued : 0;
}

void ProgramEvents::hold(bool held) {
    if (!held && holds_ == 0) return;
    holds_ += held ? 1 : -1;
    generator_.hold(held);
}

// ---- Background_Processing

void ProgramEvents::mark_background(bool inside) {
    driver_.synchronised([&] { in_background_ = inside; });
}

void ProgramEvents::background_wait(std::int64_t t) { wake_.wait(Timeout::relative(t)); }

void ProgramEvents::wake() { wake_.set(); }

void ProgramEvents::end_of_run() {
    while (!connections_.empty()) {
        std::unique_ptr<Connection> c = std::move(connections_.begin()->second);
        connections_.erase(connections_.begin());
        drop(std::move(c));
    }
    while (!generators_.empty()) {
        std::unique_ptr<Generator> g = std::move(generators_.begin()->second);
        generators_.erase(generators_.begin());
        drop(std::move(g));
    }
    while (holds_ > 0) hold(false);
    driver_.synchronised([&] {
        in_background_ = false;
        waiting_(false);
    });
}

}  // namespace tarnwick::programs
