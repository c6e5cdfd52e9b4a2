#include "driver/backends/generic/generic_backend.h"

#include <algorithm>

#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends::generic {
namespace {

using namespace platform;

// The state made at Vendor_Init; null before it (or on a table whose
// initialisation failed).
GenericState* state(VendorContext& ctx) { return dynamic_cast<GenericState*>(ctx.state.get()); }

}  // namespace

NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs&) {
    // No hardware is claimed; an empty report gives back anything a previous
    // load left under the owner name.  The slave RAM is not reported.
    if (ctx.release_claims) ctx.release_claims();
    // The state is filled before it is moved into the context, so a half-built one is not seen
    // there. A repeated init replaces the old state, and the lock count starts again at 0.
    auto fresh = std::make_unique<GenericState>();
    fresh->information = ctx.row ? ctx.row->information() : SystemInformation{};
    ctx.state = std::move(fresh);
    return STATUS_SUCCESS;
}

// Only the claims are given back. The state stays in the context, so Vendor_Control can still
// answer from it.
void Vendor_Shutdown(VendorContext& ctx) {
    if (ctx.release_claims) ctx.release_claims();
}

LineInfo Vendor_Interrupt_Info(VendorContext&, unsigned, InterruptLineInfo&, std::uint8_t&) {
    return LineInfo::no_more_lines;
}

NTSTATUS Vendor_First_Open(VendorContext&) { return STATUS_SUCCESS; }
void Vendor_Last_Close(VendorContext&) {}
std::uint16_t Vendor_Isr(VendorContext&) { return 0; }

TransferResult Vendor_Transfer(VendorContext&, const VmeTransfer&, const grammar::MasterPart&, std::uint32_t) {
    return {.bytes_done = 0, .status = STATUS_DEVICE_DATA_ERROR};
}

bool Vendor_Open_Master(VendorContext& ctx, grammar::Request&) {
    TW_BACKEND_REPORT(ctx, driver::kReportToRing, kNoTransfersMessage);
    return false;
}

void Vendor_Close_Master(VendorContext&, grammar::Request&) {}

bool Vendor_Check_Master(VendorContext&, const grammar::MasterPart&) { return false; }

SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, grammar::SlavePart&, grammar::Request&) {
    TW_BACKEND_REPORT(ctx, driver::kReportToRing, kNoSlaveMessage);
    return kSlaveRefused;
}

void Vendor_Release_Slave(VendorContext&, grammar::SlavePart&) {}
void Vendor_Enable_Source(VendorContext&, unsigned, const std::array<std::uint32_t, 4>&, std::uint8_t) {}
std::uint32_t Vendor_Get_Vector(VendorContext&, unsigned, std::uint8_t*) { return 0; }
void Vendor_Disable_Source(VendorContext&, unsigned) {}

grammar::SlavePart* Vendor_Match_Slave(VendorContext&, grammar::SlavePart& slave, std::uint64_t, std::uint64_t) {
    return &slave;
}

NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value) {
    switch (code) {
        case VC_MASTER_SLAVE_DEADLOCK:
        case VC_SLAVE_ACTIVE:
        case VC_BUS_ERROR_COUNT: value.answer(0); return STATUS_SUCCESS;
        case VC_BUS_LOCK: {
            // Only the count is kept; no bus is touched.
            GenericState* s = state(ctx);
            if (!s) return STATUS_DEVICE_NOT_READY;
            std::int32_t count = s->bus_lock_count.load();
            for (;;) {
                std::int32_t next = count;
                if (arg == 1 && count < INT32_MAX) ++next;
                if (arg == 2 && count > 0) --next;
                if (next == count || s->bus_lock_count.compare_exchange_weak(count, next)) {
                    count = next;
                    break;
                }
            }
            value.answer(static_cast<std::uint32_t>(count));
            return STATUS_SUCCESS;
        }
        case VC_SENT_ACK_COUNT:
        case VC_SENT_ERROR_COUNT:
            if (arg >= 1 && arg <= 7) value.answer(0);
            return STATUS_SUCCESS;
        case VC_SYSTEM_INFORMATION: {
            GenericState* s = state(ctx);
            if (!s) return STATUS_DEVICE_NOT_READY;
            SystemInformation info = s->information;
            info.pci_bus = info.pci_slot = 0;
            info.pci_vendor = info.pci_device = 0;
            value.answer(info);
            return STATUS_SUCCESS;
        }
        default: return STATUS_NOT_SUPPORTED;
    }
}

void Vendor_Rearm_Source(VendorContext&, unsigned) {}

}  // namespace tarnwick::backends::generic

namespace tarnwick::backends {

// constinit requires the table to be built at compile time, so it is ready before any dynamic
// initialiser runs.
constinit const VendorOps kGenericOps = generic::ops_with_init(generic::Vendor_Init);

}  // namespace tarnwick::backends
