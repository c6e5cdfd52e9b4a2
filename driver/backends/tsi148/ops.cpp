// The operations table of the TSI148 back-end: every slot its own.

#include "driver/backends/tsi148/ops.h"

#include "driver/backends/generic/generic_backend.h"
#include "driver/backends/tsi148/backend.h"

namespace tarnwick::backends::tsi148 {
namespace {

constexpr VendorOps make_ops() {
    VendorOps ops = generic::ops_with_init(&Vendor_Init);
    ops.Vendor_Shutdown = &Vendor_Shutdown;
    ops.Vendor_Interrupt_Info = &Vendor_Interrupt_Info;
    ops.Vendor_First_Open = &Vendor_First_Open;
    ops.Vendor_Last_Close = &Vendor_Last_Close;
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

}  // namespace tarnwick::backends::tsi148
