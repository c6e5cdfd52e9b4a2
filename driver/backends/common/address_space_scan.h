#pragma once
// The physical address space scan: the largest stretch of physical address
// space that no driver, device or the system's RAM has claimed in the
// registry's resource map.  The bridge back-ends place their PCI-to-VME
// master windows there.

#include <cstdint>
#include <string_view>

#include "driver/backends/common/report_sink.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace tarnwick::backends {

inline constexpr std::string_view kRanOutOfRangeSpace = "Ran out of range space during memory scan!";

struct FreeRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive; 0 and 0 when nothing is free
};

// Starts from 0..FFFFFFFFh (limit_to_4gb) or the whole 64-bit space, takes
// away every memory descriptor of every resource list in the map whose
// interface type is 0..14 and whose bus number is not -1 (zero lengths take
// nothing), and gives the largest range left (the earlier one on a tie).
// Values are read whole, whatever their size.
//
// Failures, with `out` left as it was: a registry failure (its status); no
// resource map (STATUS_OBJECT_NAME_NOT_FOUND: without it nothing says where
// RAM is); a resource list that does not decode (STATUS_REGISTRY_CORRUPT,
// reported); too many fragments ("Ran out of range space during memory
// scan!", STATUS_INSUFFICIENT_RESOURCES).
platform::NTSTATUS largest_free_range(platform::Registry& registry, bool limit_to_4gb, FreeRange& out,
                                      const ReportSink& report = {});

}  // namespace tarnwick::backends
