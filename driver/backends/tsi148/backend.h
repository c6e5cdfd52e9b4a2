#pragma once
// The TSI148 back-end's operations and the routines its files share.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/tsi148/ops.h"
#include "driver/backends/tsi148/state.h"
#include "driver/backends/vendor_ops.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends::tsi148 {

// Vendor operations.
NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args);
void Vendor_Shutdown(VendorContext& ctx);
LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql);
NTSTATUS Vendor_First_Open(VendorContext& ctx);
void Vendor_Last_Close(VendorContext& ctx);
TransferResult Vendor_Transfer(VendorContext& ctx, const VmeTransfer& transfer, const grammar::MasterPart& master,
                               std::uint32_t packet_done);
bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request);
void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request);
bool Vendor_Check_Master(VendorContext& ctx, const grammar::MasterPart& master);
SlaveOffer Vendor_Offer_Slave(VendorContext& ctx, grammar::SlavePart& part, grammar::Request& request);
void Vendor_Release_Slave(VendorContext& ctx, grammar::SlavePart& part);
grammar::SlavePart* Vendor_Match_Slave(VendorContext& ctx, grammar::SlavePart& part, std::uint64_t vme_start,
                                       std::uint64_t length);
std::uint16_t Vendor_Isr(VendorContext& ctx);
std::uint32_t Vendor_Get_Vector(VendorContext& ctx, unsigned source, std::uint8_t* bus_error);
void Vendor_Enable_Source(VendorContext& ctx, unsigned source, const std::array<std::uint32_t, 4>& words,
                          std::uint8_t rearm);
void Vendor_Disable_Source(VendorContext& ctx, unsigned source);
void Vendor_Rearm_Source(VendorContext& ctx, unsigned source);
NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value);

inline constexpr std::uint32_t kError = driver::kReportToEventLog;
inline constexpr std::uint32_t kWarning = driver::kReportToRing;

// A registry setting of the driver's Parameters key (kNotSet without any).
inline std::uint32_t parameter(VendorContext& ctx, std::uint32_t driver::Parameters::*value) {
    return ctx.parameters ? ctx.parameters->*value : driver::kNotSet;
}

// ---- Bring-up and the chip's defaults (bringup.cpp, defaults.cpp)

// The chip reset to the driver's defaults: at bring-up, at the last close
// and at shutdown (then with the interrupts marked not connected).
void reset_to_defaults(VendorContext& ctx, Tsi148State& st, bool shutdown);
// The default register list (a batch list).
std::span<const FieldWrite> default_register_list();

// ---- Outbound windows (windows.cpp)

// What one outbound window is programmed with.
struct WindowSettings {
    std::uint64_t pci_start = 0, pci_end = 0;  // PCI range, end inclusive
    std::uint64_t vme_start = 0;
    std::uint32_t broadcast_slots = 0;  // 2eSST broadcast: slots 1..21 in bits 0..20
    grammar::VmeSpace space = grammar::VmeSpace::a32;
    std::uint32_t user_am = 0;
    bool program = false;
    bool supervisory = false;
    grammar::TransferType type = grammar::TransferType::single;
    grammar::TransferWidth width = grammar::TransferWidth::d32;
    std::uint32_t sst_rate = 0;  // MB/s
    std::int32_t prefetch = 0;   // the read prefetch choice
    bool enable = true;
};
// Programs window n (0..7); false after reporting why it cannot.
bool program_window(VendorContext& ctx, Tsi148State& st, unsigned n, const WindowSettings& w);
// Turns window n off.
void disable_window(Tsi148State& st, unsigned n);
// The read-modify-write address and data; turning it on needs an enabled
// window over the four bytes.  False after reporting why not.
bool setup_rmw(VendorContext& ctx, Tsi148State& st, std::uint64_t pci, std::uint32_t enable, std::uint32_t compare,
               std::uint32_t swap, bool turn_on);
// Forgets every window's users and turns the windows and the RMW cycle off.
void reset_windows(Tsi148State& st);

// ---- Slave channels (slaves.cpp)

// Programs slave channel n (inbound windows 0..7, the location monitor 10)
// with the part's VME range and local address; false after reporting why
// it cannot (another channel number among them).
bool program_slave_channel(VendorContext& ctx, Tsi148State& st, unsigned n, const grammar::SlavePart& part);
// Disables every slave channel at its minimum and forgets their offers.
void reset_slave_channels(Tsi148State& st);

// ---- Event sources, the hold-off and the error poll (event_sources.cpp,
// error_poll.cpp)

// Forgets every watcher, rearm mode and captured vector.
void reset_event_sources(Tsi148State& st);
// Re-enables ACFAIL and SYSFAIL for their watchers when the hold-off time
// has passed (at most once a second).
void holdoff_check(VendorContext& ctx, Tsi148State& st);
// Arms the 0.5 s hold-off timer.
void start_holdoff_timer(VendorContext& ctx, Tsi148State& st);
// Reports what the VME and PCI error logs and the latched PCI status hold,
// counting bus errors and queuing the master's errors to the core's mapped
// bus error report; true when the count changed.
bool error_poll(VendorContext& ctx, Tsi148State& st);
void start_error_poll(VendorContext& ctx, Tsi148State& st);
void stop_error_poll(Tsi148State& st);

// ---- Bus ownership and control codes (control_codes.cpp)

// Both return the new nesting count, lock -1 on a timeout.
std::int32_t bus_lock(VendorContext& ctx, Tsi148State& st);
std::int32_t bus_unlock(VendorContext& ctx, Tsi148State& st);

}  // namespace tarnwick::backends::tsi148
