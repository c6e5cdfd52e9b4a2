#pragma once
// The generic back-end: the operations of the "GENERIC" row, for a computer
// without VME.  Everything that needs no VME hardware keeps working; every
// VME operation is refused in a fixed way.  It touches no hardware.

#include <atomic>

#include "driver/backends/vendor_ops.h"

namespace tarnwick::backends::generic {

inline constexpr const char* kNoTransfersMessage =
    "This particular processor model doesn't support local chassis VME transfers.";
inline constexpr const char* kNoSlaveMessage =
    "This particular processor model doesn't support offering local chassis memory to VME masters.";

// The back-end's state: the bus lock nesting count (callers of
// Vendor_Control may race, so it is atomic) and the model record.
struct GenericState : BackendState {
    std::atomic<std::int32_t> bus_lock_count{0};
    SystemInformation information;
};

// The operations.  Other tables reuse the slots they have no use for.
NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args);
void Vendor_Shutdown(VendorContext& ctx);
LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql);
NTSTATUS Vendor_First_Open(VendorContext& ctx);
void Vendor_Last_Close(VendorContext& ctx);
std::uint16_t Vendor_Isr(VendorContext& ctx);
TransferResult Vendor_Transfer(VendorContext& ctx, const VmeTransfer& transfer, const grammar::MasterPart& master,
                               std::uint32_t packet_done);
bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request);
void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request);
bool Vendor_Check_Master(VendorContext& ctx, const grammar::MasterPart& master);
SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, grammar::SlavePart& slave, grammar::Request& request);
void Vendor_Release_Slave(VendorContext& ctx, grammar::SlavePart& slave);
void Vendor_Enable_Source(VendorContext& ctx, unsigned source, const std::array<std::uint32_t, 4>& words,
                          std::uint8_t rearm);
std::uint32_t Vendor_Get_Vector(VendorContext& ctx, unsigned source, std::uint8_t* bus_error);
void Vendor_Disable_Source(VendorContext& ctx, unsigned source);
grammar::SlavePart* Vendor_Match_Slave(VendorContext& ctx, grammar::SlavePart& slave, std::uint64_t vme_start,
                                       std::uint64_t length);
NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value);
void Vendor_Rearm_Source(VendorContext& ctx, unsigned source);

// The generic table with another slot 1: a back-end's starting point (it
// replaces the slots it implements), and the table of each back-end this
// driver does not have (its initialisation refuses, nothing else is reached).
constexpr VendorOps ops_with_init(NTSTATUS (*init)(VendorContext&, const VendorInitArgs&)) {
    return VendorOps{.Vendor_Init = init,
                     .Vendor_Shutdown = Vendor_Shutdown,
                     .Vendor_Interrupt_Info = Vendor_Interrupt_Info,
                     .Vendor_First_Open = Vendor_First_Open,
                     .Vendor_Last_Close = Vendor_Last_Close,
                     .Vendor_Open_Master = Vendor_Open_Master,
                     .Vendor_Close_Master = Vendor_Close_Master,
                     .Vendor_Check_Master = Vendor_Check_Master,
                     .Vendor_Transfer = Vendor_Transfer,
                     .Vendor_Offer_Slave = Vendor_Offer_Slave,
                     .Vendor_Release_Slave = Vendor_Release_Slave,
                     .Vendor_Match_Slave = Vendor_Match_Slave,
                     .Vendor_Isr = Vendor_Isr,
                     .Vendor_Get_Vector = Vendor_Get_Vector,
                     .Vendor_Enable_Source = Vendor_Enable_Source,
                     .Vendor_Disable_Source = Vendor_Disable_Source,
                     .Vendor_Rearm_Source = Vendor_Rearm_Source,
                     .Vendor_Control = Vendor_Control};
}

}  // namespace tarnwick::backends::generic

namespace tarnwick::backends {
// The "GENERIC" row's table.
extern const VendorOps kGenericOps;
}  // namespace tarnwick::backends
