#pragma once
// The XVME-674 back-end's operations and the routines its files share.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/vendor_ops.h"
#include "driver/backends/xvme674/ops.h"
#include "driver/backends/xvme674/ports.h"
#include "driver/backends/xvme674/state.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends::xvme674 {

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

// The window through which a range of a space is reached (none for a space
// the board has no window for, or a range past the end of its space), and
// the host physical address of the range's first byte in it.
struct WindowPlace {
    MasterWindow window;
    std::uint64_t physical;
};
std::optional<WindowPlace> window_place(grammar::VmeSpace space, std::uint64_t start, std::uint64_t length);
// A file transfer's own view of its range through the A24 or direct A32
// window, from the 8-byte boundary at or below the start (so that offsets
// into it keep the VME address's low bits); null for the shared windows or
// when it cannot be mapped.
std::unique_ptr<hal::IoSpace> file_view(VendorContext& ctx, const WindowPlace& place, std::uint64_t start,
                                        std::uint64_t length, std::uint64_t& view_vme);

// The ports (offsets from 30h).
std::uint8_t in(VendorContext& ctx, const Xvme674State& st, unsigned port);
void out(VendorContext& ctx, const Xvme674State& st, unsigned port, std::uint8_t value);
// Clears, then sets bits of a port in one step against the other users of
// the port; returns the value before.
std::uint8_t change(VendorContext& ctx, Xvme674State& st, unsigned port, std::uint8_t clear, std::uint8_t set);

// The ports' values after bring-up and the last close (the registry's bus
// error timeout kept): FAIL dark, PASS lit, nothing enabled, the slave
// window off, the bus released.
void reset_ports(VendorContext& ctx, Xvme674State& st);
// What mapped windows and kernel views need of the master: non-privileged
// data cycles, no swapping, release on request.
void apply_master_defaults(VendorContext& ctx, Xvme674State& st);

// When the bus error latch is set: counts the error, clears the latch and
// says so.
bool bus_error_check(VendorContext& ctx, Xvme674State& st);

// Bus ownership: both return the new nesting count, lock -1 after a
// reported timeout (the bus is not held then).
std::int32_t bus_lock(VendorContext& ctx, Xvme674State& st);
std::int32_t bus_unlock(VendorContext& ctx, Xvme674State& st);

// The end of a SYSFAIL pulse: SYSFAIL released and the FAIL lamp dark
// again, unless the lamp was lit meanwhile.
void end_sysfail_pulse(VendorContext& ctx, Xvme674State& st);

// Gives held-off level sources back once the holdoff is over and their
// line has dropped or their watcher rearmed them.
void holdoff_check(VendorContext& ctx, Xvme674State& st);
// Forgets every watcher (the ports' reset turned every source off).
void reset_event_sources(Xvme674State& st);

// A registry setting of the driver's Parameters key (kNotSet without any).
inline std::uint32_t parameter(VendorContext& ctx, std::uint32_t driver::Parameters::*value) {
    return ctx.parameters ? ctx.parameters->*value : driver::kNotSet;
}

inline constexpr std::uint32_t kError = driver::kReportToEventLog;
inline constexpr std::uint32_t kWarning = driver::kReportToRing;

}  // namespace tarnwick::backends::xvme674
