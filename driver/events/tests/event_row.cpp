#include "driver/events/tests/event_row.h"

#include <algorithm>

#include "driver/backends/generic/generic_backend.h"
#include "driver/transfer/tests/test_row.h"
#include "platform/device.h"
#include "platform/hal/hal.h"
#include "platform/irp.h"

namespace tarnwick::events::testing {
namespace {

using namespace platform;
using backends::VendorContext;

// Shared by the whole process, so state of one test would leak into the next if make_event_system
// did not clear it.
EventBus g_bus;

// The per-source arrays have 27 entries. Index 0 is left out because isr returns 0 for "nothing to
// report".
bool valid(unsigned source) { return source >= 1 && source <= 26; }

backends::LineInfo interrupt_info(VendorContext& ctx, unsigned index, backends::InterruptLineInfo& line,
                                  std::uint8_t& sync_irql) {
    if (index > 0 || ctx.hal == nullptr) return backends::LineInfo::no_more_lines;
    line.vector = ctx.hal->interrupt_controller().vector_for_line(0);
    line.irql = ctx.hal->interrupt_controller().irql_for_line(0);
    line.shareable = 0;
    line.mode = InterruptMode::Latched;
    line.affinity = 1;
    sync_irql = std::max(sync_irql, line.irql);
    return backends::LineInfo::described;
}

// Returns the source of the first occurrence that can be delivered, in queue order. A held source
// does not block the ones behind it: with 3 held, 5 watched and 3, 5 queued, it returns 5 and
// leaves 3 in the queue.
std::uint16_t isr(VendorContext&) {
    std::lock_guard lock(g_bus.mutex);
    for (auto it = g_bus.queue.begin(); it != g_bus.queue.end();) {
        const unsigned s = it->source;
        if (!valid(s) || g_bus.watchers[s] == 0) {
            it = g_bus.queue.erase(it);  // nobody watches: cleared and skipped
            continue;
        }
        if (g_bus.held[s]) {
            ++it;  // stays pending at the source until rearmed
            continue;
        }
        // Copied before the erase below makes the iterator invalid. The next occurrence of the
        // same source overwrites this slot.
        g_bus.captured[s] = *it;
        if (g_bus.rearm_mode[s] != 0) g_bus.held[s] = true;
        g_bus.queue.erase(it);
        return static_cast<std::uint16_t>(s);
    }
    return 0;
}

// Reads the slot without clearing it. An invalid source gives vector 0 and no bus error, but the
// call is counted all the same.
std::uint32_t get_vector(VendorContext&, unsigned source, std::uint8_t* bus_error) {
    std::lock_guard lock(g_bus.mutex);
    ++g_bus.get_vector_calls;
    const Occurrence o = valid(source) ? g_bus.captured[source] : Occurrence{};
    if (bus_error) *bus_error = o.bus_error ? 1 : 0;
    return o.vector;
}

void enable(VendorContext&, unsigned source, const std::array<std::uint32_t, 4>&, std::uint8_t rearm) {
    std::lock_guard lock(g_bus.mutex);
    if (!valid(source)) return;
    // Watchers are counted, while the rearm mode is one per source: enabling with 0 and then with
    // 2 leaves 2.
    ++g_bus.watchers[source];
    g_bus.rearm_mode[source] = rearm;
    g_bus.calls.push_back({SourceCall::enable, source, rearm});
}

void disable(VendorContext&, unsigned source) {
    std::lock_guard lock(g_bus.mutex);
    // An unmatched disable is neither counted nor recorded, so the count cannot go below zero.
    if (!valid(source) || g_bus.watchers[source] == 0) return;
    // The last disable also ends the hold; otherwise a later enable would start with the source
    // still blocked.
    if (--g_bus.watchers[source] == 0) g_bus.held[source] = false;
    g_bus.calls.push_back({SourceCall::disable, source, 0});
}

void rearm(VendorContext& ctx, unsigned source) {
    bool again = false;
    {
        std::lock_guard lock(g_bus.mutex);
        if (!valid(source)) return;
        g_bus.held[source] = false;
        g_bus.calls.push_back({SourceCall::rearm, source, 0});
        again = std::any_of(g_bus.queue.begin(), g_bus.queue.end(),
                            [&](const Occurrence& o) { return o.source == source; });
    }
    // Occurrences held back while the source was disabled interrupt now;
    // inside the interrupt routine its loop picks them up itself.
    if (again && g_bus.pulse && !ctx.hal->interrupt_controller().on_interrupt_thread()) g_bus.pulse();
}

NTSTATUS control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, backends::ControlValue answer) {
    std::uint32_t* const value = answer.word();
    std::lock_guard lock(g_bus.mutex);
    switch (code) {
        case backends::VC_DEFAULT_VECTOR:
            if (value) *value = kRowDefaultVector;
            return STATUS_SUCCESS;
        case backends::VC_GEN_PENDING:
            if (arg < 1 || arg > 7 || g_bus.pending_query_fails) return STATUS_INVALID_PARAMETER;
            if (value) *value = g_bus.generated[arg] ? 1 : 0;
            return STATUS_SUCCESS;
        case backends::VC_GEN_CANCEL:
            if (arg < 1 || arg > 7) return STATUS_INVALID_PARAMETER;
            g_bus.generated[arg] = false;
            g_bus.withdrawn.push_back(arg);
            return STATUS_SUCCESS;
        case backends::VC_GEN_RAISE:
            if (arg < 1 || arg > 7 || g_bus.refuse_raise) return STATUS_INVALID_PARAMETER;
            g_bus.generated[arg] = true;
            g_bus.raised.emplace_back(arg, value ? (*value & 0xFF) : 0);
            return STATUS_SUCCESS;
        default: return backends::generic::Vendor_Control(ctx, code, arg, value);
    }
}

// Copies the operations of the first test row and replaces those for events, so the rest behave as
// in that row.
backends::VendorOps make_ops() {
    backends::VendorOps ops = *transfer::testing::test_rows()[0].ops;
    ops.Vendor_Interrupt_Info = interrupt_info;
    ops.Vendor_Isr = isr;
    ops.Vendor_Get_Vector = get_vector;
    ops.Vendor_Enable_Source = enable;
    ops.Vendor_Disable_Source = disable;
    ops.Vendor_Rearm_Source = rearm;
    ops.Vendor_Control = control;
    return ops;
}

}  // namespace

