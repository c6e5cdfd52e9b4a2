// Board extras after bring-up: the Ethernet node address of the CDC boards,
// the interrupt lines the driver connects, and the once-a-second PCI status
// poll while handles are open.

#include <array>
#include <mutex>

#include "driver/backends/cpu_model_row.h"
#include "driver/backends/universe/backend.h"
#include "driver/logging/report_format.h"
#include "platform/hal/hal.h"
#include "platform/kernel.h"
#include "platform/timer.h"

namespace tarnwick::backends::universe {
namespace {

// The PCI device number probed for the Ethernet controller. cf8() leaves the bus and function bits
// zero, so the probe covers bus 0, function 0.
constexpr std::uint32_t kNicDevice = 5;
constexpr std::uint32_t kRap = 0x12;  // register address port
constexpr std::uint32_t kBdp = 0x16;  // bus configuration data port

// Builds the address word for configuration mechanism #1: enable bit, device from bit 11, offset
// rounded down to a dword. Device 5, offset 0x10 gives 0x80002810.
std::uint32_t cf8(std::uint32_t device, std::uint32_t offset) { return 0x80000000u | device << 11 | (offset & 0xFC); }

}  // namespace

NTSTATUS set_ethernet_address(VendorContext& ctx, const VendorInitArgs& args) {
    hal::Hal& hal = *ctx.hal;
    std::array<std::uint8_t, 16> prom{};
    if (args.registry_path.empty()) {
        TW_BACKEND_REPORT(ctx, kError, "No memory to query AMD Ethernet");
        return platform::STATUS_INSUFFICIENT_RESOURCES;
    }
    const std::string key = driver::to_utf8(args.registry_path) + "\\Parameters";
    constexpr const char* kNames[] = {"NIC1", "NIC2", "NIC3", "NIC4", "NIC5"};
    for (std::size_t i = 0; i < 5; ++i) {
        platform::RegValue v;
        if (ctx.kernel->registry().query_value(key, kNames[i], v) == platform::STATUS_SUCCESS)
            if (const auto* d = std::get_if<std::uint32_t>(&v.data)) prom[i] = static_cast<std::uint8_t>(*d);
    }
    hal.write_port_ulong(0xCF8, cf8(kNicDevice, 0));
    if (hal.read_port_ulong(0xCFC) != 0x20001022u) {
        TW_BACKEND_REPORT(ctx, kWarning, "AMD Ethernet controller not found!!!\n");
        return platform::STATUS_SUCCESS;
    }
    hal.write_port_ulong(0xCF8, cf8(kNicDevice, 0x10));
    const std::uint32_t io = hal.read_port_ulong(0xCFC) & ~3u;
    // The controller's I/O decoding, on for the writes (its BAR is an I/O one).
    hal.write_port_ulong(0xCF8, cf8(kNicDevice, 0x04));
    const std::uint32_t command = hal.read_port_ulong(0xCFC) & 0xFFFF;
    hal.write_port_ulong(0xCF8, cf8(kNicDevice, 0x04));
    hal.write_port_ulong(0xCFC, command | 1);

    std::uint16_t sum = 0;
    for (unsigned i = 0; i < 16; ++i)
        if (i < 12 || i >= 14) sum = static_cast<std::uint16_t>(sum + prom[i]);
    prom[12] = static_cast<std::uint8_t>(sum);
    prom[13] = static_cast<std::uint8_t>(sum >> 8);

    hal.write_port_ushort(io + kRap, 2);
    hal.write_port_ushort(io + kBdp, 2);
    hal.write_port_ushort(io + kBdp, 2);
    hal.write_port_ushort(io + kBdp, 0x102);  // PROM writes on
    for (unsigned i = 0; i < 16; i += 2)
        hal.write_port_ushort(io + i, static_cast<std::uint16_t>(prom[i] | prom[i + 1] << 8));
    hal.write_port_ushort(io + kBdp, 2);
    return platform::STATUS_SUCCESS;
}

LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql) {
    UniverseState* st = state_of(ctx);
    if (!st || !ctx.hal || !ctx.row) return LineInfo::no_more_lines;
    hal::Hal& hal = *ctx.hal;
    std::uint32_t level = 0, vector = 0;
    hal::InterfaceType bus = hal::InterfaceType::pci;
    std::uint32_t bus_number = st->pci_bus;
    bool latched = false, shared = false;
    if (ctx.row->interrupt_variant == InterruptVariant::FixedLevel9) {
        if (index != 0) return LineInfo::no_more_lines;
        bus = hal::InterfaceType::internal;
        bus_number = 0;
        level = vector = 9;
        latched = true;
    } else if (index == 0) {
        if (!st->have_interrupt) return LineInfo::no_more_lines;
        level = st->interrupt.level;
        vector = st->interrupt.vector;
        latched = (st->interrupt.flags & hal::kInterruptLatched) != 0;
        shared = (st->info->extras & kSharedInterrupt) != 0 || ctx.row->interrupt_variant == InterruptVariant::Shared;
        // What the slot assignment reports is the line itself.
        bus = hal::InterfaceType::pci;
    } else if (index == 1 && (st->info->extras & kXycomPorts)) {
        bus = hal::InterfaceType::internal;
        bus_number = 0;
        level = vector = 10;
        latched = true;
    } else {
        return LineInfo::no_more_lines;
    }
    platform::KIRQL irql = 0;
    std::uint32_t affinity = 0;
    const std::uint32_t v = hal.get_interrupt_vector(bus, bus_number, level, vector, irql, affinity);
    if (v == 0) return LineInfo::failed;
    line.vector = v;
    line.irql = irql;
    line.shareable = shared ? 1 : 0;
    line.mode = latched ? InterruptMode::Latched : InterruptMode::LevelSensitive;
    line.affinity = affinity;
    if (sync_irql < irql) sync_irql = irql;
    return LineInfo::described;
}

