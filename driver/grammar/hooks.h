// What the parsers need from the rest of the driver.  The driver core fills
// this in (error reporter, access checks, the current bridge's operations, the
// system clock); tests supply their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/grammar/status.h"

namespace tarnwick::grammar {

struct Request;
struct MasterPart;

// Report flags of every parser message: always report, status ring.
inline constexpr std::uint32_t kReportStatusRing = 0x94000000;

// Vendor_Control codes the slave parser asks.
inline constexpr std::uint32_t VC_REGISTER_LOCAL_ADDRESS = 31;
inline constexpr std::uint32_t VC_HAS_LOCATION_MONITOR = 32;

class ParseHooks {
public:
    virtual ~ParseHooks() = default;

    // The driver's error reporter: `source` is a file name without its path,
    // `text` the complete message (the reporter adds its own header).  The
    // text may hold characters of the name, '%' among them, and a character
    // code 0: hand it on as data (the argument of a "%s"), never as a format.
    virtual void report(std::string_view source, int line, std::uint32_t flags, std::string_view text) = 0;

    // Access check of a new master or mapped request against every open master
    // file.  `request` holds the opener (process, thread, kernel flag), `master`
    // the parsed options.  A refusal reports its own reason and returns false.
    virtual bool check_master_access(const Request& request, const MasterPart& master) = 0;

    // Vendor_Check_Master of the current bridge, for mapped requests: true when
    // the bridge can map the range this way.
    virtual bool vendor_check_master(const MasterPart& master) = 0;

    // Vendor_Control of the current bridge (codes 31 and 32 here).
    virtual NTSTATUS vendor_control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value) = 0;

    // The system clock increment in 100 ns units (the finest timer interval).
    virtual std::int32_t clock_increment() = 0;
};

}  // namespace tarnwick::grammar
