#include "driver/backends/common/resource_map.h"

#include <vector>

namespace tarnwick::backends {
namespace {

// Deeper than any real map; keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 64;

platform::NTSTATUS walk_key(const platform::RegistryKey& key, const std::string& path, int depth,
                            const std::function<platform::NTSTATUS(const MappedResourceList&)>& visit,
                            std::string* error) {
    if (depth > kMaxDepth) {
        if (error) *error = "resource map keys nested too deep at \"" + path + "\"";
        return platform::STATUS_REGISTRY_CORRUPT;
    }
    for (const auto& [name, value] : key.values()) {
        if (static_cast<std::uint32_t>(value.type) != hal::kRegResourceList) continue;
        MappedResourceList found{path, name, {}};
        std::string why;
        const auto bytes = value.to_bytes();
        if (!hal::decode(bytes, found.list, why)) {
            if (error) *error = "resource map value \"" + name + "\" of \"" + path + "\": " + why;
            return platform::STATUS_REGISTRY_CORRUPT;
        }
        if (const auto s = visit(found); !platform::NT_SUCCESS(s)) return s;
    }
    for (const auto& [name, sub] : key.subkeys()) {
        const std::string sub_path = path.empty() ? name : path + "\\" + name;
        if (const auto s = walk_key(*sub, sub_path, depth + 1, visit, error); !platform::NT_SUCCESS(s)) return s;
    }
    return platform::STATUS_SUCCESS;
}

}  // namespace

platform::NTSTATUS walk_resource_map(const platform::RegistryKey& map_root,
                                     const std::function<platform::NTSTATUS(const MappedResourceList&)>& visit,
                                     std::string* error) {
    return walk_key(map_root, {}, 0, visit, error);
}

platform::NTSTATUS with_resource_map(
    platform::Registry& registry,
    const std::function<platform::NTSTATUS(platform::RegistryKey& root, platform::RegistryKey* map_root, bool& store)>&
        fn) {
    platform::NTSTATUS result = platform::STATUS_SUCCESS;
    bool ran = false;
    bool stored = false;
    const platform::NTSTATUS edit_status = registry.edit([&](platform::RegistryKey& root) {
        ran = true;
        bool store = false;
        result = fn(root, root.find(kResourceMapTreePath), store);
        stored = store && platform::NT_SUCCESS(result);
        return stored;
    });
    // The file could not be read or parsed.
    if (!ran) return edit_status;
    // A change that could not be written.
    if (stored && !platform::NT_SUCCESS(edit_status)) return edit_status;
    return result;
}

}  // namespace tarnwick::backends
