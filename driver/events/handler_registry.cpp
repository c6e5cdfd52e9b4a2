#include "driver/events/handler_registry.h"

#include <algorithm>
#include <new>

#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "platform/irql.h"

namespace tarnwick::events {

using namespace platform;

HandlerRegistry::HandlerRegistry(driver::Driver& driver)
    : driver_(driver),
      report_dpc_(driver.kernel().dpcs(), [this](Dpc&, void*, void*, void*) { report_bus_errors(); }) {}

HandlerRegistry::~HandlerRegistry() = default;

NTSTATUS HandlerRegistry::add(const KernelIntHandler& record, HandlerHandle& handle) {
    // Zero means no registration and remove ignores it, so a caller may hand the handle to remove
    // even after a failed add.
    handle = 0;
    if (record.signature != kKernelInterruptSignature || record.kernel_isr_handler == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Sources exist only between the back-end's start and the unload.
    if (!driver_.ready() || driver_.current_model() == nullptr) return STATUS_DEVICE_NOT_READY;
    std::unique_ptr<Entry> entry;
    try {
        entry = std::make_unique<Entry>();
        entry->record = record;
        // Room in the source's list first: the insert below cannot fail.
        driver_.synchronised([&] {
            List& list = by_source_[record.vme_level];
            list.reserve(list.size() + 1);
        });
    } catch (const std::bad_alloc&) {
        return STATUS_INVALID_PARAMETER;
    }
    driver_.synchronised([&] {
        entry->handle = next_handle_++;
        handle = entry->handle;
        by_source_[record.vme_level].push_back(std::move(entry));
        // Enabled after the insert: an occurrence finds its handler.
        if (record.vme_level > 0)
            driver_.vendor_ops().Vendor_Enable_Source(driver_.vendor_context(), static_cast<unsigned>(record.vme_level),
                                                      {0, 0, 0, 0}, record.manual_rearm);
    });
    return STATUS_SUCCESS;
}

void HandlerRegistry::remove(HandlerHandle handle) {
    if (handle == 0) return;
    std::unique_ptr<Entry> freed;
    driver_.synchronised([&] {
        for (auto& [source, list] : by_source_) {
            auto it =
                std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->live && e->handle == handle; });
            if (it == list.end()) continue;
            if (source > 0 && driver_.ready() && driver_.current_model() != nullptr)
                driver_.vendor_ops().Vendor_Disable_Source(driver_.vendor_context(), static_cast<unsigned>(source));
            if (dispatching_ > 0) {
                // The dispatch walking this list frees it when done.
                (*it)->live = false;
                dead_entries_ = true;
            } else {
                freed = std::move(*it);
                list.erase(it);
                if (list.empty()) by_source_.erase(source);
            }
            return;
        }
    });
}

bool HandlerRegistry::dispatch(unsigned source) {
    auto found_list = by_source_.find(static_cast<std::int32_t>(source));
    if (found_list == by_source_.end()) return false;
    const backends::VendorOps& ops = driver_.vendor_ops();
    backends::VendorContext& ctx = driver_.vendor_context();
    ++dispatching_;
    bool found = false;
    std::uint32_t vector = 0;
    std::uint8_t bus_error = 0;
    // By index: a handler may register another one for this source.
    List& list = found_list->second;
    // The size is read again on each pass, so a handler added to this source during the walk is
    // reached too.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry& e = *list[i];
        if (!e.live) continue;
        // The vector is fetched once, at the first live entry, and shared by the rest. With no
        // live entry nothing is fetched and the result is false.
        if (!found) {
            found = true;
            vector = ops.Vendor_Get_Vector(ctx, source, &bus_error);
            if (bus_error != 0) {
                bus_error_sources_.fetch_or(std::uint64_t{1} << (source & 63));
                IrqlGuard at_least_dispatch(DISPATCH_LEVEL);
                report_dpc_.queue();
            }
        }
        // Both limits are inclusive. A high limit of -1 becomes FFFFFFFFh in the cast and so sets
        // no upper bound.
        if (vector < e.record.low_iack || vector > static_cast<std::uint32_t>(e.record.high_iack)) continue;
        const std::uint8_t rearm = e.record.manual_rearm;
        e.record.kernel_isr_handler(vector, bus_error != 0 ? 1 : 0, e.record.context);
        if (rearm == kRearmByCore) ops.Vendor_Rearm_Source(ctx, source);
    }
    // A nested dispatch leaves the count above zero, so entries stay valid for the outer walk.
    // Pruning may erase this very list, so it comes last.
    if (--dispatching_ == 0 && dead_entries_) prune();
    return found;
}

void HandlerRegistry::prune() {
    dead_entries_ = false;
    for (auto it = by_source_.begin(); it != by_source_.end();) {
        std::erase_if(it->second, [](const auto& e) { return !e->live; });
        it = it->second.empty() ? by_source_.erase(it) : std::next(it);
    }
}

std::size_t HandlerRegistry::handlers(std::int32_t source) const {
    return driver_.synchronised([&]() -> std::size_t {
        auto it = by_source_.find(source);
        if (it == by_source_.end()) return 0;
        return static_cast<std::size_t>(
            std::count_if(it->second.begin(), it->second.end(), [](const auto& e) { return e->live; }));
    });
}

// Takes and clears the mask in one step, so a bit set afterwards waits for the next run. Sources 3
// and 5 give 28h, reported as 3, then 5; repeated errors of one source before the run merge into
// one report.
void HandlerRegistry::report_bus_errors() {
    std::uint64_t sources = bus_error_sources_.exchange(0);
    for (int s = 0; sources != 0; ++s, sources >>= 1)
        if (sources & 1) TW_REPORT(driver_.reporter(), driver::kReportToRing, kIackBusErrorMessage, s);
}

}  // namespace tarnwick::events
