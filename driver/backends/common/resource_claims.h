#pragma once
// Claiming hardware resources: a driver-level resource list reported under
// the resource owner name into the registry's resource map (key
// <owner>\<driver>, values "\Driver\<driver>.Raw" and ".Translated", as the
// HAL's slot assignment reports), where every other driver's claims and the
// scan see it.  A claim that overlaps what
// another driver or device already holds (and is not shared by both) is
// refused and not recorded; releasing reports an empty list.

#include <string>
#include <vector>

#include "platform/hal/resource_list.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace tarnwick::backends {

inline constexpr std::string_view kResourceOwnerName = "Q7 Tarnwick Resources";
inline constexpr std::string_view kDriverName = "Tarnwick";
// What the system and the HAL report themselves (RAM, the machine's own
// devices, what PCI functions decode as firmware left them) lives below
// these keys: the scan subtracts it, but no driver holds it, so a claim does
// not conflict with it.
inline constexpr std::string_view kSystemResourcesKey = "System Resources";
inline constexpr std::string_view kHalResourcesKey = "Hardware Abstraction Layer";

// One of our descriptors and who already holds an overlapping resource.
struct ResourceConflict {
    hal::PartialDescriptor ours;
    std::string holder;  // key path below the resource map, then the value name
    hal::PartialDescriptor theirs;
};

struct ClaimResult {
    platform::NTSTATUS status = platform::STATUS_SUCCESS;  // registry failures
    bool conflict_detected = false;
    std::vector<ResourceConflict> conflicts;
};

class ResourceClaims {
public:
    explicit ResourceClaims(platform::Registry& registry, std::string owner = std::string(kResourceOwnerName),
                            std::string driver = std::string(kDriverName))
        : registry_(registry), owner_(std::move(owner)), driver_(std::move(driver)) {}

    // Replaces this owner's claim with `list`, unless any resource of it
    // conflicts: then nothing is recorded and the conflicts are listed.
    ClaimResult claim(const hal::ResourceList& list);

    // Gives every claimed resource back (the empty 36-byte report).
    platform::NTSTATUS release();

    // The key path of this owner's claim below the resource map.
    std::string claim_key() const;

private:
    platform::NTSTATUS store(const std::vector<std::uint8_t>& bytes);
    void write_claim(platform::RegistryKey& root, const std::vector<std::uint8_t>& bytes) const;

    platform::Registry& registry_;
    std::string owner_;
    std::string driver_;
};

// Whether two descriptors name overlapping resources of the same kind (port
// and memory ranges, interrupt levels, DMA channels) and are not both shared.
bool resources_conflict(const hal::PartialDescriptor& a, const hal::PartialDescriptor& b);

}  // namespace tarnwick::backends