EventBus& event_bus() { return g_bus; }

std::span<const backends::CpuModelRow> event_rows() {
    // Static, because the rows keep a pointer to it and callers get a span over the rows.
    static const backends::VendorOps ops = make_ops();
    static const auto rows = [] {
        const auto base = transfer::testing::test_rows();
        std::array<backends::CpuModelRow, 3> r{base[0], base[1], base[0]};
        r[2].name = u"TESTEVENTS";
        r[2].model = "TESTEVENTS";
        r[2].ops = &ops;
        return r;
    }();
    return rows;
}

// The bus is cleared before the system is built, so whatever is recorded while the driver starts
// belongs to the new system.
std::unique_ptr<transfer::testing::TestSystem> make_event_system() {
    {
        std::lock_guard lock(g_bus.mutex);
        g_bus.queue.clear();
        g_bus.watchers = {};
        g_bus.rearm_mode = {};
        g_bus.held = {};
        g_bus.captured = {};
        g_bus.calls.clear();
        g_bus.get_vector_calls = 0;
        g_bus.generated = {};
        g_bus.raised.clear();
        g_bus.withdrawn.clear();
        g_bus.refuse_raise = false;
        g_bus.pending_query_fails = false;
        g_bus.pulse = nullptr;
    }
    transfer::testing::SystemOptions o;
    o.model = std::string(kEventModel);
    o.rows = event_rows();
    EventMachine* made = nullptr;
    o.machine = [&made](platform::Kernel&) {
        auto m = std::make_unique<EventMachine>();
        made = m.get();
        return m;
    };
    auto sys = std::make_unique<transfer::testing::TestSystem>(std::move(o));
    // Holds a plain pointer, so pulse must not be called once the machine is destroyed. The
    // factory above must have run by now, as the pointer is copied here.
    g_bus.pulse = [made] {
        made->bare.set_line(0, true);
        made->bare.set_line(0, false);
    };
    return sys;
}

// Queues the whole batch before a single pulse, so one interrupt can drain several occurrences. An
// empty span only pulses, which lets occurrences left in the queue through.
void raise(transfer::testing::TestSystem& sys, std::span<const Occurrence> occurrences) {
    {
        std::lock_guard lock(g_bus.mutex);
        g_bus.queue.insert(g_bus.queue.end(), occurrences.begin(), occurrences.end());
    }
    g_bus.pulse();
    sys.hal.interrupt_controller().wait_idle();
}

std::shared_ptr<Irp> send_io(transfer::testing::TestSystem& sys, const std::shared_ptr<FileObject>& file,
                             MajorFunction major, std::vector<std::byte> bytes) {
    DeviceObject& target = sys.kernel.io().top_of_stack(*file->device_object);
    auto irp = Irp::create(target.stack_size());
    irp->requestor_mode = ProcessorMode::User;
    IoStackLocation& loc = irp->next_location();
    loc.major_function = major;
    loc.file_object = file;
    // The size is read before the vector is moved away below.
    loc.read_write.length = static_cast<std::uint32_t>(bytes.size());
    loc.read_write.byte_offset = file->current_byte_offset;
    irp->storage = std::move(bytes);
    irp->system_buffer = irp->storage;
    sys.kernel.io().call_driver(target, *irp);
    return irp;
}

}  // namespace tarnwick::events::testing
