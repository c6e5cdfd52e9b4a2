#pragma once
// Who may share a VME range with whom.  Every open master or slave file
// states, through its permissions, who else may use an overlapping range while
// it is open; a new open is compared with every open file of its kind and is
// refused when either side's rule forbids the pair.  The decisions are plain
// functions of the two records; the caller enumerates the request registry
// inside the synchronised call and reports the refusal it gets back.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "driver/grammar/request.h"

namespace tarnwick::driver {
class ErrorReporter;
}

namespace tarnwick::access {

// A refusal: a message format of the driver's reporter and its arguments
// (numbers only), with the place that decided it, which the report names.
// permitted() is true when nothing was refused.
struct Decision {
    std::string_view format;  // empty: permitted
    std::array<std::uint64_t, 5> args{};
    std::uint8_t argc = 0;
    const char* file = "";  // where it was decided
    int line = 0;

    bool permitted() const { return format.empty(); }
    static Decision allow() { return {}; }
};

// A refusal with its message and up to five arguments, made where it is
// called (the defaults take the caller's file and line).
inline Decision refuse(std::string_view format, std::initializer_list<std::uint64_t> args = {},
                       const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    Decision d;
    d.format = format;
    d.file = file;
    d.line = line;
    for (std::uint64_t a : args)
        if (d.argc < d.args.size()) d.args[d.argc++] = a;
    return d;
}

// Sends a refusal to the reporter with the status-ring flags (nothing for a
// permitted decision).
void report(driver::ErrorReporter& reporter, const Decision& decision);

// Permission D is a claim the opener makes about itself.  Only a privileged
// opener (root, the configured debugger group, or a kernel-mode client) may
// make it; anyone else is held to T (this thread only).
grammar::MasterPermission effective_master_permission(grammar::MasterPermission claimed, bool privileged);
grammar::SlavePermission effective_slave_permission(grammar::SlavePermission claimed, bool privileged);

// Master conflict check of one existing master file `existing` against the
// new request (its opener fields and its parsed master part).  Files of
// another space, or whose range does not overlap, never conflict.
Decision master_conflict(const grammar::Request& existing, const grammar::Request& request,
                         const grammar::MasterPart& master);

// The whole check against every open master file (kind M; mapped files are
// not compared).  Stops at the first refusal.
Decision master_access(std::span<const grammar::Request* const> open_files, const grammar::Request& request,
                       const grammar::MasterPart& master);

// Slave restriction check (disabled or kernel-only slave interface) of one
// existing slave file against a new slave request.
Decision slave_restriction(const grammar::Request& existing, const grammar::Request& request,
                           const grammar::SlavePart& slave);

// The restriction check against every open slave file (kind S); stops at
// the first refusal.
Decision slave_restrictions(std::span<const grammar::Request* const> open_files, const grammar::Request& request,
                            const grammar::SlavePart& slave);

// Slave permission check of an overlapping existing slave file against a new
// one (the caller decides on overlap; it may ask silently while it looks for
// a window to share).
Decision slave_permission(const grammar::Request& existing, const grammar::Request& request,
                          const grammar::SlavePart& slave);

}  // namespace tarnwick::access
