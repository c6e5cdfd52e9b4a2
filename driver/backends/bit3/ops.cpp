// The operations table of the Bit3 back-end: the slots the adapter
// implements, the others as the generic back-end answers them (first open
// and last close have nothing to do).

#include "driver/backends/bit3/ops.h"

#include "driver/backends/bit3/backend.h"
#include "driver/backends/generic/generic_backend.h"

namespace tarnwick::backends::bit3 {
namespace {

constexpr VendorOps make_ops() {
    VendorOps ops = generic::ops_with_init(&Vendor_Init);
    ops.Vendor_Shutdown = &Vendor_Shutdown;
    ops.Vendor_Interrupt_Info = &Vendor_Interrupt_Info;
    ops.Vendor_Transfer = &Vendor_Transfer;
    ops.Vendor_Open_Master = &Vendor_Open_Master;
    ops.Vendor_Close_Master = &Vendor_Close_Master;
    ops.Vendor_Check_Master = &Vendor_Check_Master;
    ops.Vendor_Control = &Vendor_Control;
    ops.Vendor_Offer_Slave = &Vendor_Offer_Slave;
    ops.Vendor_Release_Slave = &Vendor_Release_Slave;
    ops.Vendor_Match_Slave = &Vendor_Match_Slave;
    ops.Vendor_Isr = &Vendor_Isr;
    ops.Vendor_Get_Vector = &Vendor_Get_Vector;
    ops.Vendor_Enable_Source = &Vendor_Enable_Source;
    ops.Vendor_Disable_Source = &Vendor_Disable_Source;
    ops.Vendor_Rearm_Source = &Vendor_Rearm_Source;
    return ops;
}

}  // namespace

constinit const VendorOps kOps = make_ops();

}  // namespace tarnwick::backends::bit3
