/*
 * Finds free physical address space by elimination. It starts from the whole allowed space, walks
 * the registry's resource map, cuts out each memory claim it accepts and then picks the largest
 * piece left. The result is handed over only after the whole walk has succeeded, because a partial
 * walk would show claimed memory as free.
 */
#include "driver/backends/common/address_space_scan.h"

#include <string>

#include "driver/backends/common/free_ranges.h"
#include "driver/backends/common/resource_map.h"

namespace tarnwick::backends {

platform::NTSTATUS largest_free_range(platform::Registry& registry, bool limit_to_4gb, FreeRange& out,
                                      const ReportSink& report) {
    FreeRangeList free(limit_to_4gb);
    std::string error;
    // Tells a full range list apart from other failures, so that its message is reported for that
    // case alone.
    bool ran_out = false;
    const auto status = with_resource_map(
        registry, [&](platform::RegistryKey&, platform::RegistryKey* map, bool&) -> platform::NTSTATUS {
            if (!map) return platform::STATUS_OBJECT_NAME_NOT_FOUND;
            return walk_resource_map(
                *map,
                [&](const MappedResourceList& found) -> platform::NTSTATUS {
                    for (const hal::FullDescriptor& full : found.list.lists) {
                        const auto interface = static_cast<std::int32_t>(full.interface_type);
                        // The comparison is signed, so negative interface types are skipped along
                        // with those above 14.
                        if (interface < 0 || interface > 14 || full.bus_number == -1) continue;
                        for (const hal::PartialDescriptor& p : full.partials) {
                            if (p.type != hal::ResourceType::memory) continue;
                            // A claim that cannot be cut out would stay in the list as free space,
                            // so the walk gives up here.
                            if (!free.subtract(p.start, p.length)) {
                                ran_out = true;
                                return platform::STATUS_INSUFFICIENT_RESOURCES;
                            }
                        }
                    }
                    return platform::STATUS_SUCCESS;
                },
                &error);
        });
    if (ran_out) {
        TW_SINK_REPORT(report, kReportSystemError, kRanOutOfRangeSpace);
        return status;
    }
    if (status == platform::STATUS_REGISTRY_CORRUPT && !error.empty())
        TW_SINK_REPORT(report, kReportSystemError, "Physical address space scan stopped: " + error);
    if (!platform::NT_SUCCESS(status)) return status;
    const auto best = free.largest();
    out = best ? FreeRange{best->first, best->last} : FreeRange{0, 0};
    return platform::STATUS_SUCCESS;
}

}  // namespace tarnwick::backends
