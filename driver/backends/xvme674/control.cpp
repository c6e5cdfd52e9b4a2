// Control codes of the XVME-674: lamps and SYSFAIL, interrupt generation and
// its counters, bus locking, the bus error count and timeout, the system
// controller jumper and the board's status.

#include <chrono>
#include <thread>

#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/xvme674/backend.h"
#include "platform/hal/hal.h"
#include "platform/irql.h"
#include "platform/kernel.h"

namespace tarnwick::backends::xvme674 {
namespace {

using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;

constexpr auto kPulse = std::chrono::milliseconds(250);

bool valid_level(std::uint32_t level) { return level >= 1 && level <= 7; }

// Bus error timeouts in microseconds by 3Fh bits 6..5.
constexpr std::uint32_t kTimeoutOfBits[4] = {16, 8, 32, 64};
std::uint8_t bits_of_timeout(std::uint32_t us) {
    for (std::uint8_t b = 0; b < 4; ++b)
        if (kTimeoutOfBits[b] == us) return static_cast<std::uint8_t>(b << port::kTimeoutShift);
    return 0x40;
}

// Code 26: read, set exactly (8, 16, 32 or 64), step up or step down from
// `arg`; the answer is the timeout in force, 0 when the board is not the
// system controller (nobody's timer is the board's then).
NTSTATUS bus_error_timeout(VendorContext& ctx, Xvme674State& st, std::uint32_t arg, ControlValue value) {
    const std::uint32_t mode = value.input();
    std::optional<std::uint32_t> want;
    switch (mode) {
        case 0: break;
        case 1:
            if (arg == 8 || arg == 16 || arg == 32 || arg == 64) want = arg;
            break;
        case 2: want = arg >= 32 ? 64 : arg >= 16 ? 32 : arg >= 8 ? 16 : 8; break;
        case 3:
            if (arg > 8) want = arg > 32 ? 32 : arg > 16 ? 16 : 8;
            break;
        default: return STATUS_INVALID_PARAMETER;
    }
    if (want) change(ctx, st, port::kSystem, port::kTimeoutBits, bits_of_timeout(*want));
    const std::uint8_t system = in(ctx, st, port::kSystem);
    value.answer((system & port::kSystemJumper) ? kTimeoutOfBits[(system & port::kTimeoutBits) >> port::kTimeoutShift]
                                                : 0);
    return STATUS_SUCCESS;
}

// Code 7: the interrupt the board raises on a level, with the status/ID in
// the low byte of the value (the one set before when none is given).
NTSTATUS raise_interrupt(VendorContext& ctx, Xvme674State& st, std::uint32_t level, ControlValue value) {
    if (!valid_level(level)) return STATUS_NOT_SUPPORTED;
    {
        PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
        std::lock_guard guard(st.ports_lock);
        if (value.word()) out(ctx, st, port::kStatusId, static_cast<std::uint8_t>(value.input()));
        const std::uint8_t mode =
            static_cast<std::uint8_t>((in(ctx, st, port::kMasterMode) & 0x0F) | level << port::kLevelShift);
        out(ctx, st, port::kMasterMode, mode);
        out(ctx, st, port::kMasterMode, mode | port::kGenerate);
        out(ctx, st, port::kMasterMode, mode);
    }
    ++st.sent[level];
    st.last_generated = level;
    return STATUS_SUCCESS;
}

// Code 16: SYSFAIL asserted (the FAIL lamp lit) for 250 ms.  A caller that
// may wait waits for the pulse's end; any other gets the end from a timer,
// so nobody spins a quarter of a second at DISPATCH_LEVEL.  A lamp lit
// before or during the pulse stays lit.
NTSTATUS pulse_sysfail(VendorContext& ctx, Xvme674State& st) {
    const bool may_wait = platform::current_irql() <= platform::APC_LEVEL;
    // The end is fixed before SYSFAIL goes on: the pulse lasts 250 ms of
    // the clock, however long the caller takes to start waiting.
    const std::int64_t end = ctx.kernel ? ctx.kernel->clock().system_time() + platform::to_units(kPulse) : 0;
    {
        std::lock_guard guard(st.ports_lock);
        const std::uint8_t control = in(ctx, st, port::kControl);
        // A lamp lit already keeps SYSFAIL asserted: there is nothing to
        // pulse (a pulse still running is drawn out instead).
        const bool pulsing = st.pulse_timer && st.pulse_timer->armed();
        if (!(control & port::kFailDark) && !pulsing) return STATUS_SUCCESS;
        out(ctx, st, port::kControl, static_cast<std::uint8_t>(control & ~port::kFailDark));
    }
    if (!ctx.kernel) return STATUS_SUCCESS;
    if (may_wait) {
        if (st.pulse_timer) st.pulse_timer->cancel();
        ctx.kernel->dispatcher().delay(platform::Timeout::absolute(end));
        end_sysfail_pulse(ctx, st);
    } else if (st.pulse_timer && st.pulse_dpc) {
        st.pulse_timer->set(platform::Timeout::absolute(end), 0, st.pulse_dpc.get());
    }
    return STATUS_SUCCESS;
}

}  // namespace

void end_sysfail_pulse(VendorContext& ctx, Xvme674State& st) {
    std::lock_guard guard(st.ports_lock);
    if (st.fail_lamp_wanted || !st.owned) return;
    out(ctx, st, port::kControl, static_cast<std::uint8_t>(in(ctx, st, port::kControl) | port::kFailDark));
}

bool bus_error_check(VendorContext& ctx, Xvme674State& st) {
    std::lock_guard guard(st.ports_lock);
    if (!(in(ctx, st, port::kEventStatus) & port::kBusErrorLatched)) return false;
    ++st.bus_errors;
    // Taking the bus error enable low clears the latch.
    const std::uint8_t enable = in(ctx, st, port::kEventEnable);
    out(ctx, st, port::kEventEnable, static_cast<std::uint8_t>(enable & ~port::kBusErrorEnable));
    out(ctx, st, port::kEventEnable, enable);
    return true;
}

std::int32_t bus_lock(VendorContext& ctx, Xvme674State& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    const std::int32_t n = ++st.bus_lock_count;
    if (n != 1) return n;
    change(ctx, st, port::kControl, 0, port::kBusLock);
    // Bounded by elapsed time: a bus another master keeps must end in a
    // reported failure, not in a lock that was never granted.
    const auto deadline = std::chrono::steady_clock::now() + st.poll_limit;
    while (in(ctx, st, port::kBusStatus) & port::kRequestPending) {
        if (std::chrono::steady_clock::now() > deadline) {
            change(ctx, st, port::kControl, port::kBusLock, 0);
            st.bus_lock_count = 0;
            TW_BACKEND_REPORT(ctx, kWarning, "Timeout: Couldn't lock the VME bus to this processor.");
            return -1;
        }
        std::this_thread::yield();
    }
    return n;
}

std::int32_t bus_unlock(VendorContext& ctx, Xvme674State& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    if (st.bus_lock_count <= 0) return 0;
    const std::int32_t n = --st.bus_lock_count;
    if (n == 0) change(ctx, st, port::kControl, port::kBusLock, 0);
    return n;
}

NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value) {
    Xvme674State* stp = state_of(ctx);
    if (!stp || !stp->owned) return STATUS_NOT_SUPPORTED;
    Xvme674State& st = *stp;
    holdoff_check(ctx, st);
    auto out_value = [&](std::uint32_t v) {
        value.answer(v);
        return STATUS_SUCCESS;
    };
    switch (code) {
        case VC_FAIL_LAMP_QUERY:
            if (!value.word()) return STATUS_INSUFFICIENT_RESOURCES;
            return out_value((in(ctx, st, port::kControl) & port::kFailDark) ? 0 : 1);
        case VC_FAIL_LAMP_SET: {
            std::lock_guard guard(st.ports_lock);
            st.fail_lamp_wanted = arg != 0;
            const std::uint8_t control = in(ctx, st, port::kControl);
            out(ctx, st, port::kControl,
                static_cast<std::uint8_t>(arg ? control & ~port::kFailDark : control | port::kFailDark));
            return STATUS_SUCCESS;
        }
        case VC_PASS_LAMP_QUERY:
            if (!value.word()) return STATUS_INSUFFICIENT_RESOURCES;
            return out_value((in(ctx, st, port::kControl) & port::kPassLit) ? 1 : 0);
        case VC_PASS_LAMP_SET:
            change(ctx, st, port::kControl, arg ? 0 : port::kPassLit, arg ? port::kPassLit : 0);
            return STATUS_SUCCESS;
        case VC_DEFAULT_VECTOR: return out_value(in(ctx, st, port::kStatusId));
        case VC_GEN_PENDING: return out_value((in(ctx, st, port::kEventStatus) & port::kGeneratedPending) ? 1 : 0);
        case VC_GEN_CANCEL: {
            // The board cannot withdraw its request: the status is read once
            // and the interrupt counted as not acknowledged.
            (void)in(ctx, st, port::kEventStatus);
            const unsigned last = st.last_generated;
            if (valid_level(last)) ++st.sent_errors[last];
            return STATUS_SUCCESS;
        }
        case VC_GEN_RAISE: return raise_interrupt(ctx, st, arg, value);
        case VC_MASTER_SLAVE_DEADLOCK:
        case VC_ARBITRATION_MODE:
        case VC_ARBITRATION_TIMEOUT: return out_value(0);
        case VC_SLAVE_ACTIVE: {
            std::lock_guard guard(st.lock);
            return out_value(st.slave_users);
        }
        case VC_BUS_LOCK: {
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            const std::int32_t n = arg == 0   ? st.bus_lock_count.load()
                                   : arg == 1 ? bus_lock(ctx, st)
                                              : bus_unlock(ctx, st);
            if (n < 0) {
                value.answer(0);
                return platform::STATUS_IO_TIMEOUT;
            }
            return out_value(static_cast<std::uint32_t>(n));
        }
        case VC_SENT_ACK_COUNT:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out_value(st.sent[arg] - st.sent_errors[arg]);
        case VC_SENT_ERROR_COUNT:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out_value(st.sent_errors[arg]);
        case VC_BUS_ERROR_COUNT: bus_error_check(ctx, st); return out_value(st.bus_errors);
        case VC_PULSE_SYSFAIL: return pulse_sysfail(ctx, st);
        case VC_SYSTEM_INFORMATION: {
            st.information.pci_bus = st.information.pci_slot = 0;
            st.information.pci_vendor = st.information.pci_device = 0;
            value.answer(st.information);
            return STATUS_SUCCESS;
        }
        case VC_SYSTEM_CONTROLLER: return out_value((in(ctx, st, port::kSystem) & port::kSystemJumper) ? 1 : 0);
        case VC_SYSTEM_STATUS: {
            std::uint32_t word0 = 0;
            {
                std::lock_guard guard(st.events_lock);
                for (unsigned n = 1; n <= 7; ++n)
                    if (st.watchers[n]) word0 |= 1u << n;
                if (st.watchers[kSourceAcfail]) word0 |= 1u << 15;
                if (st.watchers[kSourceSysfail]) word0 |= 1u << 14;
                if (st.watchers[kSourcePanel]) word0 |= 1u << 13;
                if (st.watchers[kSourceBusError]) word0 |= 1u << 12;
            }
            const std::uint8_t bus = in(ctx, st, port::kBusStatus);
            const std::uint32_t word1 = ((bus >> 6) & 1u) << 15 | ((bus >> 5) & 1u) << 14;
            if (std::uint32_t* w = value.word()) {
                w[0] = word0;
                w[1] = word1;
            }
            return STATUS_SUCCESS;
        }
        case VC_MAX_DATA_WIDTH: return out_value(4);
        case VC_BUS_ERROR_TIMEOUT: return bus_error_timeout(ctx, st, arg, value);
        default: return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace tarnwick::backends::xvme674
