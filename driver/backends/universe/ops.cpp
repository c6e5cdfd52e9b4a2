// The operations table of the bridge back-end: the slots this back-end
// implements, the others as the generic back-end answers them.

#include "driver/backends/generic/generic_backend.h"
#include "driver/backends/universe/backend.h"
#include "driver/backends/universe/registration.h"

namespace tarnwick::backends::universe {
namespace {

// Bring-up; afterwards every bus error the back-end counts goes to the
// core's mapped bus error report (when the core offers one).
NTSTATUS init_and_report_errors(VendorContext& ctx, const VendorInitArgs& args) {
    const NTSTATUS status = Vendor_Init(ctx, args);
    if (UniverseState* st = state_of(ctx)) {
        st->bus_errors.set_report([&ctx] {
            if (ctx.mapped_bus_error) ctx.mapped_bus_error(kBusErrorAddressUnknown);
        });
    }
    return status;
}

constexpr VendorOps make_ops() {
    VendorOps ops = generic::ops_with_init(&init_and_report_errors);
    ops.Vendor_Shutdown = &Vendor_Shutdown;
    ops.Vendor_Interrupt_Info = &Vendor_Interrupt_Info;
    ops.Vendor_First_Open = &Vendor_First_Open;
    ops.Vendor_Last_Close = &Vendor_Last_Close;
    ops.Vendor_Transfer = &Vendor_Transfer;
    ops.Vendor_Open_Master = &Vendor_Open_Master;
    ops.Vendor_Close_Master = &Vendor_Close_Master;
    ops.Vendor_Check_Master = &Vendor_Check_Master;
    ops.Vendor_Control = &Vendor_Control;
    return ops;
}

}  // namespace

// Constant initialization has the table ready before any dynamic initializer runs, so install()
// also works from a static constructor.
constinit const VendorOps kOps = make_ops();

const VendorOps& operations() { return kOps; }

// Hands over the address of kOps, which has static storage and so stays valid for the life of the
// program.
void install() { register_universe_ops(&kOps); }

}  // namespace tarnwick::backends::universe
