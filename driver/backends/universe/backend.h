#pragma once
// The bridge back-end's operations and the routines its files share.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/universe/ops.h"
#include "driver/backends/universe/state.h"
#include "driver/backends/vendor_ops.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends::universe {

// Vendor operations.
NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args);
void Vendor_Shutdown(VendorContext& ctx);
NTSTATUS Vendor_First_Open(VendorContext& ctx);
void Vendor_Last_Close(VendorContext& ctx);
TransferResult Vendor_Transfer(VendorContext& ctx, const VmeTransfer& transfer, const grammar::MasterPart& master,
                               std::uint32_t packet_done);
bool Vendor_Open_Master(VendorContext& ctx, grammar::Request& request);
void Vendor_Close_Master(VendorContext& ctx, grammar::Request& request);
bool Vendor_Check_Master(VendorContext& ctx, const grammar::MasterPart& master);
LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql);
NTSTATUS Vendor_Control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, ControlValue value);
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

// Shared inside the back-end.
// Board extras.
NTSTATUS set_ethernet_address(VendorContext& ctx, const VendorInitArgs& args);
void start_status_poll(VendorContext& ctx, UniverseState& st);
void stop_status_poll(UniverseState& st);

// Event sources that stay asserted on the bus (ACFAIL 8, SYSFAIL 11): the
// interrupt routine holds one off when it fires (its LINT_EN bit off, a
// 0.5 s timer armed); re-enabling turns back on those still watched, at
// most once a second.
inline constexpr unsigned kSourceAcfail = 8;
inline constexpr unsigned kSourceSysfail = 11;
void hold_off_source(VendorContext& ctx, UniverseState& st, unsigned source);
void reenable_held_off(VendorContext& ctx, UniverseState& st);

// The default register list and the later chip's additions (batch lists).
std::span<const FieldWrite> default_register_list();
std::span<const FieldWrite> later_chip_default_list();

// A registry setting of the driver's Parameters key (kNotSet without any).
inline std::uint32_t parameter(VendorContext& ctx, std::uint32_t driver::Parameters::*value) {
    return ctx.parameters ? ctx.parameters->*value : driver::kNotSet;
}

// Forgets every watcher, rearm mode and captured vector (the chip reset).
void reset_event_sources(UniverseState& st);
// The control codes of interrupt generation, counters and bus settings
// (STATUS_NOT_SUPPORTED for a code it does not know).
NTSTATUS event_control(VendorContext& ctx, UniverseState& st, std::uint32_t code, std::uint32_t arg,
                       std::uint32_t* value);

void reset_to_defaults(VendorContext& ctx, UniverseState& st, bool shutdown);
bool pci_status_poll(VendorContext& ctx, UniverseState& st);
// Tells the core's mapped bus error report that a bus error was counted
// (the address unknown).
void report_bus_error(VendorContext& ctx);

// The board's byte-swap hardware: one channel for master cycles, one for
// slave windows, each shared by users that agree on the width and swapping.
inline constexpr unsigned kMasterSwapChannel = 0;
inline constexpr unsigned kSlaveSwapChannel = 1;
// Whether a user of this width (a width code) and swapping can share the
// channel (false after saying why); acquiring makes it one of its users.
bool swap_channel_fits(VendorContext& ctx, UniverseState& st, unsigned channel, unsigned width_mode, bool swap);
bool acquire_swap_channel(VendorContext& ctx, UniverseState& st, unsigned channel, unsigned width_mode, bool swap);
void release_swap_channel(VendorContext& ctx, UniverseState& st, unsigned channel);
// Puts the channels' settings into the hardware again (after a transfer
// may have changed them), or forgets every user (the chip reset).
void reapply_swap_channels(VendorContext& ctx, UniverseState& st);
void reset_swap_channels(VendorContext& ctx, UniverseState& st);

// Bus ownership; both return the new nesting count, lock -1 on a timeout.
std::int32_t bus_lock(VendorContext& ctx, UniverseState& st);
std::int32_t bus_unlock(VendorContext& ctx, UniverseState& st);

// The segment an open master request uses (-1 when none) and its PCI address.
int master_segment(VendorContext& ctx, const grammar::Request& request);
std::uint64_t master_physical_address(VendorContext& ctx, const grammar::Request& request);

// Where a segment would sit on VME for a space and address (none when it
// cannot hold them), and placing it there (false likewise).
struct SegmentPlace {
    std::uint64_t vme_base = 0;
    std::uint64_t size = 0;
};
std::optional<SegmentPlace> segment_place(const UniverseState& st, unsigned segment, std::uint64_t vme,
                                          grammar::VmeSpace space);
bool position_segment(UniverseState& st, unsigned segment, std::uint64_t vme, grammar::VmeSpace space,
                      std::uint32_t user_am = 0);
// Disables every slave window and forgets their offers (the chip reset).
void reset_slave_windows(UniverseState& st);
// Puts every segment into its idle state and clears their users.
void idle_segments(UniverseState& st);

inline constexpr std::uint32_t kError = driver::kReportToEventLog;
inline constexpr std::uint32_t kWarning = driver::kReportToRing;

}  // namespace tarnwick::backends::universe