namespace {

// Anything but ACFAIL maps to SYSFAIL, so callers must pass one of these two.
Field lint_enable_of(unsigned source) { return source == kSourceAcfail ? LINT_EN_ACFAIL : LINT_EN_SYSFAIL; }

}  // namespace

// Masks the source in the chip and has a timer turn it on again. The 500 ms are the longest first
// wait, not a minimum: opens, closes and checks of masters call reenable_held_off too.
void hold_off_source(VendorContext& ctx, UniverseState& st, unsigned source) {
    if ((source != kSourceAcfail && source != kSourceSysfail) || !ctx.kernel) return;
    std::lock_guard guard(st.holdoff_lock);
    st.write(lint_enable_of(source), 0);
    st.held_off |= 1u << source;
    if (!st.holdoff_timer) {
        // The callback keeps references to ctx and st, so both must outlive the DPC.
        st.holdoff_dpc = std::make_unique<platform::Dpc>(
            ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) { reenable_held_off(ctx, st); });
        st.holdoff_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    }
    st.holdoff_timer->set(platform::Timeout::after(std::chrono::milliseconds(500)), 0, st.holdoff_dpc.get());
}

// Turns held-off sources on again, at most once a second. It takes holdoff_lock itself, and some
// callers already hold st.lock, so code under holdoff_lock must not go on to take st.lock.
void reenable_held_off(VendorContext& ctx, UniverseState& st) {
    if (!ctx.kernel || !st.owned) return;
    std::lock_guard guard(st.holdoff_lock);
    if (!st.held_off) return;
    const std::int64_t now = ctx.kernel->clock().interrupt_time();
    constexpr std::int64_t kSecond = 10'000'000;
    // Times are in 100 ns units. If the last round was 4,000,000 units (0.4 s) ago, the timer is
    // set for the remaining 6,000,000.
    if (st.last_reenable && now - *st.last_reenable < kSecond) {
        // Too soon: try again when the second is up.
        if (st.holdoff_timer)
            st.holdoff_timer->set(platform::Timeout::relative(kSecond - (now - *st.last_reenable)), 0,
                                  st.holdoff_dpc.get());
        return;
    }
    st.last_reenable = now;
    for (unsigned source : {kSourceAcfail, kSourceSysfail}) {
        if (!(st.held_off & (1u << source))) continue;
        st.held_off &= ~(1u << source);
        // A source whose watchers have gone loses its held-off mark but stays masked.
        if (st.watchers[source]) st.write(lint_enable_of(source), 1);
    }
}

void start_status_poll(VendorContext& ctx, UniverseState& st) {
    if (!ctx.kernel) return;
    if (!st.poll_timer) {
        st.poll_dpc =
            std::make_unique<platform::Dpc>(ctx.kernel->dpcs(), [&ctx, &st](platform::Dpc&, void*, void*, void*) {
                // A running transfer polls for itself; nothing waits here.
                std::unique_lock guard(st.lock, std::try_to_lock);
                if (guard.owns_lock()) pci_status_poll(ctx, st);
            });
        st.poll_timer = std::make_unique<platform::Timer>(ctx.kernel->dispatcher());
    }
    if (!st.poll_timer->armed())
        st.poll_timer->set(platform::Timeout::after(std::chrono::seconds(1)), 1000, st.poll_dpc.get());
}

void stop_status_poll(UniverseState& st) {
    // The timer goes first, so that it cannot queue the DPC again after the removal. Both objects
    // are kept for the next start.
    if (st.poll_timer) st.poll_timer->cancel();
    if (st.poll_dpc) st.poll_dpc->remove();
}

}  // namespace tarnwick::backends::universe
