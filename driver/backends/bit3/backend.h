#pragma once
// The Bit3 back-end's operations and the routines its files share.

#include <array>
#include <cstdint>
#include <optional>

#include "driver/backends/bit3/ops.h"
#include "driver/backends/bit3/state.h"
#include "driver/backends/common/reporter_sink.h"
#include "driver/backends/vendor_ops.h"
#include "driver/config/parameters.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::backends::bit3 {

// Vendor operations.
NTSTATUS Vendor_Init(VendorContext& ctx, const VendorInitArgs& args);
void Vendor_Shutdown(VendorContext& ctx);
LineInfo Vendor_Interrupt_Info(VendorContext& ctx, unsigned index, InterruptLineInfo& line, std::uint8_t& sync_irql);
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

// The adapter check (adapter_check.cpp) at a level: 6 everything, 5 the
// map registers reset, 4 a remote reset forced, 0 the status only.
enum class CheckResult : int {
    ok = 0,
    reset_in_progress = 1,
    vme_side_failed = 2,
    pci_side_missing = 3,
};
inline constexpr int kCheckFull = 6;
inline constexpr int kCheckStatus = 0;
CheckResult check_adapter(VendorContext& ctx, Bit3State& st, int level, bool report);
// The 1.5 s status timer and what it does each time.
void start_status_timer(VendorContext& ctx, Bit3State& st);
void status_tick(VendorContext& ctx, Bit3State& st);

// The map register word of a request's page (masters.cpp): the address
// modifier of its cycles in one direction and the function (dual-port RAM
// or VME); none after saying why not.  `length` bytes from `vme` must fit
// the chosen function.
std::optional<std::uint32_t> master_page_word(VendorContext& ctx, const Bit3State& st, const grammar::MasterPart& m,
                                              std::uint64_t vme, std::uint64_t length, bool write, bool swap);

// The core's mapped bus error report, with the address unknown.
void report_bus_error(VendorContext& ctx);
// Takes the errors the adapter's status has latched: clears them, says
// them, counts the bus errors, reports them to the core's mapped bus error
// report and notes source 10 for its watchers.  Returns the status read.
std::uint8_t handle_errors(VendorContext& ctx, Bit3State& st);

// Whether the code 12 bus lock is held (the remote card keeps LOCK_BUS set).
inline bool bus_locked(const Bit3State& st) { return st.bus_lock_count.load() > 0; }

inline constexpr std::uint32_t kError = driver::kReportToEventLog;
inline constexpr std::uint32_t kWarning = driver::kReportToRing;

}  // namespace tarnwick::backends::bit3
