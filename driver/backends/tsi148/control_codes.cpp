// The TSI148 meaning of the control codes: generated interrupts and their
// counters, bus ownership, SYSFAIL, the system controller and arbiter
// settings, the bus timeouts and the register field access of Kernel C.

#include <chrono>
#include <thread>

#include "driver/backends/common/control_steps.h"
#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/tsi148/backend.h"
#include "platform/kernel.h"

namespace tarnwick::backends::tsi148 {
namespace {

using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;

bool valid_level(std::uint32_t level) { return level >= 1 && level <= 7; }

// GTO codes 1..8 in microseconds (16 .. 2048); code 0 stands for none here.
constexpr std::uint32_t kGlobalTimeouts[] = {0, 16, 32, 64, 128, 256, 512, 1024, 2048};

// Code 26: the VME bus timeout (VCTRL GTO), the PCI split response timeout
// following it.  The input word is the mode: 0 query, 1 the largest setting
// not above arg, 2 a step up from arg, 3 a step down.
NTSTATUS bus_error_timeout(Tsi148State& st, std::uint32_t arg, ControlValue value) {
    const std::uint32_t mode = value.input();
    std::optional<std::uint32_t> code;
    auto code_of = [](std::uint32_t us) -> std::uint32_t {
        for (std::uint32_t c = 0; c < std::size(kGlobalTimeouts); ++c)
            if (kGlobalTimeouts[c] == us) return c;
        return 0;
    };
    switch (mode) {
        case 0: break;
        case 1: {
            std::uint32_t c = 0;
            for (std::uint32_t i = 1; i < std::size(kGlobalTimeouts); ++i)
                if (kGlobalTimeouts[i] <= arg) c = i;
            code = c;
            break;
        }
        case 2: code = code_of(step_up(kGlobalTimeouts, arg)); break;
        case 3: code = arg <= 16 ? 0 : code_of(step_down(kGlobalTimeouts, arg)); break;
        default: return STATUS_INVALID_PARAMETER;
    }
    if (code) {
        st.write(VCTRL_GTO, *code);
        st.write(PCSR_SRTO, std::min<std::uint32_t>(*code, 7));
    }
    const std::uint32_t now = st.read(VCTRL_GTO);
    value.answer(now >= 1 && now <= 8 ? kGlobalTimeouts[now] : 0);
    return STATUS_SUCCESS;
}

// Code 27: the arbitration timeout (VCTRL ATOEN, 16 us when on).
NTSTATUS arbitration_timeout(Tsi148State& st, std::uint32_t arg, ControlValue value) {
    switch (value.input()) {
        case 0: break;
        case 1: st.write(VCTRL_ATOEN, arg >= 16 ? 1 : 0); break;
        case 2: st.write(VCTRL_ATOEN, 1); break;
        case 3: st.write(VCTRL_ATOEN, 0); break;
        default: return STATUS_INVALID_PARAMETER;
    }
    value.answer(st.read(VCTRL_ATOEN) ? 16 : 0);
    return STATUS_SUCCESS;
}

// A mask with bit s-1 set for every source s somebody watches.
std::uint32_t watched_mask(Tsi148State& st) {
    std::lock_guard guard(st.source_lock);
    std::uint32_t mask = 0;
    for (unsigned s = kFirstEventSource; s <= kLastEventSource; ++s)
        if (st.watchers[s]) mask |= 1u << (s - 1);
    return mask;
}

}  // namespace

std::int32_t bus_lock(VendorContext& ctx, Tsi148State& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    const std::int32_t n = ++st.bus_lock_count;
    if (n != 1) return n;
    st.write(VMCTRL_DWB, 1);
    // Bounded by elapsed time: a bus another master holds must end in a
    // reported failure.
    const auto deadline = std::chrono::steady_clock::now() + st.poll_limit;
    while (!st.read(VMCTRL_DHB)) {
        if (std::chrono::steady_clock::now() > deadline) {
            TW_BACKEND_REPORT(ctx, kWarning, "Timeout: Couldn't lock the VME bus to this processor.");
            st.write(VMCTRL_DWB, 0);
            st.bus_lock_count = 0;
            return -1;
        }
        std::this_thread::yield();
    }
    return n;
}

std::int32_t bus_unlock(VendorContext& ctx, Tsi148State& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    if (st.bus_lock_count <= 0) return 0;
    const std::int32_t n = --st.bus_lock_count;
    if (n == 0) st.write(VMCTRL_DWB, 0);
    return n;
}

NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value) {
    Tsi148State* st = state_of(ctx);
    if (!st || !st->owned) return STATUS_NOT_SUPPORTED;
    auto out = [&](std::uint32_t v) {
        value.answer(v);
        return STATUS_SUCCESS;
    };
    switch (code) {
        case VC_DEFAULT_VECTOR: return out(st->read(VICR_STID));
        case VC_GEN_PENDING:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out(st->read(VICR_IRQS));
        case VC_GEN_CANCEL: {
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            {
                PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
                // The level in the image stays 0: this write only withdraws.
                st->image(VICR_IRQL, 0);
                st->write(VICR_IRQC, 1);
            }
            const unsigned last = st->last_generated;
            if (valid_level(last)) ++st->sent_errors[last];
            return STATUS_SUCCESS;
        }
        case VC_GEN_RAISE: {
            if (!valid_level(arg)) return STATUS_NOT_SUPPORTED;
            const std::uint32_t vector = value.input() & 0xFF;
            {
                PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
                // The status/ID and the level in one write: an interrupt
                // never goes out with a new status/ID and a stale level, or
                // a new level and a stale status/ID.  The image then forgets
                // the level, so no later write of the register raises again.
                st->image(VICR_STID, vector);
                st->write(VICR_IRQL, arg);
                st->image(VICR_IRQL, 0);
            }
            ++st->sent[arg];
            st->last_generated = arg;
            return STATUS_SUCCESS;
        }
        case VC_MASTER_SLAVE_DEADLOCK: return out(0);
        case VC_SLAVE_ACTIVE: return out(st->active_slaves);
        case VC_BUS_LOCK: {
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            const std::int32_t n = arg == 0   ? st->bus_lock_count.load()
                                   : arg == 1 ? bus_lock(ctx, *st)
                                              : bus_unlock(ctx, *st);
            if (n < 0) return platform::STATUS_IO_TIMEOUT;
            return out(static_cast<std::uint32_t>(n));
        }
        case VC_SENT_ACK_COUNT:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out(st->sent[arg] - st->sent_errors[arg]);
        case VC_SENT_ERROR_COUNT:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out(st->sent_errors[arg]);
        case VC_BUS_ERROR_COUNT: {
            // An open or close in progress polls for itself; the count is current then.
            std::unique_lock guard(st->lock, std::try_to_lock);
            if (guard.owns_lock()) error_poll(ctx, *st);
            return out(st->bus_errors);
        }
        case VC_PULSE_SYSFAIL:
            st->write(VCTRL_SFAILAI, 1);
            sysfail_pause(ctx.kernel ? &ctx.kernel->clock() : nullptr);
            st->write(VCTRL_SFAILAI, 0);
            return STATUS_SUCCESS;
        case VC_SYSTEM_INFORMATION: value.answer(st->information); return STATUS_SUCCESS;
        case VC_SYSTEM_CONTROLLER: {
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            // Strapped by the board: asking to change it is not supported.
            const std::uint32_t scon = st->read(GCSR_CSR_SCON);
            if ((arg == 1 && !scon) || (arg == 2 && scon)) return STATUS_NOT_SUPPORTED;
            return out(scon);
        }
        case VC_SYSTEM_STATUS: return out(watched_mask(*st));
        case VC_MAX_DATA_WIDTH: return out(8);
        case VC_ARBITRATION_MODE:
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            if (arg == 1) st->write(VCTRL_ROBIN, 0);
            if (arg == 2) st->write(VCTRL_ROBIN, 1);
            return out(st->read(VCTRL_ROBIN));
        case VC_BUS_ERROR_TIMEOUT: return bus_error_timeout(*st, arg, value);
        case VC_ARBITRATION_TIMEOUT: return arbitration_timeout(*st, arg, value);
        case VC_PCI64:
            // Always 64-bit PCI: turning it off is not supported.
            value.answer(1);
            return arg == 1 ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
        case VC_LOCAL_RESET: value.answer(1); return arg == 2 ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
        case VC_HAS_LOCATION_MONITOR: return out(1);
        case VC_TSI148_FIELD_READ: return out(st->engine.read_field(st->instance, arg));
        case VC_TSI148_FIELD_WRITE:
            return st->engine.write_field(st->instance, arg, value.input()) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        // The register block's address, as the bridge back-end answers its
        // code 17: what a caller maps to reach the registers.
        case VC_TSI148_REGISTER_BASE: return out(static_cast<std::uint32_t>(st->register_base));
        default: return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace tarnwick::backends::tsi148
