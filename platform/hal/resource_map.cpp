#include "platform/hal/resource_map.h"

#include <functional>

namespace tarnwick::hal {

using platform::NTSTATUS;
using platform::RegistryKey;
using platform::RegValue;

namespace {

std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    // An empty second part adds no separator, so entries can pass "" to mean the map key itself.
    if (!b.empty()) {
        s += '\\';
        s += b;
    }
    return s;
}

// The map's key inside the tree root that Registry::edit hands out.
RegistryKey& map_key(RegistryKey& root) { return root.create("HKEY_LOCAL_MACHINE\\HARDWARE\\RESOURCEMAP"); }

ResourceList ranges_list(InterfaceType type, int32_t bus, const std::vector<AddressRange>& ranges) {
    FullDescriptor full;
    full.interface_type = type;
    full.bus_number = bus;
    for (const auto& r : ranges) {
        // A descriptor's length is 32 bits; a longer range takes several.
        uint64_t base = r.base;
        uint64_t left = r.length;
        while (left != 0) {
            // Pieces are at most 2 GiB: a range of 0x140000000 bytes becomes 0x80000000,
            // 0x80000000 and 0x40000000, each starting where the last one ended. A zero length
            // range adds no descriptor.
            const uint32_t piece = left > 0x80000000ull ? 0x80000000u : static_cast<uint32_t>(left);
            full.partials.push_back(
                PartialDescriptor::memory(base, piece, ShareDisposition::device_exclusive, kMemoryReadWrite));
            base += piece;
            left -= piece;
        }
    }
    ResourceList list;
    list.lists.push_back(std::move(full));
    return list;
}

// The type number matters as much as the bytes, because entries skips values of another type.
RegValue list_value(const ResourceList& list) { return RegValue::raw(kRegResourceList, encode(list)); }

}  // namespace

// Slot assignment builds this name again to find and remove a function's firmware entry, so the
// format has to stay the same for writer and reader.
std::string ResourceMap::pci_value_name(PciLocation at) {
    return "Bus " + std::to_string(at.bus) + " Device " + std::to_string(at.device) + " Function " +
           std::to_string(at.function) + ".Translated";
}

std::string ResourceMap::driver_key(std::string_view driver_class, std::string_view driver) {
    // An empty class falls back to a default: "" and "Tarnwick" give OtherDrivers\Tarnwick.
    return join(driver_class.empty() ? "OtherDrivers" : driver_class, driver);
}

std::string ResourceMap::driver_value(std::string_view driver, bool translated) {
    return "\\Driver\\" + std::string(driver) + (translated ? ".Translated" : ".Raw");
}

NTSTATUS ResourceMap::publish_machine(Machine& machine) {
    const auto ram = machine.memory().ram_ranges();
    const auto claims = machine.hardware_claims();
    const auto pci = machine.pci_claims();
    return registry_.edit([&](RegistryKey& root) {
        RegistryKey& hw = root.create("HKEY_LOCAL_MACHINE\\HARDWARE");
        hw.remove_subkey("RESOURCEMAP");
        RegistryKey& map = map_key(root);
        map.create(kPhysicalMemoryKey)
            .set_value(".Translated", list_value(ranges_list(InterfaceType::internal, 0, ram)));
        RegistryKey& devices = map.create(kMachineDevicesKey);
        for (const auto& c : claims) devices.set_value(c.owner + ".Translated", list_value(c.resources));
        RegistryKey& fw = map.create(kPciFirmwareKey);
        for (const auto& c : pci) {
            if (!c.resources.lists.empty() && !c.resources.lists.front().partials.empty())
                fw.set_value(pci_value_name(c.location), list_value(c.resources));
        }
        return true;
    });
}

NTSTATUS ResourceMap::report(std::string_view key, std::string_view value, const ResourceList& list) {
    return registry_.set_value(join(kResourceMapKey, key), value, list_value(list));
}

NTSTATUS ResourceMap::remove(std::string_view key, std::string_view value) {
    return registry_.delete_value(join(kResourceMapKey, key), value);
}

NTSTATUS ResourceMap::report_driver(std::string_view driver_class, std::string_view driver, const ResourceList& list) {
    const std::string key = driver_key(driver_class, driver);
    return registry_.edit([&](RegistryKey& root) {
        RegistryKey& k = map_key(root).create(key);
        k.set_value(driver_value(driver, false), list_value(list));
        k.set_value(driver_value(driver, true), list_value(list));
        return true;
    });
}

NTSTATUS ResourceMap::remove_driver(std::string_view driver_class, std::string_view driver) {
    const std::string key = driver_key(driver_class, driver);
    return registry_.edit([&](RegistryKey& root) {
        RegistryKey* k = map_key(root).find(key);
        // Without a key for this driver there is nothing to remove, and the callback reports no
        // change.
        if (!k) return false;
        k->remove_value(driver_value(driver, false));
        k->remove_value(driver_value(driver, true));
        return true;
    });
}

std::vector<ResourceMap::Entry> ResourceMap::entries() const {
    std::vector<Entry> out;
    std::function<void(const std::string&, int)> walk = [&](const std::string& rel, int depth) {
        // Limits the recursion, whatever the depth of the tree.
        if (depth > 32) return;
        const std::string full = join(kResourceMapKey, rel);
        for (const auto& [name, value] : registry_.values(full)) {
            if (static_cast<uint32_t>(value.type) != kRegResourceList) continue;
            const auto* bytes = std::get_if<std::vector<uint8_t>>(&value.data);
            if (!bytes) continue;
            Entry e{rel, name, {}};
            std::string error;
            // A value that does not decode is left out and the walk goes on; the error text is
            // dropped.
            if (decode(*bytes, e.list, error)) out.push_back(std::move(e));
        }
        // A top level key is passed on without a leading backslash, so Entry::key compares equal
        // to keys built by driver_key.
        for (const auto& sub : registry_.subkeys(full)) walk(rel.empty() ? sub : rel + "\\" + sub, depth + 1);
    };
    walk("", 0);
    return out;
}

}  // namespace tarnwick::hal
