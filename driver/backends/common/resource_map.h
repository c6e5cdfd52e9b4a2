#pragma once
// The registry's hardware resource map: every driver's and the system's
// claimed resources, kept as REG_RESOURCE_LIST values in keys below
// HKEY_LOCAL_MACHINE\HARDWARE\RESOURCEMAP.  The physical address space scan
// and the resource claims both read it through the walk below.

#include <functional>
#include <string>
#include <string_view>

#include "platform/hal/resource_list.h"
#include "platform/hal/resource_map.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace tarnwick::backends {

using hal::kResourceMapKey;
// The same key as a path below the registry tree's root.
inline constexpr std::string_view kResourceMapTreePath = "HKEY_LOCAL_MACHINE\\HARDWARE\\RESOURCEMAP";

// One resource list found in the map: the key path below the map root (""
// for the root itself), the value name and the decoded list.
struct MappedResourceList {
    std::string key_path;
    std::string value_name;
    hal::ResourceList list;
};

// Visits every REG_RESOURCE_LIST value below `map_root` (the RESOURCEMAP
// key), depth first: a key's values, then its subkeys, in the registry's
// order.  Values of other types are passed over; a resource list that does
// not decode, or keys nested over 64 deep, end the walk with
// STATUS_REGISTRY_CORRUPT and `error` naming the key, value and fault.  A visitor returning a failure status ends the
// walk with that status.
platform::NTSTATUS walk_resource_map(const platform::RegistryKey& map_root,
                                     const std::function<platform::NTSTATUS(const MappedResourceList&)>& visit,
                                     std::string* error = nullptr);

// Runs fn on a consistent copy of the registry tree with the resource map
// key (null when the map does not exist), holding the registry's lock so
// that no other process changes the map meanwhile.  fn returns true to
// store the changes it made to the tree.  Registry failures (a malformed or
// unreadable file) are returned; otherwise fn's status.
platform::NTSTATUS with_resource_map(
    platform::Registry& registry,
    const std::function<platform::NTSTATUS(platform::RegistryKey& root, platform::RegistryKey* map_root, bool& store)>&
        fn);

}  // namespace tarnwick::backends
