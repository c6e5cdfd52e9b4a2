#include "driver/backends/common/resource_claims.h"

#include "driver/backends/common/resource_map.h"
#include "platform/hal/resource_map.h"
#include "platform/text.h"

namespace tarnwick::backends {
namespace {

enum class Space { None, Io, Memory, Interrupt, Dma };

Space space_of(const hal::PartialDescriptor& p) {
    switch (p.type) {
        case hal::ResourceType::port: return (p.flags & hal::kPortIo) ? Space::Io : Space::Memory;
        case hal::ResourceType::memory: return Space::Memory;
        case hal::ResourceType::interrupt: return Space::Interrupt;
        case hal::ResourceType::dma: return Space::Dma;
        default: return Space::None;
    }
}

bool ranges_overlap(std::uint64_t a, std::uint32_t alen, std::uint64_t b, std::uint32_t blen) {
    // A zero length takes no space; without this test alen - 1 would wrap to FFFFFFFFh.
    if (alen == 0 || blen == 0) return false;
    // The inclusive end is capped at the top of the address space so the sum cannot wrap:
    // FFFFFFFFFFFFFF00h with length 200h ends at FFFFFFFFFFFFFFFFh, not at FFh.
    const std::uint64_t a_last = alen - 1 > ~a ? ~0ull : a + (alen - 1);
    const std::uint64_t b_last = blen - 1 > ~b ? ~0ull : b + (blen - 1);
    return a <= b_last && b <= a_last;
}

bool starts_with_key(std::string_view path, std::string_view key) {
    if (path.size() < key.size() || !platform::iequals(path.substr(0, key.size()), key)) return false;
    // The match must end at a key boundary, so "System Resources\X" matches "System Resources" but
    // "System Resources2" does not.
    return path.size() == key.size() || path[key.size()] == '\\';
}

}  // namespace

bool resources_conflict(const hal::PartialDescriptor& a, const hal::PartialDescriptor& b) {
    const Space sa = space_of(a);
    if (sa == Space::None || sa != space_of(b)) return false;
    if (a.share == hal::ShareDisposition::shared && b.share == hal::ShareDisposition::shared) return false;
    switch (sa) {
        case Space::Io:
        case Space::Memory: return ranges_overlap(a.start, a.length, b.start, b.length);
        case Space::Interrupt: return a.level == b.level;
        case Space::Dma: return a.level == b.level;  // the channel number
        default: return false;
    }
}

ClaimResult ResourceClaims::claim(const hal::ResourceList& list) {
    ClaimResult result;
    const std::string ours = claim_key();
    const auto bytes = hal::encode(list);
    result.status = with_resource_map(registry_, [&](platform::RegistryKey& root, platform::RegistryKey* map,
                                                     bool& store) {
        if (map) {
            const auto s = walk_resource_map(*map, [&](const MappedResourceList& found) {
                if (starts_with_key(found.key_path, ours) || starts_with_key(found.key_path, kSystemResourcesKey) ||
                    starts_with_key(found.key_path, kHalResourcesKey))
                    return platform::STATUS_SUCCESS;
                for (const auto& held_full : found.list.lists)
                    for (const auto& held : held_full.partials)
                        for (const auto& full : list.lists)
                            for (const auto& mine : full.partials)
                                if (resources_conflict(mine, held))
                                    result.conflicts.push_back({mine, found.key_path + "\\" + found.value_name, held});
                return platform::STATUS_SUCCESS;
            });
            if (!platform::NT_SUCCESS(s)) return s;
        }
        if (!result.conflicts.empty()) {
            result.conflict_detected = true;
            return platform::STATUS_SUCCESS;
        }
        write_claim(root, bytes);
        store = true;
        return platform::STATUS_SUCCESS;
    });
    return result;
}

platform::NTSTATUS ResourceClaims::release() {
    // One full descriptor without partial descriptors: the 36-byte empty report.
    hal::ResourceList empty;
    empty.lists.emplace_back();
    return store(hal::encode(empty));
}

std::string ResourceClaims::claim_key() const { return hal::ResourceMap::driver_key(owner_, driver_); }

void ResourceClaims::write_claim(platform::RegistryKey& root, const std::vector<std::uint8_t>& bytes) const {
    // Bus addresses of memory and ports are the physical ones on this
    // machine, so both values hold the same list.
    platform::RegistryKey& key = root.create(std::string(kResourceMapTreePath) + "\\" + claim_key());
    for (bool translated : {false, true})
        key.set_value(hal::ResourceMap::driver_value(driver_, translated),
                      platform::RegValue::raw(hal::kRegResourceList, bytes));
}

platform::NTSTATUS ResourceClaims::store(const std::vector<std::uint8_t>& bytes) {
    return with_resource_map(registry_, [&](platform::RegistryKey& root, platform::RegistryKey*, bool& store) {
        write_claim(root, bytes);
        store = true;
        return platform::STATUS_SUCCESS;
    });
}

}  // namespace tarnwick::backends
