// The control codes the adapter answers.

#include <chrono>
#include <thread>

#include "driver/backends/bit3/backend.h"
#include "driver/backends/common/irql_purpose.h"

namespace tarnwick::backends::bit3 {
namespace {

using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;

constexpr std::uint32_t kBitTimeoutMicroseconds = 48;  // the only bus error timeout besides none

// The code 12 bus lock: the remote card holds the bus from the first lock
// to the last unlock.  Both give the new nesting count, lock -1 when the
// bus did not come in time.
std::int32_t bus_lock(VendorContext& ctx, Bit3State& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    const std::int32_t n = ++st.bus_lock_count;
    if (n != 1) return n;
    st.write(REM_CMD1_LOCK_BUS, 1);
    // Bounded by elapsed time: a bus another master keeps is a reported failure.
    const auto deadline = std::chrono::steady_clock::now() + st.lock_limit;
    while (!st.read(REM_STATUS_BUS_LOCKED)) {
        if (std::chrono::steady_clock::now() > deadline) {
            TW_BACKEND_REPORT(ctx, kWarning, "Timeout: Couldn't lock the VME bus to this processor.");
            st.write(REM_CMD1_LOCK_BUS, 0);
            st.bus_lock_count = 0;
            return -1;
        }
        std::this_thread::yield();
    }
    return n;
}

std::int32_t bus_unlock(VendorContext& ctx, Bit3State& st) {
    PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
    if (st.bus_lock_count <= 0) return 0;
    const std::int32_t n = --st.bus_lock_count;
    if (n == 0) st.write(REM_CMD1_LOCK_BUS, 0);
    return n;
}

// Code 26: the stored bus error timeout (none or 48 us).
NTSTATUS bus_error_timeout(Bit3State& st, std::uint32_t arg, ControlValue value) {
    switch (value.input()) {
        case 0: break;
        case 1: st.berr_timeout = arg == kBitTimeoutMicroseconds ? kBitTimeoutMicroseconds : 0; break;
        case 2: st.berr_timeout = kBitTimeoutMicroseconds; break;
        case 3: st.berr_timeout = 0; break;
        default: return STATUS_INVALID_PARAMETER;
    }
    value.answer(st.berr_timeout);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value) {
    Bit3State* stp = state_of(ctx);
    if (!stp || !stp->instance) return STATUS_NOT_SUPPORTED;
    Bit3State& st = *stp;
    auto out = [&](std::uint32_t v) {
        value.answer(v);
        return STATUS_SUCCESS;
    };
    const std::uint32_t syscon = ctx.parameters ? ctx.parameters->SYSCON : driver::kNotSet;
    const std::uint32_t sysarb = ctx.parameters ? ctx.parameters->SYSARB : driver::kNotSet;
    switch (code) {
        // The adapter cannot interrupt VME: nothing is raised, so nothing
        // is counted as sent.
        case VC_GEN_RAISE: return STATUS_NOT_SUPPORTED;
        case VC_MASTER_SLAVE_DEADLOCK: return out(1);
        case VC_SLAVE_ACTIVE: return out(st.active_slave_registers);
        case VC_BUS_LOCK: {
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            const std::int32_t n = arg == 0   ? st.bus_lock_count.load()
                                   : arg == 1 ? bus_lock(ctx, st)
                                              : bus_unlock(ctx, st);
            if (n < 0) return platform::STATUS_IO_TIMEOUT;
            return out(static_cast<std::uint32_t>(n));
        }
        case VC_SENT_ACK_COUNT:
        case VC_SENT_ERROR_COUNT:
            if (arg < 1 || arg > 7) return STATUS_INVALID_PARAMETER;
            return out(0);  // nothing is ever sent
        case VC_BUS_ERROR_COUNT:
            handle_errors(ctx, st);  // what the adapter latched counts too
            return out(st.bus_errors);
        case VC_SYSTEM_INFORMATION: value.answer(st.information); return STATUS_SUCCESS;
        case VC_SYSTEM_CONTROLLER: return out(syscon == 0 ? 1 : 0);
        case VC_MAX_DATA_WIDTH: return out(4);
        // The field's value goes through the value pointer, like every
        // other code's answer: as the result it would read as a failure
        // status whenever its bit 31 is set.
        case VC_BIT3_FIELD_READ: return out(st.read(static_cast<Field>(arg)));
        case VC_BIT3_FIELD_WRITE:
            return st.engine.write_field(st.instance, arg, value.input()) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        case VC_ARBITRATION_MODE: return out(sysarb == 1 ? 1 : 0);
        case VC_BUS_ERROR_TIMEOUT: return bus_error_timeout(st, arg, value);
        case VC_ARBITRATION_TIMEOUT: return out(0);
        default: return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace tarnwick::backends::bit3
