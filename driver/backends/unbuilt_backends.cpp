// Operation tables of the back-ends this driver does not have (TSI148).
// Their rows exist so that every CPU_Model value is known; choosing one
// fails the load at Vendor_Init with a message that names the missing
// back-end.

#include "driver/backends/backend_tables.h"
#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/cpu_model_row.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends {
namespace {

NTSTATUS refuse(VendorContext& ctx, BackendKind kind) {
    const std::u16string_view model = ctx.row ? ctx.row->name : std::u16string_view(u"?");
    TW_BACKEND_REPORT(ctx, driver::kReportToEventLog,
                      "CPU_Model %ws needs the %s back-end, which is not built into this driver.", model,
                      backend_name(kind));
    return platform::STATUS_NOT_IMPLEMENTED;
}

NTSTATUS tsi148_init(VendorContext& ctx, const VendorInitArgs&) { return refuse(ctx, BackendKind::Tsi148); }

}  // namespace

constinit const VendorOps kTsi148Ops = generic::ops_with_init(tsi148_init);

}  // namespace tarnwick::backends
